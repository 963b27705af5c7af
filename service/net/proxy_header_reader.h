#pragma once

#include <stdexcept>

#include "service/net/proxy_header.h"

namespace corvane {

class TcpSocket;

// A connection that should have begun with a PROXY protocol header did not: what() says why
// ("no header within 5 seconds", "wrong signature", ...).
class ProxyHeaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the PROXY protocol header that begins the connection, waiting at most timeout_ms for the
// whole of it. Takes exactly the header's bytes from the socket: whatever followed it (a command,
// a TLS handshake, data) stays there for the next reader. Throws ProxyHeaderError for a missing,
// malformed, unsupported or incomplete header and for none in time; SocketError when the
// connection fails or is stopped.
ProxyHeader ReadProxyHeader(TcpSocket& socket, int timeout_ms);

}  // namespace corvane
