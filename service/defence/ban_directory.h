#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "service/defence/ban_table.h"

namespace corvane {

// Refused logins and bans kept in a directory that every node of a cluster mounts (bandir): one
// small file per client key, read and changed under flock (platform/locked_file.h), so that the
// refusals of every node count towards one ban and a ban holds at every node. Reading a key that
// has no file (the common case) costs one failed open. Expired entries are removed by whoever
// reads them; a file that is not a ban record is read as empty and rewritten, and reported.
// Safe to call from any thread; each call does file I/O and may block as long as the volume does.
class TBanDirectory {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;
  // Hears of a malformed file ("Ban file <path> is malformed; ...").
  using Report = std::function<void(const std::string& text)>;

  TBanDirectory(std::string directory, BanPolicy policy, Report report, Now now = &Clock::now);

  const std::string& Directory() const { return directory_; }

  // Counts one refused login of the key, as BanTable::RecordFailure does, in the key's file.
  // Throws std::system_error when the directory cannot be used.
  BanTable::Outcome RecordFailure(const std::string& key);
  // Whether the key is banned now (what has expired is removed); std::nullopt when the key has no
  // file, the common case, which is no ban (and tells nothing of the directory). Throws
  // std::system_error when the directory cannot be used.
  std::optional<bool> Banned(const std::string& key);

  // The file of a key: "ban-" and the key with every character but letters, digits and "." made
  // safe ("-" for ":", "+" for "/", "_HH" for any other byte), so that no key names another's
  // file, or one outside the directory.
  static std::string FileName(const std::string& key);

 private:
  std::int64_t Seconds() const;
  std::string Path(const std::string& key) const { return directory_ + "/" + FileName(key); }

  const std::string directory_;
  const BanPolicy policy_;
  const Report report_;
  const Now now_;
};

}  // namespace corvane
