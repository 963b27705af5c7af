/*
 * Resolves each virtual path of a session to a disk root and a path beneath it, and answers
 * permission, anchor, folder and quota questions from the account's rules. Place chooses a
 * folder's source when the access finds a folder for the normal path, and the home otherwise. The
 * checks then read the normal path of the TFilePlace that Place returned. A session without an
 * account uses one static default access for its whole life.
 */
#include "service/files/session_files.h"

#include "service/accounts/account_access.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/refusal.h"

namespace corvane {
namespace {

// The directory that holds a normal path: "/a/b" gives "/a", while "/a" (slash at 0) and a path
// with no slash both give "/".
std::string ParentPath(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : normal.substr(0, slash);
}

const TAccountAccess& WrittenAccess() {
  // A function-local static, so access_ can bind a reference to it for as long as any session
  // lives.
  static const TAccountAccess kWritten;  // every permission, the home alone, no quota
  return kWritten;
}

}  // namespace

TSessionFiles::TSessionFiles(const TFtpContext& context, const TAccountAccess* access)
    : context_(context), access_(access ? *access : WrittenAccess()) {}

TFilePlace TSessionFiles::Place(const std::string& path) const {
  TFilePlace place;
  place.normal = NormalVirtualPath(path);
  const AccountPathRule* folder = access_.FolderOf(place.normal);
  if (!folder) {
    place.root = context_.HomeDir;
    place.path = path;
    // The record is only ever flagged in the home, and only when the account has a quota.
    place.quota_record = access_.HasQuota() && place.normal == kQuotaRecordPath;
    return place;
  }
  // SECURITY: a folder's paths are resolved beneath its source, as the home's are beneath it.
  place.in_home = false;
  place.root = folder->source;
  // Worked case: folder "/pub" and normal "/pub/x" give rest "/x"; a folder at "/" keeps the whole
  // normal path; normal "/pub" gives an empty rest, which becomes "/".
  std::string rest = place.normal.substr(folder->path == "/" ? 0 : folder->path.size());
  if (rest.empty()) {
    rest = "/";
  } else if (path.back() == '/') {
    rest += '/';
  }
  place.path = std::move(rest);
  return place;
}

void TSessionFiles::Require(const TFilePlace& place, TPermission permission) const {
  if ((access_.PermissionsAt(place.normal) & permission) == 0)
    throw TRefused(TRefusal::kPermissionDenied);
}

void TSessionFiles::RequireInDirectoryOf(const TFilePlace& place, TPermission permission) const {
  // Checks the parent's permissions, not the path's: for "/a/b" the bits at "/a" decide.
  if ((access_.PermissionsAt(ParentPath(place.normal)) & permission) == 0)
    throw TRefused(TRefusal::kPermissionDenied);
}

void TSessionFiles::RefuseIfAnchor(const TFilePlace& place) const {
  if (access_.Anchors(place.normal)) throw TRefused(TRefusal::kPermissionDenied);
}

std::vector<const AccountPathRule*> TSessionFiles::FoldersIn(const std::string& directory) const {
  return access_.FoldersIn(directory);
}

bool TSessionFiles::HidesQuotaRecordIn(const TFilePlace& directory) const {
  // Only the home root qualifies; a folder mounted at "/" has in_home false, so its listing shows
  // no hiding.
  return access_.HasQuota() && directory.in_home && directory.normal == "/";
}

std::optional<THomeQuota> TSessionFiles::Quota() const {
  if (!access_.HasQuota()) return std::nullopt;
  return THomeQuota(context_.HomeDir, access_.QuotaBytes(), access_.QuotaFiles());
}

}  // namespace corvane
