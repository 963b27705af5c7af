#pragma once

#include <optional>
#include <string>

#include "platform/system_account.h"

namespace corvane {

// The list of accounts that may not log in over FTP, one name a line.
inline constexpr const char* kFtpUsersFile = "/etc/ftpusers";

// Checks a name and password against the machine's own accounts through PAM (authentication
// and account management of the given PAM service). Returns the account, with its home
// directory and identity, when the login is accepted; std::nullopt when it is refused, when
// the account has no home directory, when the name is listed in the ftpusers file, or when
// the account is root (uid 0) and no ftpusers file can be read. Never throws for a refused
// login.
std::optional<SystemAccount> CheckSystemLogin(const std::string& pam_service,
                                              const std::string& user, const std::string& password,
                                              const std::string& ftpusers_file = kFtpUsersFile);

}  // namespace corvane
