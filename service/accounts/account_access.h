#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/account_table.h"

namespace corvane {

// A virtual path in normal form: "/" and the components of the path without empty and "."
// ones (".." takes the one before it away, at the root it stays there), no final "/".
std::string NormalVirtualPath(std::string_view path);
// Whether a normal path is base itself or lies beneath it.
bool IsWithin(std::string_view path, std::string_view base);

// What one users.xml account may do where, taken from its settings when a session logs in (a
// reload of users.xml leaves a session's rules as they were): the permissions of each path, the
// folders that appear in its tree, and the quota of its home. Paths are virtual paths in normal
// form (NormalVirtualPath). Read-only once made, so sessions may share one.
class TAccountAccess {
 public:
  // The written behaviour: every permission everywhere, the home alone, no quota.
  TAccountAccess() = default;
  explicit TAccountAccess(const AccountSettings& settings);

  // The permissions at the path: those of the longest dir or folder path that is the path or
  // one of its parents, otherwise the account's own.
  TPermissions PermissionsAt(std::string_view path) const;
  // The folder the path lies in (the one with the longest path that is the path or one of its
  // parents); nullptr for a path in the home.
  const AccountPathRule* FolderOf(std::string_view path) const;
  // The folders whose paths are entries of the directory (their parent is it).
  std::vector<const AccountPathRule*> FoldersIn(std::string_view directory) const;
  // Whether the path is a dir's or a folder's path, or a parent of one: moving or removing it
  // would take the rules away from what they name.
  bool Anchors(std::string_view path) const;

  std::optional<std::uint64_t> QuotaBytes() const { return quota_bytes_; }
  std::optional<std::uint64_t> QuotaFiles() const { return quota_files_; }
  bool HasQuota() const { return quota_bytes_ || quota_files_; }

 private:
  TPermissions permissions_ = kAllPermissions;
  std::vector<AccountPathRule> dirs_;
  std::vector<AccountPathRule> folders_;
  std::optional<std::uint64_t> quota_bytes_;
  std::optional<std::uint64_t> quota_files_;
};

}  // namespace corvane
