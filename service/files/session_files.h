#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/account_permissions.h"
#include "service/files/home_quota.h"

namespace corvane {

class TAccountAccess;
class TFtpContext;
struct AccountPathRule;

// Where one virtual path of a session lies on disk.
struct TFilePlace {
  std::string root;           // the directory it is resolved beneath: the home or a folder's source
  std::string path;           // the path beneath root, as BeneathDirectory takes it
  std::string normal;         // the virtual path in normal form (NormalVirtualPath)
  bool in_home = true;        // not in a folder: it counts toward the home's quota
  bool quota_record = false;  // the home's quota record: every command treats it as absent

  // The local path in messages.
  std::string Local() const { return root + path; }
};

// The files of one session as a file handler sees them: the account's rules (every permission,
// the home alone and no quota for an account without any) and where each virtual path lies.
class TSessionFiles {
 public:
  // access may be null: the written behaviour. Both must outlive the object.
  TSessionFiles(const TFtpContext& context, const TAccountAccess* access);

  // The place of a canonical virtual path: in the home the path stays as the client gave it; in
  // a folder it is the rest of the path beneath the folder's source.
  TFilePlace Place(const std::string& path) const;

  // SECURITY: the account's permissions, checked before a handler changes or reveals anything;
  // each throws TRefused(kPermissionDenied) when the account lacks the permission at the path
  // itself, or in the directory that holds it.
  void Require(const TFilePlace& place, TPermission permission) const;
  void RequireInDirectoryOf(const TFilePlace& place, TPermission permission) const;
  // SECURITY: a path that users.xml names (a dir or a folder), or a parent of one, is neither
  // renamed nor removed, so no rule loses what it names; throws TRefused(kPermissionDenied).
  void RefuseIfAnchor(const TFilePlace& place) const;

  // The folders that appear as entries of a directory (its normal path).
  std::vector<const AccountPathRule*> FoldersIn(const std::string& directory) const;
  // Whether the place is the home's own root, where the quota record lies.
  bool HidesQuotaRecordIn(const TFilePlace& directory) const;
  // The home's quota; std::nullopt without one.
  std::optional<THomeQuota> Quota() const;

 private:
  const TFtpContext& context_;
  const TAccountAccess& access_;
};

}  // namespace corvane
