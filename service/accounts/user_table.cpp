#include "service/accounts/user_table.h"

namespace corvane {

bool TUserTable::Reload(const std::string& path,
                        const std::function<void(const EnabledAccount&)>& entered,
                        const std::function<void(const RefusedAccount&)>& refused) {
  std::lock_guard lock(users_lock_);
  accounts_.clear();
  return LoadEnabledAccounts(
      path,
      [&](const EnabledAccount& account) {
        // A later account of the same name replaces an earlier one.
        accounts_[account.name] = account;
        if (entered) entered(account);
      },
      [&](const RefusedAccount& account) {
        // SECURITY: a later account that cannot be read stands for its name all the same, so an
        // earlier account of the name does not log in in its place.
        accounts_.erase(account.name);
        if (refused) refused(account);
      });
}

std::optional<EnabledAccount> TUserTable::Find(const std::string& name) const {
  std::lock_guard lock(users_lock_);
  const auto found = accounts_.find(name);
  if (found == accounts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane
