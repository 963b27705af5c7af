/* The floor of a small-file session: the least an FTP server must do per file for ftp_burst,
 * with no checks, no logs, no threads and no accounts. One process serves one control
 * connection at a time from DIRECTORY on 127.0.0.1:PORT. Per file it does what the protocol
 * cannot spare: a passive listener (socket, bind, listen, getsockname), the 227, the command,
 * the 150, accept, open, the bytes (sendfile, or recv and write), two closes and the 226.
 * A benchmark's yardstick, not a server: it trusts its one client completely.
 *
 *   ftp_floor PORT DIRECTORY
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static char line_buffer[4096];
static size_t line_used;

static void fail(const char* what) {
  fprintf(stderr, "ftp_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void reply(int fd, const char* text) {
  size_t length = strlen(text);
  if (send(fd, text, length, MSG_NOSIGNAL) != (ssize_t)length) fail("send");
}

/* The next command line without its CRLF, or NULL when the client has gone. */
static char* next_line(int fd) {
  static char line[sizeof line_buffer];
  for (;;) {
    char* end = memchr(line_buffer, '\n', line_used);
    if (end) {
      size_t length = (size_t)(end - line_buffer) + 1;
      memcpy(line, line_buffer, length);
      line[length - 1] = '\0';
      if (length > 1 && line[length - 2] == '\r') line[length - 2] = '\0';
      memmove(line_buffer, line_buffer + length, line_used - length);
      line_used -= length;
      return line;
    }
    if (line_used == sizeof line_buffer) return NULL;
    ssize_t got = recv(fd, line_buffer + line_used, sizeof line_buffer - line_used, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return NULL;
    line_used += (size_t)got;
  }
}

/* A listener at port, or -1 when the port is taken. */
static int try_listener_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int listener_on(int port) {
  int fd = try_listener_on(port);
  if (fd < 0) fail("listen");
  return fd;
}

/* The system's range for ports of its choice: a passive port is drawn from it at random (as
 * Corvane does without a configured range), since the system's own search slows down once
 * thousands of passive connections linger in TIME_WAIT. */
static int first_port = 32768, last_port = 60999;

static int passive_listener(void) {
  for (int draw = 0; draw < 8; ++draw) {
    int fd = try_listener_on(first_port + rand() % (last_port - first_port + 1));
    if (fd >= 0) return fd;
  }
  return listener_on(0);
}

static void send_file(int data, const char* name) {
  int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) fail(name);
  struct stat facts;
  if (fstat(file, &facts) != 0) fail("fstat");
  off_t offset = 0;
  while (offset < facts.st_size) {
    if (sendfile(data, file, &offset, (size_t)(facts.st_size - offset)) <= 0) fail("sendfile");
  }
  close(file);
}

static void receive_file(int data, const char* name) {
  static char buffer[256 * 1024];
  int file = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) fail(name);
  for (;;) {
    ssize_t got = recv(data, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("recv");
    if (got == 0) break;
    if (write(file, buffer, (size_t)got) != got) fail("write");
  }
  close(file);
}

static void serve(int control) {
  int passive = -1;
  reply(control, "220 floor\r\n");
  for (char* line; (line = next_line(control)) != NULL;) {
    if (strncmp(line, "USER", 4) == 0) {
      reply(control, "331 password\r\n");
    } else if (strncmp(line, "PASS", 4) == 0) {
      reply(control, "230 in\r\n");
    } else if (strncmp(line, "CWD ", 4) == 0) {
      if (chdir(line[4] == '/' ? line + 5 : line + 4) != 0) fail("chdir");
      reply(control, "250 ok\r\n");
    } else if (strcmp(line, "PASV") == 0) {
      passive = passive_listener();
      struct sockaddr_in local;
      socklen_t length = sizeof local;
      if (getsockname(passive, (struct sockaddr*)&local, &length) != 0) fail("getsockname");
      const unsigned port = ntohs(local.sin_port);
      char text[64];
      snprintf(text, sizeof text, "227 passive (127,0,0,1,%u,%u)\r\n", port >> 8, port & 255);
      reply(control, text);
    } else if (strncmp(line, "RETR ", 5) == 0 || strncmp(line, "STOR ", 5) == 0) {
      reply(control, "150 data\r\n");
      int data = accept4(passive, NULL, NULL, SOCK_CLOEXEC);
      if (data < 0) fail("accept");
      close(passive);
      passive = -1;
      if (line[0] == 'R') {
        send_file(data, line + 5);
      } else {
        receive_file(data, line + 5);
      }
      close(data);
      reply(control, "226 done\r\n");
    } else if (strcmp(line, "QUIT") == 0) {
      reply(control, "221 bye\r\n");
      break;
    } else {
      reply(control, "200 ok\r\n");
    }
  }
  if (passive >= 0) close(passive);
  close(control);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ftp_floor PORT DIRECTORY\n");
    return 2;
  }
  FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (range) {
    if (fscanf(range, "%d %d", &first_port, &last_port) != 2 || first_port > last_port)
      first_port = 32768, last_port = 60999;
    fclose(range);
  }
  srand((unsigned)getpid());
  int listener = listener_on(atoi(argv[1]));
  for (;;) {
    int control = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (control < 0) {
      if (errno == EINTR) continue;
      fail("accept");
    }
    int one = 1;  /* replies one after another go out at once, as every server's do */
    setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (chdir(argv[2]) != 0) fail("chdir");
    line_used = 0;
    serve(control);
  }
}
