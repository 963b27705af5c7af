// Stored passwords: crypt(3) hashes checked through libxcrypt, plain text compared as written,
// new yescrypt hashes, and the constant-time compare.
#include "platform/password_hash.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

// A hash of the password with a fresh salt of the given method (low cost where it has one).
std::string HashWith(const char* prefix, unsigned long cost, const std::string& password) {
  // CRYPT_GENSALT_OUTPUT_SIZE is the largest setting string libxcrypt writes, so any method's
  // setting fits.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With a null random source and a size of 0, crypt_gensalt_rn draws its own random bytes; a null
  // return means the prefix or cost was refused.
  if (!::crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting))
    throw std::runtime_error("no salt");
  // crypt_r keeps its working state in data, zeroed first, instead of a static buffer shared
  // between calls.
  crypt_data data{};
  // The result points into data, so it is copied into the returned std::string while data is still
  // alive.
  return ::crypt_r(password.c_str(), setting, &data);
}

TEST(PasswordHashTest, HashesAndPlainPasswordsMatchOnlyTheRightPassword) {
  // The published SHA-512 crypt example.
  const std::string sha512 =
      "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEd"
      "FCoEOfaS35inz1";
  // The salt is fresh on every run, so the cases below must hold whatever salt is drawn.
  const std::string yescrypt = HashPassword("Pw#1");
  // A cost of 4 is bcrypt's lowest, which keeps the test fast.
  const std::string bcrypt = HashWith("$2b$", 4, "Pw#1");
  // Compared as plain text, this 100 KiB value must match in full; one byte more fails.
  const std::string long_password(100 * 1024, 'p');
  const struct {
    std::string stored;
    std::string given;
    bool matches;
  } cases[] = {
      {"Pw#1", "Pw#1", true},
      {"Pw#1", "pw#1", false},
      {"Pw#1", "Pw#1 ", false},
      {"Pw#1", "Pw#", false},
      {"Pw#1", "", false},
      {sha512, "Hello world!", true},
      {sha512, "Hello world", false},
      {sha512, sha512, false},
      {yescrypt, "Pw#1", true},
      {yescrypt, "pw#1", false},
      {yescrypt, yescrypt, false},
      {yescrypt, "Pw#1\0tail"s, false},
      {yescrypt, long_password, false},
      {bcrypt, "Pw#1", true},
      {bcrypt, "Pw#2", false},
      // A truncated hash matches nothing, itself included.
      {yescrypt.substr(0, yescrypt.size() - 1), "Pw#1", false},
      {sha512.substr(0, 20), "Hello world!", false},
      {"$y$", "", false},
      // A method this library lacks matches nothing either.
      {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$abc",
       "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$abc", false},
      // Other prefixes are plain text.
      {"$9$abc", "$9$abc", true},
      {"$1$salt$hash", "$1$salt$hash", true},
      {"y$abc", "y$abc", true},
      {long_password, long_password, true},
      {long_password, long_password + "p", false},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes of each side are printed, which keeps 100 KiB strings out of a
    // failure message.
    EXPECT_EQ(PasswordMatches(c.stored, c.given), c.matches)
        << c.stored.substr(0, 40) << " / " << c.given.substr(0, 40);
  }
}

TEST(PasswordHashTest, NewHashesAreSaltedYescrypt) {
  const std::string first = HashPassword("secret");
  const std::string second = HashPassword("secret");
  // rfind at position 0 returns 0 only when the string starts with "$y$".
  EXPECT_EQ(first.rfind("$y$", 0), 0u) << first;
  // Each call draws its own salt, so two hashes of one password differ, yet both match it.
  EXPECT_NE(first, second);
  EXPECT_TRUE(PasswordMatches(first, "secret"));
  EXPECT_TRUE(PasswordMatches(second, "secret"));
  EXPECT_TRUE(PasswordMatches(HashPassword(""), ""));
  // 511 bytes is the longest password accepted. At 512 bytes HashPassword throws, and an embedded
  // NUL also makes it throw.
  EXPECT_TRUE(PasswordMatches(HashPassword(std::string(511, 'a')), std::string(511, 'a')));
  EXPECT_THROW(HashPassword(std::string(512, 'a')), std::runtime_error);
  EXPECT_THROW(HashPassword("a\0b"s), std::runtime_error);
}

TEST(PasswordHashTest, ProblemsOfStoredHashesAreNamed) {
  // An empty result means no problem. Fresh hashes and plain-text values pass, while an
  // unsupported method or a malformed yescrypt setting gets a message.
  EXPECT_EQ(PasswordHashProblem(HashPassword("x")), "");
  EXPECT_EQ(PasswordHashProblem("plain"), "");
  EXPECT_EQ(PasswordHashProblem("$9$plain"), "");
  EXPECT_NE(PasswordHashProblem("$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$abc"), "");
  EXPECT_NE(PasswordHashProblem("$y$!!"), "");
}

TEST(PasswordHashTest, SecretsCompareWhole) {
  // Strings of different lengths are unequal whichever comes first, and bytes after an embedded
  // NUL still count, so the whole std::string length is compared.
  EXPECT_TRUE(SecretsEqual("", ""));
  EXPECT_TRUE(SecretsEqual("62#%8152@7&&", "62#%8152@7&&"));
  EXPECT_FALSE(SecretsEqual("62#%8152@7&&", "62#%8152@7&"));
  EXPECT_FALSE(SecretsEqual("62#%8152@7&", "62#%8152@7&&"));
  EXPECT_FALSE(SecretsEqual("a", ""));
  EXPECT_FALSE(SecretsEqual("a\0b"s, "a\0c"s));
  EXPECT_TRUE(SecretsEqual("a\0b"s, "a\0b"s));
}

}  // namespace
}  // namespace corvane
