// MFMT's time argument over arbitrary bytes: a time that is accepted is written back as the
// same fourteen digits, and lies within the years 1970 to 9999.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "service/ftp/fact_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto when = corvane::ParseFactTime(text);
  if (!when) return 0;
  FUZZ_CHECK(text.size() >= 14);
  FUZZ_CHECK(corvane::FormatFactTime(*when) == text.substr(0, 14));
  FUZZ_CHECK(*when >= sys_seconds{});
  FUZZ_CHECK(*when < sys_seconds{sys_days{year{10000} / January / 1}});
  return 0;
}
