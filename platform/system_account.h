#pragma once

#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace corvane {

// One account of the machine's user database.
struct SystemAccount {
  std::string name;
  std::string home;       // pw_dir; may be empty
  FileIdentity identity;  // uid, primary group and every group the account belongs to
};

// Looks an account up by name (getpwnam_r, getgrouplist). std::nullopt when the machine has no
// account of that name (or the name holds a NUL byte); throws std::runtime_error with the
// system's text when the user database cannot be read.
std::optional<SystemAccount> FindSystemAccount(const std::string& name);

}  // namespace corvane
