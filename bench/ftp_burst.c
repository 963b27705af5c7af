/* A lean FTP client for the small-file rows of bench/peers_bench.py: one session that fetches or
 * uploads many files, each with PASV, a data connection and RETR or STOR, and nothing else. Written
 * in C so that the client costs little beside the server (a client in Python spends more time
 * per file than the servers measured).
 *
 *   ftp_burst HOST PORT USER PASSWORD DIRECTORY COUNT down|up SIZE
 *
 * Files are named f00000, f00001 ... (down) and u00000 ... (up); a download must bring SIZE
 * bytes. Once logged in it prints "ready" and waits for a line on its standard input, so the
 * caller can read the server's CPU time; then it moves the files, prints "SECONDS FILES" for the
 * loop alone, and waits for another line (or the end of its input) before QUIT. Exits 1 with a
 * message on any unexpected reply. Every wait on the server is bounded by a 30 s timeout. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static char reply_buffer[65536];
static size_t reply_used;

static void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
  fputc('\n', stderr);
  exit(1);
}

static int connect_to(const char* host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket: %s", strerror(errno));
  struct timeval limit = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) fail("bad address %s", host);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
    fail("connect %s:%d: %s", host, port, strerror(errno));
  return fd;
}

static void send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) fail("send: %s", strerror(errno));
    data += sent;
    size -= (size_t)sent;
  }
}

static void command(int fd, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line - 2, format, arguments);
  va_end(arguments);
  memcpy(line + length, "\r\n", 2);
  send_all(fd, line, (size_t)length + 2);
}

/* The next reply's code; its last line is copied into last (NUL-terminated). */
static int read_reply(int fd, char* last, size_t last_size) {
  int code = 0;
  for (;;) {
    char* end = memchr(reply_buffer, '\n', reply_used);
    if (!end) {
      if (reply_used == sizeof reply_buffer) fail("reply line too long");
      ssize_t got = recv(fd, reply_buffer + reply_used, sizeof reply_buffer - reply_used, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("control connection: %s", got == 0 ? "closed" : strerror(errno));
      reply_used += (size_t)got;
      continue;
    }
    size_t length = (size_t)(end - reply_buffer) + 1;
    int final =
        length >= 4 && reply_buffer[3] == ' ' && reply_buffer[0] >= '0' && reply_buffer[0] <= '9';
    if (final) {
      code = atoi(reply_buffer);
      size_t copy = length < last_size ? length : last_size - 1;
      memcpy(last, reply_buffer, copy);
      last[copy] = '\0';
    }
    memmove(reply_buffer, reply_buffer + length, reply_used - length);
    reply_used -= length;
    if (final) return code;
  }
}

static int expect(int fd, int first, int second) {
  char last[512];
  int code = read_reply(fd, last, sizeof last);
  if (code != first && code != second) fail("unexpected reply: %s", last);
  return code;
}

static int passive(int control, const char* host) {
  char last[512];
  command(control, "PASV");
  if (read_reply(control, last, sizeof last) != 227) fail("PASV: %s", last);
  const char* open = strchr(last, '(');
  int h1, h2, h3, h4, p1, p2;
  if (!open || sscanf(open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    fail("PASV reply: %s", last);
  return connect_to(host, p1 * 256 + p2);
}

int main(int argc, char** argv) {
  if (argc != 9) fail("usage: ftp_burst HOST PORT USER PASSWORD DIRECTORY COUNT down|up SIZE");
  const char* host = argv[1];
  int control = connect_to(host, atoi(argv[2]));
  int one = 1;
  setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int count = atoi(argv[6]);
  const int down = strcmp(argv[7], "down") == 0;
  const size_t size = (size_t)atol(argv[8]);
  char* buffer = calloc(1, size > 65536 ? size : 65536);
  if (!buffer) fail("out of memory");

  expect(control, 220, 220);
  command(control, "USER %s", argv[3]);
  if (expect(control, 331, 230) == 331) {
    command(control, "PASS %s", argv[4]);
    expect(control, 230, 230);
  }
  command(control, "TYPE I");
  expect(control, 200, 200);
  command(control, "CWD %s", argv[5]);
  expect(control, 250, 250);

  char go[16];
  printf("ready\n");
  fflush(stdout);
  if (!fgets(go, sizeof go, stdin)) return 0;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int index = 0; index < count; ++index) {
    int data = passive(control, host);
    if (down) {
      command(control, "RETR f%05d", index);
      expect(control, 150, 125);
      size_t received = 0;
      for (;;) {
        ssize_t got = recv(data, buffer, size > 65536 ? size : 65536, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("data connection: %s", strerror(errno));
        if (got == 0) break;
        received += (size_t)got;
      }
      if (received != size) fail("file %d: %zu of %zu bytes", index, received, size);
    } else {
      command(control, "STOR u%05d", index);
      expect(control, 150, 125);
      send_all(data, buffer, size);
    }
    close(data);
    expect(control, 226, 226);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.6f %d\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
         count);
  fflush(stdout);
  (void)fgets(go, sizeof go, stdin);
  command(control, "QUIT");
  close(control);
  return 0;
}
