// Bandwidth limits on data connections: the user's own limit, else the server-wide one.
#include <cstdint>
#include <limits>

#include "service/ftpserver.h"
#include "service/mycontext.h"

namespace corvane {
namespace {

constexpr std::int64_t kBitsPerUnit = 8192;  // one unit is 1024 bytes per second

}  // namespace

std::int32_t DataBitsPerSecond(std::int32_t server_limit, std::int32_t user_limit) {
  // The user's limit replaces the global one; it is never combined with it.
  const std::int32_t limit = user_limit > 0 ? user_limit : server_limit;
  if (limit <= 0) return 0;  // full speed
  // A limit too large for 32 bits of bits per second means the largest rate.
  const std::int64_t bits = static_cast<std::int64_t>(limit) * kBitsPerUnit;
  return bits > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(bits);
}

void TFTPServer::SetDataRate(TMyContext& context) const {
  context.DataBitsPerSecond = DataBitsPerSecond(bandwidth_, context.Bandwidth);
}

}  // namespace corvane
