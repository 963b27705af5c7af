#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The identity under which the kernel checks a file operation and owns what it creates: the
// file-system user and group and the supplementary groups.
struct FileIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  bool operator==(const FileIdentity&) const = default;
};

// The file-system identity of the calling thread as the kernel holds it now.
FileIdentity CurrentFileIdentity();

// Makes the calling thread act on files as another identity for the guard's lifetime, and
// puts the thread's own identity back when it ends. Only this thread changes: other threads
// of the process keep theirs, and a thread started meanwhile starts with the guarded identity
// (a new thread copies its creator's credentials). With std::nullopt, or the identity the
// thread has already, nothing changes.
//
// Throws std::runtime_error with the system's text when the switch is refused (a process
// without CAP_SETUID and CAP_SETGID can take only its own identity); the thread's identity is
// then unchanged.
//
// own, when given, is the thread's identity as the caller knows it (CurrentFileIdentity taken
// earlier on this thread, outside any guard): it spares asking the kernel at every switch. It
// must be the thread's identity at the time.
class FileIdentityGuard {
 public:
  explicit FileIdentityGuard(const std::optional<FileIdentity>& identity,
                             const FileIdentity* own = nullptr);
  ~FileIdentityGuard();
  FileIdentityGuard(const FileIdentityGuard&) = delete;
  FileIdentityGuard& operator=(const FileIdentityGuard&) = delete;

 private:
  std::optional<FileIdentity> saved_;  // the thread's own identity while another is taken
};

}  // namespace corvane
