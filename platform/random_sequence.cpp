#include "platform/random_sequence.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace corvane {
namespace {

std::uint64_t Seed() {
  std::uint64_t seed = 0;
  for (;;) {
    if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
    if (errno != EINTR) break;
  }
  // No random source (a very old kernel or a filter): the clock still differs between sessions.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::uint64_t RandomSequence::Next() {
  if (!state_) state_ = Seed();
  std::uint64_t value = (*state_ += 0x9e3779b97f4a7c15ULL);
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

}  // namespace corvane
