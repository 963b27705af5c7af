#pragma once

#include <string>

#include "service/net/endpoint.h"

namespace corvane {

class TcpSocket;

// Who is at the other end of a connection, resolved once when the connection is admitted: from
// the socket, or from the PROXY protocol header of a load balancer the operator named. Rules,
// bans, per-address limits, the same-address checks of data connections and every log read this
// value; nothing else canonicalises a client's address.
struct TClientIdentity {
  // The client's end as the socket or the header gives it; an active data connection goes there.
  Endpoint peer;
  // The address the client connected to: the balancer's when a header named it.
  Endpoint local;
  // The client's address in canonical text: an IPv4 client seen through an IPv6 socket
  // (::ffff:a.b.c.d) is a.b.c.d, IPv6 in its RFC 5952 form.
  std::string address;
  // What bans and per-address limits count by: the IPv4 address, or an IPv6 address's /64
  // ("2001:db8:1:2::/64"), since one host commonly holds a whole /64.
  std::string key;
  // Whether a load balancer's header named the client.
  bool proxied = false;

  static TClientIdentity Resolve(Endpoint peer, Endpoint local, bool proxied);
  // The socket's own ends; an identity with empty texts when the socket has none.
  static TClientIdentity OfSocket(const TcpSocket& socket);
};

}  // namespace corvane
