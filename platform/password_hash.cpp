#include "platform/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace corvane {
namespace {

constexpr std::string_view kHashPrefixes[] = {"$y$", "$6$", "$2b$", "$argon2id$"};
constexpr const char* kYescryptPrefix = "$y$";

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

// Returns false when the digest cannot be made (out of memory).
bool Sha256(std::string_view text, Digest& digest) {
  unsigned int size = 0;
  return EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
}

bool Hashable(const std::string& password) {
  // A NUL would cut the C string and hash only what comes before it.
  return password.size() < CRYPT_MAX_PASSPHRASE_SIZE && password.find('\0') == std::string::npos;
}

// The hash of the password with the setting (a stored hash or a fresh salt); "" when the
// library cannot compute it.
std::string Crypt(const std::string& password, const char* setting) {
  if (!Hashable(password)) return {};
  // Too large for a thread's stack; zeroed, as the library wants it before first use.
  const auto data = std::make_unique<crypt_data>();
  const char* result = ::crypt_r(password.c_str(), setting, data.get());
  // A failure is NULL or a string that begins with "*", which no setting does.
  if (result == nullptr || result[0] == '*') return {};
  return result;
}

}  // namespace

bool IsPasswordHash(std::string_view stored) {
  for (std::string_view prefix : kHashPrefixes) {
    if (stored.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool PasswordMatches(const std::string& stored, const std::string& given) {
  if (!IsPasswordHash(stored)) return SecretsEqual(stored, given);
  const std::string computed = Crypt(given, stored.c_str());
  return !computed.empty() && SecretsEqual(computed, stored);
}

std::string PasswordHashProblem(const std::string& stored) {
  if (!IsPasswordHash(stored)) return {};
  switch (::crypt_checksalt(stored.c_str())) {
    case CRYPT_SALT_OK:
    case CRYPT_SALT_METHOD_LEGACY:
    case CRYPT_SALT_TOO_CHEAP:
      return {};
    case CRYPT_SALT_METHOD_DISABLED:
      return "its method is disabled on this system";
    default:
      return "it is not a hash this system can check";
  }
}

std::string HashPassword(const std::string& password) {
  if (password.find('\0') != std::string::npos) {
    throw std::runtime_error("A password cannot hold a NUL character");
  }
  if (!Hashable(password)) {
    throw std::runtime_error("A password to hash must be shorter than " +
                             std::to_string(CRYPT_MAX_PASSPHRASE_SIZE) + " bytes");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: the library takes them from the system's random source.
  if (::crypt_gensalt_rn(kYescryptPrefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw std::runtime_error("No salt for a yescrypt hash could be made");
  }
  std::string hash = Crypt(password, setting);
  if (hash.empty()) throw std::runtime_error("The password could not be hashed");
  return hash;
}

bool SecretsEqual(std::string_view left, std::string_view right) {
  // SECURITY: the digests have one length whatever the secrets' lengths, and CRYPTO_memcmp
  // reads every byte of them, so the time taken tells an attacker neither how long the stored
  // secret is nor how much of a guess was right.
  Digest left_digest{}, right_digest{};
  if (!Sha256(left, left_digest) || !Sha256(right, right_digest)) return false;
  return CRYPTO_memcmp(left_digest.data(), right_digest.data(), left_digest.size()) == 0 &&
         left.size() == right.size();
}

}  // namespace corvane
