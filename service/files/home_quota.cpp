#include "service/files/home_quota.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/beneath.h"
#include "service/ftp/refusal.h"

namespace corvane {
namespace {

// An upload reserves the bytes of its quota in steps: up to this many at once, and at most an
// eighth of the room left, so that uploads running at once near the limit share what is left.
constexpr std::uint64_t kLargestGrantStep = 8 * 1024 * 1024;

std::uint64_t Plus(std::uint64_t value, std::int64_t change) {
  if (change >= 0) return value + static_cast<std::uint64_t>(change);
  const auto taken = static_cast<std::uint64_t>(-(change + 1)) + 1;
  return value > taken ? value - taken : 0;
}

DiskUsage Plus(const DiskUsage& usage, std::int64_t files, std::int64_t bytes) {
  return {Plus(usage.files, files), Plus(usage.bytes, bytes)};
}

// Keeps one upload's share of the usage: what it reserved, and what it left on disk.
class QuotaCompletion final : public THomeQuota::Tracker {
 public:
  QuotaCompletion(THomeQuota quota, UsageRecord record, THomeQuota::Upload upload,
                  std::optional<std::uint64_t> max_bytes, std::int64_t reserved_files)
      : quota_(std::move(quota)),
        record_(std::move(record)),
        upload_(std::move(upload)),
        max_bytes_(max_bytes),
        reserved_files_(reserved_files),
        // An upload that replaces bytes may write as many before it needs room of its own: in
        // place the old bytes past its start go, an atomic upload replaces the whole file.
        room_(upload_.atomic ? upload_.size : upload_.size - upload_.start) {}

  void Attach(int fd, std::unique_ptr<FileCompletion> inner) override {
    inner_ = std::move(inner);
    file_.Reset(::dup(fd));
    if (!file_) throw FileSystemError(errno);
  }

  ~QuotaCompletion() override {
    inner_.reset();  // an atomic upload's file that did not complete goes now
    // Named variables, not a structured binding: lambdas may not capture those before C++20's
    // fixes reached every compiler (the fuzzing build uses clang).
    const std::pair<std::int64_t, std::int64_t> left = LeftOnDisk();
    const std::int64_t files = left.first;
    const std::int64_t bytes = left.second;
    try {
      record_.Update(
          [&](std::optional<DiskUsage> usage) -> std::optional<DiskUsage> {
            // A record that cannot say is recounted later, with this upload's file as it is.
            if (!usage) return std::nullopt;
            return Plus(*usage, files - reserved_files_, bytes - reserved_bytes_);
          },
          kQuotaLockWaitMs);
    } catch (const std::exception&) {
      // the record stays as it is until the next recount
    }
  }

  void Complete(int fd) override {
    if (inner_) inner_->Complete(fd);
    completed_ = true;
  }

  bool Limited() const override { return max_bytes_.has_value(); }

  std::uint64_t Grant(std::uint64_t wanted) override {
    const auto wanted_signed = static_cast<std::int64_t>(wanted);
    if (room_ < wanted_signed) {
      const auto needed = static_cast<std::uint64_t>(wanted_signed - room_);
      std::uint64_t taken = 0;
      record_.Update(
          [&](std::optional<DiskUsage> usage) -> std::optional<DiskUsage> {
            DiskUsage now = usage ? *usage : quota_.Recount();
            const std::uint64_t left = now.bytes < *max_bytes_ ? *max_bytes_ - now.bytes : 0;
            taken = std::min(left, std::max(needed, std::min(kLargestGrantStep, left / 8)));
            now.bytes += taken;
            return now;
          },
          kQuotaLockWaitMs);
      reserved_bytes_ += static_cast<std::int64_t>(taken);
      room_ += static_cast<std::int64_t>(taken);
    }
    const std::int64_t granted = std::clamp<std::int64_t>(room_, 0, wanted_signed);
    room_ -= granted;
    return static_cast<std::uint64_t>(granted);
  }

  void Discard(int fd) override {
    // An atomic upload's file is removed with inner_; the old file was never touched.
    if (upload_.atomic) return;
    if (upload_.start > 0) {
      if (::ftruncate(fd, upload_.start) != 0) throw FileSystemError(errno);
      return;
    }
    // The file is this upload's alone (it holds the file's lock, which every delete and rename
    // takes first), so its name still leads to it; checked all the same.
    const BeneathDirectory home(quota_.Home());
    struct stat open {};
    const std::optional<struct stat> status = home.Status(upload_.path);
    if (status && !home.IsSymbolicLink(upload_.path) && ::fstat(fd, &open) == 0 &&
        status->st_ino == open.st_ino && status->st_dev == open.st_dev) {
      home.Unlink(upload_.path);
    } else if (::ftruncate(fd, 0) != 0) {
      throw FileSystemError(errno);
    }
  }

 private:
  // The files and bytes the upload added to the home (less when it removed some).
  std::pair<std::int64_t, std::int64_t> LeftOnDisk() const {
    struct stat status {};
    if (!file_ || ::fstat(file_.Get(), &status) != 0) return {0, 0};
    const std::int64_t existed = upload_.existed ? 1 : 0;
    if (upload_.atomic) {
      if (!completed_) return {0, 0};
      return {1 - existed, status.st_size - upload_.size};
    }
    if (status.st_nlink == 0) return {-existed, -upload_.size};  // removed
    return {1 - existed, status.st_size - upload_.size};
  }

  THomeQuota quota_;
  UsageRecord record_;
  THomeQuota::Upload upload_;
  std::optional<std::uint64_t> max_bytes_;
  std::int64_t reserved_files_;
  std::int64_t reserved_bytes_ = 0;
  std::unique_ptr<FileCompletion> inner_;
  UniqueFd file_;  // the upload's file, to measure it once the transfer has closed its own
  std::int64_t room_;
  bool completed_ = false;
};

}  // namespace

THomeQuota::THomeQuota(std::string home, std::optional<std::uint64_t> max_bytes,
                       std::optional<std::uint64_t> max_files)
    : home_(std::move(home)), max_bytes_(max_bytes), max_files_(max_files) {}

UsageRecord THomeQuota::OpenRecord(bool create) const {
  return UsageRecord(BeneathDirectory(home_), kQuotaRecordPath, create);
}

DiskUsage THomeQuota::Recount() const {
  return CountTree(
      BeneathDirectory(home_),
      [](std::string_view path) {
        return path == kQuotaRecordPath || IsUploadTemporaryName(path.substr(path.rfind('/') + 1));
      },
      kMaxRecountEntries);
}

void THomeQuota::Apply(std::int64_t files, std::int64_t bytes) const noexcept {
  try {
    OpenRecord(false).Update(
        [&](std::optional<DiskUsage> usage) -> std::optional<DiskUsage> {
          if (!usage) return std::nullopt;
          return Plus(*usage, files, bytes);
        },
        kQuotaLockWaitMs);
  } catch (const std::exception&) {
    // a missing record is recounted when it is next needed
  }
}

void THomeQuota::Admit(std::uint64_t bytes) const {
  bool fits = true;
  OpenRecord(true).Update(
      [&](std::optional<DiskUsage> usage) -> std::optional<DiskUsage> {
        DiskUsage now = usage ? *usage : Recount();
        fits = (!max_files_ || now.files + 1 <= *max_files_) &&
               (!max_bytes_ || now.bytes + bytes <= *max_bytes_);
        if (fits) now = Plus(now, 1, static_cast<std::int64_t>(bytes));
        return fits || !usage ? std::optional(now) : std::nullopt;
      },
      kQuotaLockWaitMs);
  if (!fits) throw TRefused(TRefusal::kQuotaExceeded);
}

std::unique_ptr<THomeQuota::Tracker> THomeQuota::StartUpload(const Upload& upload) const {
  UsageRecord record = OpenRecord(true);
  bool fits = true;
  record.Update(
      [&](std::optional<DiskUsage> usage) -> std::optional<DiskUsage> {
        DiskUsage now = usage ? *usage : Recount();
        // SECURITY: a home over its quota (a quota lowered below the usage) takes no upload, and
        // a new file must fit in quotafiles before its data connection is used.
        fits = (!max_bytes_ || now.bytes <= *max_bytes_) &&
               (upload.existed || !max_files_ || now.files + 1 <= *max_files_);
        if (fits && !upload.existed) ++now.files;  // the new file's place, taken at once
        return fits || !usage ? std::optional(now) : std::nullopt;
      },
      kQuotaLockWaitMs);
  if (!fits) throw TRefused(TRefusal::kQuotaExceeded);
  return std::make_unique<QuotaCompletion>(*this, std::move(record), upload, max_bytes_,
                                           upload.existed ? 0 : 1);
}

}  // namespace corvane
