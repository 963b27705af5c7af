/*
 * Brings virtual paths into normal form and, for one account, finds which dir or folder rule
 * governs a path. Each query scans the rule lists in full and keeps the rule with the longest
 * matching path, so the nearest rule wins. IsWithin compares prefixes on a component boundary, so
 * its callers need normal paths.
 */
#include "service/accounts/account_access.h"

namespace corvane {
namespace {

// The rule of the longest path that is the path or one of its parents; nullptr for none.
const AccountPathRule* Longest(const std::vector<AccountPathRule>& rules, std::string_view path) {
  const AccountPathRule* found = nullptr;
  for (const AccountPathRule& rule : rules) {
    // Only a strictly longer path replaces found, so of two rules with one path the first listed
    // wins.
    if (IsWithin(path, rule.path) && (!found || rule.path.size() > found->path.size()))
      found = &rule;
  }
  return found;
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "/a" and a path without a slash give "/", and "/a/b" gives "/a".
  return slash == 0 || slash == std::string_view::npos ? std::string_view("/")
                                                       : path.substr(0, slash);
}

}  // namespace

std::string NormalVirtualPath(std::string_view path) {
  std::string normal;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      const std::size_t slash = normal.rfind('/');
      // "/a/b/.." cuts "/a/b" at its last slash to "/a"; ".." at the root finds no slash in the
      // empty text and leaves it empty, which is returned as "/".
      normal.resize(slash == std::string::npos ? 0 : slash);
    } else if (!component.empty() && component != ".") {
      normal += '/';
      normal += component;
    }
    start = end + 1;
  }
  return normal.empty() ? "/" : normal;
}

bool IsWithin(std::string_view path, std::string_view base) {
  if (base == "/") return true;
  // The boundary test keeps "/ab" from lying within "/a", while "/a" and "/a/b" do.
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

TAccountAccess::TAccountAccess(const AccountSettings& settings)
    : permissions_(settings.Permissions<AccountKey::kPermissions>()),
      dirs_(settings.Rules<AccountKey::kDirs>()),
      folders_(settings.Rules<AccountKey::kFolders>()),
      quota_bytes_(settings.Limit<AccountKey::kQuotaBytes>()),
      quota_files_(settings.Limit<AccountKey::kQuotaFiles>()) {}

TPermissions TAccountAccess::PermissionsAt(std::string_view path) const {
  const AccountPathRule* dir = Longest(dirs_, path);
  const AccountPathRule* folder = Longest(folders_, path);
  // A dir and a folder never share a path, so the longer one is the nearer.
  if (dir && (!folder || dir->path.size() > folder->path.size())) return dir->permissions;
  if (folder) return folder->permissions;
  return permissions_;
}

const AccountPathRule* TAccountAccess::FolderOf(std::string_view path) const {
  return Longest(folders_, path);
}

std::vector<const AccountPathRule*> TAccountAccess::FoldersIn(std::string_view directory) const {
  std::vector<const AccountPathRule*> found;
  for (const AccountPathRule& folder : folders_) {
    // Only direct entries count: a folder at "/a/b/c" is not in "/a".
    if (ParentOf(folder.path) == directory) found.push_back(&folder);
  }
  return found;
}

bool TAccountAccess::Anchors(std::string_view path) const {
  for (const auto* rules : {&dirs_, &folders_}) {
    for (const AccountPathRule& rule : *rules) {
      // The arguments are the reverse of those in Longest: the rule's path must lie within the
      // given path, so "/a" anchors a rule at "/a/b".
      if (IsWithin(rule.path, path)) return true;
    }
  }
  return false;
}

}  // namespace corvane
