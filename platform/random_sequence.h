#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// Numbers nobody outside can foresee, cheaply: seeded from the system's random source at the
// first draw, then advanced by splitmix64. For choices such as ports, never for secrets.
class RandomSequence {
 public:
  std::uint64_t Next();

 private:
  std::optional<std::uint64_t> state_;
};

}  // namespace corvane
