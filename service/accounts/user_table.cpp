#include "service/accounts/user_table.h"

namespace corvane {

bool TUserTable::Reload(const std::string& path,
                        const std::function<void(const EnabledAccount&)>& entered) {
  std::lock_guard lock(users_lock_);
  accounts_.clear();
  return LoadEnabledAccounts(path, [&](const EnabledAccount& account) {
    // A later account of the same name replaces an earlier one.
    accounts_[account.name] = account;
    if (entered) entered(account);
  });
}

std::optional<EnabledAccount> TUserTable::Find(const std::string& name) const {
  std::lock_guard lock(users_lock_);
  const auto found = accounts_.find(name);
  if (found == accounts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane
