/*
 * Reads the PROXY protocol header off a connection by peeking at whatever has arrived, letting
 * ProxyHeaderParser decide how much of it is header, and then receiving exactly that many bytes,
 * so the rest stays queued on the socket. One deadline, fixed at entry, covers every wait. A
 * timeout, a close or a parser failure each becomes a ProxyHeaderError with a short reason.
 */
#include "service/net/proxy_header_reader.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "service/net/tcp_socket.h"

namespace corvane {
namespace {

// Larger than any version 1 line and any version 2 header without TLVs.
constexpr std::size_t kPeekSize = 512;

std::string Seconds(int timeout_ms) {
  // Rounds up, so 1500 ms reads as "2 seconds" and 1 ms as "1 second".
  const int seconds = (timeout_ms + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

ProxyHeader ReadProxyHeader(TcpSocket& socket, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  ProxyHeaderParser parser;
  char buffer[kPeekSize];
  while (parser.GetState() == ProxyHeaderParser::State::NeedMore) {
    // The time left shrinks with each pass; once the deadline is past it is clamped to 0, so the
    // wait only checks and then reports Timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const TcpSocket::WaitResult waited =
        socket.WaitReadable(static_cast<int>(std::max<long long>(left, 0)));
    if (waited == TcpSocket::WaitResult::Stopped) throw SocketError("Connection stopped");
    if (waited == TcpSocket::WaitResult::Timeout) {
      throw ProxyHeaderError(parser.Taken() == 0
                                 ? "no header within " + Seconds(timeout_ms)
                                 : "incomplete header after " + Seconds(timeout_ms));
    }
    // Looked at, not taken: only the header's own bytes leave the socket.
    const std::optional<std::size_t> seen = socket.PeekNow(buffer, sizeof buffer);
    // PeekNow saw nothing after all (EAGAIN): wait again within the same deadline.
    if (!seen) continue;
    if (*seen == 0) {
      throw ProxyHeaderError(parser.Taken() == 0 ? "closed before a header"
                                                 : "closed inside the header");
    }
    // The parser keeps its state between passes, and the bytes it used are received below, so the
    // next peek starts at the first byte it has not seen.
    const std::size_t used = parser.Feed(buffer, *seen);
    for (std::size_t taken = 0; taken < used;) {
      // Receive may return fewer bytes than asked, hence the loop; it overwrites the peeked copy,
      // which is no longer needed.
      const std::size_t got = socket.Receive(buffer, used - taken);
      if (got == 0) throw ProxyHeaderError("closed inside the header");
      taken += got;
    }
  }
  if (parser.GetState() == ProxyHeaderParser::State::Invalid) {
    throw ProxyHeaderError(parser.Error());
  }
  return parser.Header();
}

}  // namespace corvane
