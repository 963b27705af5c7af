#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Stored passwords: crypt(3) hashes checked with libxcrypt, or plain text.

// Whether a stored password is read as a hash: it begins with "$y$" (yescrypt), "$6$"
// (SHA-512), "$2b$" (bcrypt) or "$argon2id$". Any other text is a plain password.
bool IsPasswordHash(std::string_view stored);

// Whether the given password matches the stored one: a hash is computed anew from the given
// password with the stored setting and compared, any other text compared as it stands, both in
// constant time. A hash that cannot be computed (an unknown method, a damaged setting, a
// password of 512 bytes or more, or one holding a NUL byte) matches nothing. Never throws.
bool PasswordMatches(const std::string& stored, const std::string& given);

// Why a stored hash can never match ("" when it can, and for plain passwords): its setting is
// one this system's library cannot compute.
std::string PasswordHashProblem(const std::string& stored);

// A new yescrypt hash of the password with a fresh random salt and the library's default cost.
// Throws std::runtime_error for a password the library cannot hash (512 bytes or more, or one
// holding a NUL byte).
std::string HashPassword(const std::string& password);

// Whether two secrets are equal, in a time that depends on neither their content nor where
// they differ. Never throws.
bool SecretsEqual(std::string_view left, std::string_view right);

}  // namespace corvane
