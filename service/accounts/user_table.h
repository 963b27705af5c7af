#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "formats/user_accounts.h"

namespace corvane {

// The enabled accounts of users.xml by name (exact, case-sensitive), under UsersLock: loaded at
// activation and replaced by USERSRELOAD. Safe to use from any thread; a reload holds the lock
// for its whole length, so a login sees the old table or the new one.
class TUserTable {
 public:
  // Replaces the accounts by the enabled accounts of the file; `entered` sees each one as it is
  // entered (for warnings), `refused` each one whose elements cannot be read (it is not entered,
  // and an earlier account of its name goes too). Returns false when the file does not exist (no
  // accounts then). Throws as LoadEnabledAccounts does; the accounts entered before the failure
  // stay.
  bool Reload(const std::string& path, const std::function<void(const EnabledAccount&)>& entered,
              const std::function<void(const RefusedAccount&)>& refused = {});
  // The account of that name; std::nullopt when there is none.
  std::optional<EnabledAccount> Find(const std::string& name) const;

 private:
  mutable std::mutex users_lock_;                   // UsersLock
  std::map<std::string, EnabledAccount> accounts_;  // guarded by users_lock_
};

}  // namespace corvane
