/*
 * Looks an account up by name in the user database and gathers its complete, sorted group list.
 * FindSystemAccount retries getpwnam_r with a doubling buffer and copies the fields it needs out
 * of that buffer. GroupsOf then fills identity.groups, retrying getgrouplist until its count fits.
 */
#include "platform/system_account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/system_error.h"

namespace corvane {
namespace {

// Upper bounds for the lookups' buffers, so a broken name service cannot make them grow forever.
constexpr std::size_t kMaxEntryBuffer = 1 << 20;
constexpr int kMaxGroups = 65536;

std::vector<gid_t> GroupsOf(const char* name, gid_t primary) {
  // If 40 groups exist, the first call fails and sets found to 40; the second call, with 40 slots,
  // succeeds.
  int count = 32;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    int found = count;
    if (::getgrouplist(name, primary, groups.data(), &found) >= 0) {
      groups.resize(static_cast<std::size_t>(found));
      break;
    }
    // Too small: found holds the number needed.
    if (found <= count || found > kMaxGroups) throw std::runtime_error(SystemErrorText(ERANGE));
    count = found;
  }
  // Deduplicated, so a gid that getgrouplist reports twice, such as the primary group, appears
  // once.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

}  // namespace

std::optional<SystemAccount> FindSystemAccount(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  // sysconf returns -1 when it suggests no size; 16384 bytes are used then.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == 0) break;
    // From 16384 the buffer doubles up to 1 MiB; a further ERANGE at that size throws.
    if (error != ERANGE || buffer.size() >= kMaxEntryBuffer) {
      throw std::runtime_error(SystemErrorText(error));
    }
    buffer.resize(buffer.size() * 2);
  }
  // Success with a null result means no such account, which is not an error.
  if (found == nullptr) return std::nullopt;
  SystemAccount account;
  // Copied into strings here because entry's pointers point into buffer, which is freed on return.
  account.name = found->pw_name;
  account.home = found->pw_dir != nullptr ? found->pw_dir : "";
  account.identity.uid = found->pw_uid;
  account.identity.gid = found->pw_gid;
  account.identity.groups = GroupsOf(found->pw_name, found->pw_gid);
  return account;
}

}  // namespace corvane
