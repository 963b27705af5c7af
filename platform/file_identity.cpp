#include "platform/file_identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/system_error.h"

namespace corvane {
namespace {

constexpr uid_t kQueryUid = static_cast<uid_t>(-1);
constexpr gid_t kQueryGid = static_cast<gid_t>(-1);

std::vector<gid_t> Sorted(std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// The raw system call: the C library's setgroups changes the groups of every thread.
int SetThreadGroups(const std::vector<gid_t>& groups) {
  return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.data()));
}

// setfsuid and setfsgid report the previous ID, never a failure: an invalid ID changes
// nothing and reads the current one back.
bool SetFsUid(uid_t uid) {
  ::setfsuid(uid);
  return static_cast<uid_t>(::setfsuid(kQueryUid)) == uid;
}

bool SetFsGid(gid_t gid) {
  ::setfsgid(gid);
  return static_cast<gid_t>(::setfsgid(kQueryGid)) == gid;
}

void Restore(const FileIdentity& own) {
  // Failing here leaves the thread with less access, never more; nothing to check, and nothing
  // to do about it.
  ::setfsuid(own.uid);
  ::setfsgid(own.gid);
  SetThreadGroups(own.groups);
}

}  // namespace

FileIdentity CurrentFileIdentity() {
  FileIdentity identity;
  identity.uid = static_cast<uid_t>(::setfsuid(kQueryUid));
  identity.gid = static_cast<gid_t>(::setfsgid(kQueryGid));
  // getgroups is a plain system call and reads the calling thread's groups.
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    identity.groups.resize(static_cast<std::size_t>(count));
    const int read = ::getgroups(count, identity.groups.data());
    identity.groups.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  }
  identity.groups = Sorted(std::move(identity.groups));
  return identity;
}

FileIdentityGuard::FileIdentityGuard(const std::optional<FileIdentity>& identity,
                                     const FileIdentity* known_own) {
  if (!identity) return;
  FileIdentity own = known_own ? *known_own : CurrentFileIdentity();
  // The thread's own user and group: it acts as itself already and keeps its groups (a
  // process without CAP_SETGID could not change them anyway).
  if (identity->uid == own.uid && identity->gid == own.gid) return;
  // SECURITY: the kernel checks every path lookup, open, create, delete and rename against the
  // thread's file-system IDs and supplementary groups, and gives what it creates those IDs.
  // setfsuid and setfsgid change only the calling thread, unlike setuid and setgid, which the
  // C library applies to every thread; the groups go through the raw system call for the same
  // reason. Moving the file-system user ID from 0 to another ID also clears the thread's
  // file-system capabilities (CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER,
  // CAP_FSETID, CAP_LINUX_IMMUTABLE, CAP_MAC_OVERRIDE, CAP_MKNOD) from its effective set, so
  // root's override of file permissions is gone until the ID returns to 0 here; the process
  // never sets SECBIT_NO_SETUID_FIXUP, which would keep them. The capabilities that stay
  // (CAP_SETUID, CAP_SETGID, CAP_NET_BIND_SERVICE) override no file permission. The user ID
  // goes last, so a refusal at any step leaves the thread as it was.
  if (SetThreadGroups(Sorted(identity->groups)) != 0) {
    throw std::runtime_error(SystemErrorText(errno));
  }
  if (!SetFsGid(identity->gid) || !SetFsUid(identity->uid)) {
    Restore(own);
    throw std::runtime_error(SystemErrorText(EPERM));
  }
  saved_ = std::move(own);
}

FileIdentityGuard::~FileIdentityGuard() {
  if (saved_) Restore(*saved_);
}

}  // namespace corvane
