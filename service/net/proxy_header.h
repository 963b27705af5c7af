#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/net/endpoint.h"

namespace corvane {

// What a PROXY protocol header (version 1 or 2) says about the connection it precedes.
struct ProxyHeader {
  int version = 0;  // 1 or 2
  // False for a version 2 LOCAL header (the balancer's own health check) and for an UNKNOWN
  // (version 1) or unspecified (version 2) connection: the connection keeps its own addresses.
  bool proxied = false;
  Endpoint source;       // the client as the balancer saw it (when proxied)
  Endpoint destination;  // the address the client connected to (when proxied)
};

// Reads one PROXY protocol header from bytes as they arrive, in pieces of any size, and never
// takes a byte past its end, so whatever follows stays where it is for the next reader. No I/O.
//
// Version 1: "PROXY TCP4|TCP6 source destination sport dport\r\n" exactly, at most 107 bytes
// with the CR LF; addresses in the family's form (IPv4 without leading zeros), ports decimal
// without leading zeros; "PROXY UNKNOWN" and anything up to the CR LF keeps the connection's own
// addresses. Version 2: the 12-byte signature, version 2, command LOCAL or PROXY, TCP over IPv4
// or IPv6 (or unspecified), a length that holds the family's address block; what follows the
// addresses (TLVs) is skipped. Anything else (UDP, UNIX sockets, a bad signature, version,
// command, family or length, a lone CR or LF) is invalid, decided at the first byte that shows it.
class ProxyHeaderParser {
 public:
  enum class State { NeedMore, Complete, Invalid };

  // The longest version 1 line, CR LF included.
  static constexpr std::size_t kMaxVersion1Length = 107;

  // Takes bytes from data up to the end of the header and returns how many it took (all of them
  // while the header is incomplete; none once it is complete or invalid).
  std::size_t Feed(const char* data, std::size_t size);

  State GetState() const { return state_; }
  // Complete only.
  const ProxyHeader& Header() const { return header_; }
  // Invalid only: what is wrong, in a few words ("wrong signature", "no CR LF within 107 bytes").
  const std::string& Error() const { return error_; }
  // Bytes taken so far.
  std::size_t Taken() const { return taken_; }

 private:
  bool Take(unsigned char byte);  // false once the header is complete or invalid
  bool Fail(const char* error);
  bool TakeVersion1(unsigned char byte);
  bool TakeVersion2(unsigned char byte);
  bool FinishVersion1();
  bool FinishVersion2();

  State state_ = State::NeedMore;
  int version_ = 0;
  std::size_t taken_ = 0;
  ProxyHeader header_;
  std::string error_;
  std::string line_;                            // version 1: the line so far, without CR LF
  bool after_cr_ = false;                       // version 1: the last byte was CR
  std::array<unsigned char, 16 + 36> fixed_{};  // version 2: the 16-byte header and addresses
  std::size_t length_ = 0;                      // version 2: the bytes after the 16
};

}  // namespace corvane
