// The PROXY protocol header parser over arbitrary bytes from a load balancer, checked against
// its contract: it never takes a byte past the header's end, it decides the same whether the
// bytes come at once or in pieces, and what it returns as complete is a header of the stated
// form. The first input byte chooses where the input is cut in two.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "service/net/proxy_header.h"

namespace corvane {
namespace {

constexpr unsigned char kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

bool IsAddressOfFamily(const Endpoint& endpoint) {
  unsigned char binary[16];
  return ::inet_pton(endpoint.family, endpoint.address.c_str(), binary) == 1;
}

// What a complete header's bytes must look like.
void CheckComplete(const ProxyHeaderParser& parser, const std::string& input) {
  const std::size_t taken = parser.Taken();
  FUZZ_CHECK(taken <= input.size());
  const ProxyHeader& header = parser.Header();
  if (header.version == 1) {
    FUZZ_CHECK(taken >= 15 && taken <= ProxyHeaderParser::kMaxVersion1Length);
    FUZZ_CHECK(input.compare(0, 6, "PROXY ") == 0);
    FUZZ_CHECK(input[taken - 2] == '\r' && input[taken - 1] == '\n');
    // One CR LF, at the end.
    FUZZ_CHECK(input.substr(0, taken - 2).find_first_of("\r\n") == std::string::npos);
  } else {
    FUZZ_CHECK(header.version == 2);
    FUZZ_CHECK(taken >= 16 && std::memcmp(input.data(), kSignature, sizeof kSignature) == 0);
    const std::size_t length =
        (static_cast<unsigned char>(input[14]) << 8) | static_cast<unsigned char>(input[15]);
    FUZZ_CHECK(taken == 16 + length);
    FUZZ_CHECK((static_cast<unsigned char>(input[12]) >> 4) == 2);
  }
  if (header.proxied) {
    FUZZ_CHECK(IsAddressOfFamily(header.source));
    FUZZ_CHECK(IsAddressOfFamily(header.destination));
  }
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::ProxyHeaderParser;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);

  ProxyHeaderParser whole;
  const std::size_t used = whole.Feed(input.data(), input.size());
  FUZZ_CHECK(used == whole.Taken());
  FUZZ_CHECK(whole.GetState() != ProxyHeaderParser::State::NeedMore || used == input.size());
  if (whole.GetState() == ProxyHeaderParser::State::Complete) {
    corvane::CheckComplete(whole, input);
  }
  if (whole.GetState() == ProxyHeaderParser::State::Invalid) FUZZ_CHECK(!whole.Error().empty());

  ProxyHeaderParser split;
  const std::size_t first = split.Feed(input.data(), cut);
  split.Feed(input.data() + first, input.size() - first);
  FUZZ_CHECK(split.GetState() == whole.GetState());
  FUZZ_CHECK(split.Taken() == whole.Taken());
  if (whole.GetState() == ProxyHeaderParser::State::Complete) {
    FUZZ_CHECK(split.Header().source.address == whole.Header().source.address);
    FUZZ_CHECK(split.Header().destination.port == whole.Header().destination.port);
  }
  return 0;
}
