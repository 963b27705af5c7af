#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_stream.h"
#include "platform/usage_record.h"

namespace corvane {

// The file at the root of a home that holds its usage.
inline constexpr char kQuotaRecordPath[] = "/.ftpquota";
// A recount looks at no more entries than this (README: "Quotas").
inline constexpr std::uint64_t kMaxRecountEntries = 1000000;
// How long a change waits for another session (or node) that holds the record's lock.
inline constexpr int kQuotaLockWaitMs = 60000;

// The quota of one users.xml home: its limits, and its usage in the record at the home's root
// (kQuotaRecordPath), which every session on every node sharing the volume changes under the
// record's lock. A record that is missing, unreadable or malformed is recounted by a walk of the
// home when a limit must be checked; other changes leave it to that recount. The record itself
// and the files of atomic uploads in progress count for nothing. Each call opens what it needs
// as the calling thread's identity.
class THomeQuota {
 public:
  THomeQuota(std::string home, std::optional<std::uint64_t> max_bytes,
             std::optional<std::uint64_t> max_files);

  const std::string& Home() const { return home_; }

  // The usage, recounted (and written) when the record cannot say. Throws std::runtime_error.
  DiskUsage Usage() const;
  // The usage as a walk of the home finds it (bounded by kMaxRecountEntries); the record is not
  // read. Throws std::runtime_error.
  DiskUsage Recount() const;
  // A change the home saw besides uploads (a delete: -1 file and its bytes). Never throws: a
  // record that cannot take it stays as it is until a recount.
  void Apply(std::int64_t files, std::int64_t bytes) const noexcept;
  // A file of that size moving into the home (a rename from a folder): counted at once. Throws
  // TRefused(kQuotaExceeded), counting nothing, when the home has no room for it.
  void Admit(std::uint64_t bytes) const;

  // One upload into the home, as the file handler opens it.
  struct Upload {
    std::string path;  // the target's path beneath the home
    bool existed = false;
    long long size = 0;   // the target's size before the upload (0 when it did not exist)
    long long start = 0;  // where the upload writes from (APPE: the size; REST: its offset)
    bool atomic = false;  // written aside and renamed over the target when whole
  };
  // Checks that the upload may start and returns what keeps the usage for it, before its file is
  // opened: a new file takes its place in quotafiles at once, the bytes are granted as they
  // arrive (FileCompletion::Grant), an upload that passes quotabytes is taken back (Discard: an
  // atomic upload leaves the old file; in place, the file is cut back to where the upload began,
  // and removed when it began at 0), and when the upload ends the usage is set to what it left
  // on disk. Attach gives it the upload's open file and the upload's own completion (may be
  // null); without one the reservation is given back. Throws TRefused(kQuotaExceeded) when the
  // home is over a limit already or the new file does not fit, and std::runtime_error when the
  // usage cannot be read.
  class Tracker : public FileCompletion {
   public:
    virtual void Attach(int fd, std::unique_ptr<FileCompletion> inner) = 0;
  };
  std::unique_ptr<Tracker> StartUpload(const Upload& upload) const;

 private:
  UsageRecord OpenRecord(bool create) const;

  std::string home_;
  std::optional<std::uint64_t> max_bytes_;
  std::optional<std::uint64_t> max_files_;
};

}  // namespace corvane
