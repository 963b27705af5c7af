/*
 * Builds a client identity by canonicalising the peer address and deriving its counting key;
 * OfSocket takes both ends from the socket and is never proxied.
 */
#include "service/net/client_identity.h"

#include "platform/ip_address.h"
#include "service/net/tcp_socket.h"

namespace corvane {

TClientIdentity TClientIdentity::Resolve(Endpoint peer, Endpoint local, bool proxied) {
  TClientIdentity client;
  client.address = CanonicalAddress(peer.address);
  // Both texts come from peer before it is moved below.
  client.key = ClientKey(client.address);
  client.peer = std::move(peer);
  client.local = std::move(local);
  client.proxied = proxied;
  return client;
}

TClientIdentity TClientIdentity::OfSocket(const TcpSocket& socket) {
  return Resolve(socket.PeerEndpoint(), socket.LocalEndpoint(), false);
}

}  // namespace corvane
