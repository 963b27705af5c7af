/*
 * Gathers the process's CPU time, memory, thread count and descriptor use into a ProcessUsage
 * snapshot. ReadProcessUsage reads /proc/self/stat by field position after the command name and
 * turns ticks and pages into seconds and bytes with sysconf values. It then counts the
 * /proc/self/fd entries and reads the soft RLIMIT_NOFILE. Unreadable or malformed /proc data
 * throws std::runtime_error; a failed getrlimit leaves max_descriptors at 0.
 */
#include "platform/process_usage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

struct DirCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

std::uint64_t CountDescriptors() {
  // Each entry of /proc/self/fd is one open descriptor, named by its number.
  const std::unique_ptr<DIR, DirCloser> directory(::opendir("/proc/self/fd"));
  if (!directory) throw std::runtime_error("Cannot read /proc/self/fd");
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    // This skips "." and ".."; descriptor entries have decimal names and never begin with a dot.
    if (entry->d_name[0] != '.') ++count;
  }
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor is not the process's
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  std::ifstream stat_file("/proc/self/stat");
  if (!stat_file) throw std::runtime_error("Cannot read /proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold blanks: fields count after it.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) throw std::runtime_error("Unexpected /proc/self/stat");
  std::istringstream fields(stat.substr(name_end + 1));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                  std::istream_iterator<std::string>()};
  // Field 3 (the state) is values[0]: field n is values[n - 3].
  constexpr std::size_t kUtime = 14 - 3, kStime = 15 - 3, kThreads = 20 - 3, kVsize = 23 - 3,
                        kRss = 24 - 3;
  // Every field up to RSS must be present, so the indexing below never goes past the end.
  if (values.size() <= kRss) throw std::runtime_error("Unexpected /proc/self/stat");
  // For example, utime 150 plus stime 50 at 100 ticks per second gives 2.0 CPU seconds. RSS counts
  // pages, so 1000 pages of 4096 bytes give 4096000 bytes.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  ProcessUsage usage;
  try {
    usage.cpu_seconds =
        static_cast<double>(std::stoull(values[kUtime]) + std::stoull(values[kStime])) / ticks;
    usage.threads = std::stoull(values[kThreads]);
    usage.virtual_bytes = std::stoull(values[kVsize]);
    usage.resident_bytes = std::stoull(values[kRss]) * page;
  } catch (const std::logic_error&) {  // a field that is no number
    throw std::runtime_error("Unexpected /proc/self/stat");
  }
  usage.open_descriptors = CountDescriptors();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) usage.max_descriptors = limit.rlim_cur;
  return usage;
}

}  // namespace corvane
