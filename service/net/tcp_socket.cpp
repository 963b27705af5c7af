/*
 * Wraps a non-blocking TCP descriptor in blocking-style calls. Each read, write, connect and
 * accept first waits in poll() on the socket, the optional StopSignal and an optional companion
 * descriptor, so a raised stop or a passed connection deadline ends any wait. Wait lays the
 * connection deadline over the caller's timeout, WaitUpTo runs the poll loop, and WaitForProgress
 * turns a timeout or a stop into a SocketError for the data calls. Files go out with sendfile.
 * Uploads come in with splice through a SplicePipe, falling back to read and write when the file
 * refuses splice.
 */
#include "service/net/tcp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "platform/system_error.h"
#include "service/net/stop_signal.h"

namespace corvane {
namespace {

[[noreturn]] void ThrowSocketError(const char* what, int error) {
  throw SocketError(std::string(what) + ": " + SystemErrorText(error));
}

// sendfile(2) has no MSG_NOSIGNAL. SIGPIPE is blocked on a thread that sends files once, at its
// first call, and stays blocked: a peer that went away is then an error, not the end of the
// process, without two changes of the signal mask around every call. The flag mirrors the
// thread's own mask, so it is the thread's, not shared.
void BlockSigpipeOnThisThread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  blocked = true;
}

// Takes a SIGPIPE that a failed call left pending on this thread (where it is blocked), so none
// builds up for a later unblock to deliver.
void ConsumePendingSigpipe() {
  const int saved = errno;  // the caller reads the failed call's errno after this
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec none{0, 0};
  // Each successful call removes one pending SIGPIPE; with a zero timeout it fails at once when
  // none is left.
  while (::sigtimedwait(&pipe, nullptr, &none) > 0) {
  }
  errno = saved;
}

}  // namespace

TcpSocket TcpSocket::Open(int family, const StopSignal* stop) {
  // SOCK_NONBLOCK: all waiting comes from the poll-based waits below, never from the descriptor
  // itself.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) ThrowSocketError("Could not create socket", errno);
  return TcpSocket(std::move(fd), stop);
}

void TcpSocket::Bind(const Endpoint& local, bool reuse_address) {
  const int on = 1;
  // SO_REUSEADDR lets a listener bind again while old connections at the port are still in
  // TIME_WAIT.
  if (reuse_address) ::setsockopt(Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 socket serves IPv6 only, so IPv4 clients always appear with their dotted address.
  if (local.family == AF_INET6) ::setsockopt(Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage storage;
  const socklen_t length = ToSockaddr(local, storage);
  if (::bind(Fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0)
    ThrowSocketError("Could not bind socket", errno);
}

void TcpSocket::Listen(int backlog) {
  if (::listen(Fd(), backlog) != 0) ThrowSocketError("Could not listen", errno);
}

void TcpSocket::Connect(const Endpoint& remote, int timeout_ms) {
  sockaddr_storage storage;
  const socklen_t length = ToSockaddr(remote, storage);
  // A non-blocking connect normally fails with EINPROGRESS; the outcome is known once the socket
  // turns writable and is then read from SO_ERROR.
  if (::connect(Fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) ThrowSocketError("Could not connect", errno);
    const WaitResult waited = WaitWritable(timeout_ms);
    if (waited == WaitResult::Stopped) throw SocketError("Connection stopped");
    if (waited == WaitResult::Timeout) throw SocketError("Could not connect: timed out");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(Fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) ThrowSocketError("Could not connect", error);
  }
}

TcpSocket TcpSocket::Accept(int timeout_ms, Endpoint* peer) {
  const WaitResult waited = WaitReadable(timeout_ms);
  if (waited == WaitResult::Stopped) throw SocketError("Listener stopped");
  // A timeout gives an invalid socket rather than an exception; callers test Valid().
  if (waited == WaitResult::Timeout) return TcpSocket();
  return AcceptNow(peer);
}

TcpSocket TcpSocket::AcceptNow(Endpoint* peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  UniqueFd accepted(::accept4(Fd(), peer ? reinterpret_cast<sockaddr*>(&storage) : nullptr,
                              peer ? &length : nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!accepted) {
    // The connection was already taken, the client left before it was accepted, or a signal
    // interrupted the call: each yields an invalid socket, not an error.
    if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) return TcpSocket();
    // Running out of descriptors has its own exception type, so the caller can free a descriptor
    // and accept again.
    if (errno == EMFILE || errno == ENFILE)
      throw DescriptorsExhausted("Could not accept: " + SystemErrorText(errno));
    ThrowSocketError("Could not accept", errno);
  }
  if (peer) *peer = FromSockaddr(storage);
  // The accepted socket starts with this listener's stop signal.
  return TcpSocket(std::move(accepted), stop_);
}

void TcpSocket::SetKeepAlive(int idle_s, int interval_s, int probes) const {
  const int on = 1;
  ::setsockopt(Fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(Fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(Fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  ::setsockopt(Fd(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void TcpSocket::SendWithoutDelay() const {
  const int on = 1;
  ::setsockopt(Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TcpSocket::HoldPartialSegments() const {
  const int on = 1;
  ::setsockopt(Fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void TcpSocket::KeepUrgentDataInline() const {
  const int on = 1;
  ::setsockopt(Fd(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

// A negative fd means no companion, since poll skips it; on_readable runs on the waiting thread
// whenever fd shows any event.
void TcpSocket::WatchCompanion(int fd, std::function<CompanionAnswer()> on_readable) {
  companion_fd_ = fd;
  on_companion_ = std::move(on_readable);
}

TcpSocket::WaitResult TcpSocket::Wait(short events, int timeout_ms) const {
  bool until_deadline = false;
  // The connection deadline caps the wait. With 5000 ms asked (or -1, forever) and 1200 ms left,
  // it waits 1200 ms, and a Timeout then becomes DeadlinePassed; a caller's own shorter limit
  // still ends in a plain Timeout.
  if (deadline_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *deadline_ - std::chrono::steady_clock::now())
                          .count();
    // Clamped to 0 once the deadline has passed, so poll returns at once, and to INT32_MAX so the
    // value fits poll's int.
    const int capped = static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
    if (timeout_ms < 0 || capped < timeout_ms) {
      timeout_ms = capped;
      until_deadline = true;
    }
  }
  const WaitResult result = WaitUpTo(events, timeout_ms);
  if (result == WaitResult::Timeout && until_deadline)
    throw DeadlinePassed("The connection's time limit has passed.");
  return result;
}

TcpSocket::WaitResult TcpSocket::WaitUpTo(short events, int timeout_ms) const {
  // The stop entry is -1 without a stop signal, so poll ignores it.
  pollfd entries[3] = {
      {Fd(), events, 0}, {stop_ ? stop_->Fd() : -1, POLLIN, 0}, {companion_fd_, POLLIN, 0}};
  // One deadline for the whole wait: input on the companion does not restart it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int left = timeout_ms;;) {
    entries[2].fd = companion_fd_;  // poll skips a negative descriptor
    const int ready = ::poll(entries, 3, left);
    // With a negative timeout_ms, left stays negative and each poll blocks until an event; the
    // deadline is then never consulted.
    if (timeout_ms >= 0) {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(remaining.count(), 0));
    }
    // An interrupted poll goes round again with the recomputed time left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) ThrowSocketError("Could not wait on socket", errno);
    if (ready == 0) return WaitResult::Timeout;
    // A raised stop wins over data that is ready at the same moment.
    if (stop_ && (entries[1].revents & POLLIN)) return WaitResult::Stopped;
    // Any event on the companion counts, errors and hangups included; its handler chooses between
    // ending the wait, no longer watching that descriptor, and carrying on.
    if (entries[2].fd >= 0 && entries[2].revents != 0) {
      const CompanionAnswer answer = on_companion_();
      if (answer == CompanionAnswer::kEndWait) return WaitResult::Stopped;
      if (answer == CompanionAnswer::kStopWatching) companion_fd_ = -1;
      // Only the companion was ready: keep waiting on the socket until the one deadline; a spent
      // deadline reports Timeout.
      if (entries[0].revents == 0) {
        if (timeout_ms >= 0 && left == 0) return WaitResult::Timeout;
        continue;
      }
    }
    // Ready may also mean an error or hangup on the socket; the call that follows reports it.
    return WaitResult::Ready;
  }
}

void TcpSocket::WaitForProgress(short events) const {
  switch (Wait(events, progress_limit_ms_)) {
    case WaitResult::Ready:
      return;
    case WaitResult::Stopped:
      throw SocketError("Connection stopped");
    case WaitResult::Timeout:
      // Whole seconds, rounded down: 1500 ms reads as "1 s".
      throw SocketError("No progress on the connection for " +
                        std::to_string(progress_limit_ms_ / 1000) + " s");
  }
}

TcpSocket::WaitResult TcpSocket::WaitReadable(int timeout_ms) const {
  return Wait(POLLIN, timeout_ms);
}

TcpSocket::WaitResult TcpSocket::WaitWritable(int timeout_ms) const {
  return Wait(POLLOUT, timeout_ms);
}

std::size_t TcpSocket::Receive(void* buffer, std::size_t size) {
  for (;;) {
    WaitForProgress(POLLIN);
    // 0 is the peer's orderly end, passed on as zero bytes.
    const ssize_t got = ::recv(Fd(), buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    // Readable but nothing there after all: wait again.
    if (errno == EINTR || errno == EAGAIN) continue;
    // A reset is not an orderly end: an upload cut this way must not count as complete.
    ThrowSocketError("Could not read from socket", errno);
  }
}

std::optional<std::size_t> TcpSocket::ReceiveNow(void* buffer, std::size_t size) {
  for (;;) {
    // Never waits: nullopt means nothing has arrived yet.
    const ssize_t got = ::recv(Fd(), buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::nullopt;
    ThrowSocketError("Could not read from socket", errno);
  }
}

std::optional<std::size_t> TcpSocket::PeekNow(void* buffer, std::size_t size) {
  for (;;) {
    // MSG_PEEK leaves the bytes queued, so the next Receive or PeekNow sees them again.
    const ssize_t got = ::recv(Fd(), buffer, size, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::nullopt;
    ThrowSocketError("Could not read from socket", errno);
  }
}

void TcpSocket::SendAll(const void* data, std::size_t size) {
  // Sends first and waits only when the socket is full: a reply almost always fits at once.
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of a SIGPIPE.
    const ssize_t sent = ::send(Fd(), next, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        WaitForProgress(POLLOUT);
        continue;
      }
      ThrowSocketError("Could not write to socket", errno);
    }
    // A partial send moves on by what went out and sends the rest.
    next += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t TcpSocket::SendFile(int file_fd, long long* offset, std::size_t count) {
  BlockSigpipeOnThisThread();
  for (;;) {
    // sendfile advances only this copy of the position, so *offset changes only after a successful
    // send, and a retry after EINTR or EAGAIN starts at the same place.
    off_t position = static_cast<off_t>(*offset);
    const ssize_t sent = ::sendfile(Fd(), file_fd, &position, count);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        WaitForProgress(POLLOUT);
        continue;
      }
      // The failed call also raised SIGPIPE, which is pending because it is blocked; take it away
      // before throwing.
      if (errno == EPIPE) ConsumePendingSigpipe();
      ThrowSocketError("Could not write to socket", errno);
    }
    *offset = position;
    // May be fewer bytes than count; the caller loops.
    return static_cast<std::size_t>(sent);
  }
}

namespace {

// Moves count bytes from the pipe into the file at *offset with read and write.
void CopyPipeToFile(int pipe_fd, int file_fd, long long* offset, std::size_t count) {
  char buffer[16384];
  while (count > 0) {
    const ssize_t got = ::read(pipe_fd, buffer, std::min(count, sizeof buffer));
    if (got < 0 && errno == EINTR) continue;
    // The pipe ending early counts as an I/O error, since count says that many bytes are in it.
    if (got <= 0) throw std::runtime_error(SystemErrorText(got < 0 ? errno : EIO));
    for (ssize_t done = 0; done < got;) {
      // pwrite writes at *offset without moving the file's own position, as splice with an offset
      // does.
      const ssize_t written = ::pwrite(file_fd, buffer + done, static_cast<std::size_t>(got - done),
                                       static_cast<off_t>(*offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error(SystemErrorText(written < 0 ? errno : EIO));
      done += written;
      *offset += written;
    }
    count -= static_cast<std::size_t>(got);
  }
}

}  // namespace

SplicePipe::SplicePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("Could not make a pipe: " + SystemErrorText(errno));
  read_.Reset(ends[0]);
  write_.Reset(ends[1]);
  // Larger pipes mean fewer calls per MiB; the default stays when the system refuses.
  ::fcntl(WriteFd(), F_SETPIPE_SZ, 1024 * 1024);
  // The size granted is read back rather than assumed, since the request may be refused.
  const int size = ::fcntl(WriteFd(), F_GETPIPE_SZ);
  capacity_ = size > 0 ? static_cast<std::size_t>(size) : 65536;
}

std::size_t TcpSocket::SpliceToFile(int file_fd, long long* offset, const SplicePipe& pipe,
                                    std::size_t count) {
  // At most one pipeful per call, so the second phase can always empty the pipe into the file.
  count = std::min(count, pipe.Capacity());
  ssize_t moved;
  for (;;) {
    moved =
        ::splice(Fd(), nullptr, pipe.WriteFd(), nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      WaitForProgress(POLLIN);
      continue;
    }
    ThrowSocketError("Could not read from socket", errno);
  }
  // Everything taken from the socket goes into the file before the next read.
  for (auto left = static_cast<std::size_t>(moved); left > 0;) {
    // splice with an offset writes there and advances only this copy, leaving the file's own
    // position alone.
    loff_t position = *offset;
    const ssize_t written =
        ::splice(pipe.ReadFd(), nullptr, file_fd, &position, left, SPLICE_F_MOVE);
    if (written < 0 && errno == EINTR) continue;
    // EINVAL: this file cannot take splice. The bytes already in the pipe are copied by hand
    // first, so none taken from the socket is lost, and *offset covers them; the exception then
    // tells the caller to change method.
    if (written < 0 && errno == EINVAL) {
      CopyPipeToFile(pipe.ReadFd(), file_fd, offset, left);
      throw SpliceUnsupported("The file cannot be written with splice");
    }
    if (written <= 0) throw std::runtime_error(SystemErrorText(written < 0 ? errno : EIO));
    *offset = position;
    left -= static_cast<std::size_t>(written);
  }
  // Bytes taken from the socket, all of them now in the file.
  return static_cast<std::size_t>(moved);
}

void TcpSocket::FinishSending() {
  if (!fd_) return;
  ::shutdown(Fd(), SHUT_WR);
  char discard[4096];
  for (int round = 0; round < 16; ++round) {  // at most 64 KiB or about 200 ms
    // Stops at the first quiet 200 ms or at a stop; 16 rounds of 4096 bytes bound the drain at 64
    // KiB.
    if (Wait(POLLIN, 200) != WaitResult::Ready) return;
    const ssize_t got = ::recv(Fd(), discard, sizeof discard, MSG_DONTWAIT);
    // The peer's end or a real error ends the drain; EINTR and EAGAIN try again within the 16
    // rounds.
    if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) return;
  }
}

void TcpSocket::CloseInOrder() {
  if (!fd_) return;
  ::shutdown(Fd(), SHUT_WR);
  char discard[4096];
  // Same drain without waiting: only what has already arrived is discarded.
  for (int round = 0; round < 16; ++round) {  // at most 64 KiB
    const ssize_t got = ::recv(Fd(), discard, sizeof discard, MSG_DONTWAIT);
    // Stops at the first empty read (EAGAIN), at the peer's end or at an error.
    if (got <= 0 && !(got < 0 && errno == EINTR)) break;
  }
  Close();
}

void TcpSocket::ShutdownSending() const {
  // The descriptor stays open; only sending ends.
  if (fd_) ::shutdown(Fd(), SHUT_WR);
}

void TcpSocket::Shutdown() const {
  // SHUT_RDWR makes a poll pending on this socket return, while the descriptor stays open until
  // Close.
  if (fd_) ::shutdown(Fd(), SHUT_RDWR);
}

// The address the system gave the socket, so a binding at port 0 shows its real port.
Endpoint TcpSocket::LocalEndpoint() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(Fd(), reinterpret_cast<sockaddr*>(&storage), &length);
  return FromSockaddr(storage);
}

Endpoint TcpSocket::PeerEndpoint() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getpeername(Fd(), reinterpret_cast<sockaddr*>(&storage), &length);
  return FromSockaddr(storage);
}

}  // namespace corvane
