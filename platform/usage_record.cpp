#include "platform/usage_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include "platform/decimal.h"

namespace corvane {
namespace {

constexpr std::size_t kRecordSize = 42;  // two 20-digit numbers, a space and a line end
// More than any usage's text: a longer file holds no usage.
constexpr std::size_t kMaxRecordText = 4097;

// Holds the exclusive lock of the record's file for its lifetime.
class RecordLock {
 public:
  RecordLock(int fd, int wait_ms) : fd_(fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
        throw FileSystemError(error);
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  ~RecordLock() { ::flock(fd_, LOCK_UN); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_;
};

void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count =
        ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) throw FileSystemError(errno);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string UsageText(const DiskUsage& usage) {
  char text[kRecordSize + 1];
  std::snprintf(text, sizeof text, "%020" PRIu64 " %020" PRIu64 "\n", usage.files, usage.bytes);
  return text;
}

std::optional<DiskUsage> ParseUsage(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<long long> files = ParseDecimal(text.substr(0, space), {.low = 0});
  const std::optional<long long> bytes = ParseDecimal(text.substr(space + 1), {.low = 0});
  if (!files || !bytes) return std::nullopt;
  return DiskUsage{static_cast<std::uint64_t>(*files), static_cast<std::uint64_t>(*bytes)};
}

UsageRecord::UsageRecord(const BeneathDirectory& root, const std::string& path, bool create)
    : fd_(root.OpenUnlocked(path, create ? FileOpenMode::CreateOrOpen : FileOpenMode::ReadWrite)),
      reader_(fd_.Get()) {}

std::optional<DiskUsage> UsageRecord::Update(const Change& change, int wait_ms) const {
  const RecordLock lock(fd_.Get(), wait_ms);
  // Another machine may have changed the file since this one cached it.
  const std::optional<std::string> text = reader_.Read(kMaxRecordText);
  if (!text) throw FileSystemError(errno);
  const std::optional<DiskUsage> next = change(ParseUsage(*text));
  if (next) {
    WriteAll(fd_.Get(), UsageText(*next));
    // The change reaches the file system before the lock is given up, so that the next holder
    // reads it on any machine (a client's write-behind cache would hold it otherwise).
    while (::fdatasync(fd_.Get()) != 0) {
      if (errno != EINTR) throw FileSystemError(errno);
    }
  }
  return next;
}

DiskUsage CountTree(const BeneathDirectory& root,
                    const std::function<bool(std::string_view path)>& skip,
                    std::uint64_t max_entries) {
  DiskUsage usage;
  std::uint64_t entries = 0;
  std::deque<std::string> directories{""};
  while (!directories.empty()) {
    const std::string directory = std::move(directories.front());
    directories.pop_front();
    // SECURITY: each directory is opened beneath the root; entries are examined without
    // following links, and only real directories are walked into.
    UniqueFd fd = root.OpenDirectory(directory.empty() ? "/" : directory);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.Get()));
    if (!dir) throw FileSystemError(errno);
    fd.Release();  // the DIR owns it now
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++entries > max_entries) {
        throw std::runtime_error("more than " + std::to_string(max_entries) + " entries to count");
      }
      std::string path = directory + "/" + std::string(name);
      if (skip && skip(path)) continue;
      struct stat status {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        continue;  // gone since it was read
      if (S_ISREG(status.st_mode)) {
        ++usage.files;
        usage.bytes += static_cast<std::uint64_t>(status.st_size);
      } else if (S_ISDIR(status.st_mode)) {
        directories.push_back(std::move(path));
      }
    }
  }
  return usage;
}

}  // namespace corvane
