// Logins against the machine's accounts through PAM, checked with pam_wrapper and pam_matrix so
// that nothing under /etc is read or changed. The outer test writes a PAM service and a
// password file, then runs this same test program again with pam_wrapper preloaded; the inner
// test does the checks.
#include "platform/system_login.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform_test_support.h"

extern char** environ;

namespace corvane {
namespace {

std::optional<std::string> FirstExisting(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (std::filesystem::exists(path)) return path;
  return std::nullopt;
}

std::optional<std::string> Environment(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct Account {
  std::string name;
  std::string home;
};

std::optional<Account> AccountOfUid(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (!entry || !entry->pw_dir) return std::nullopt;
  return Account{entry->pw_name, entry->pw_dir};
}

std::optional<std::string> HomeOf(const std::optional<SystemAccount>& account) {
  return account ? std::optional<std::string>(account->home) : std::nullopt;
}

// Inside the child: pam_wrapper is loaded and the "corvane" service uses pam_matrix.
TEST(SystemLoginUnderPamWrapper, ChecksPasswordAccountAndHome) {
  const std::optional<std::string> user = Environment("CORVANE_TEST_PAM_USER");
  if (!user) GTEST_SKIP() << "runs only inside SystemLoginTest.ThroughPamMatrix";
  const std::string home = *Environment("CORVANE_TEST_PAM_HOME");
  // A list that names others only: the account may log in, root included.
  const std::string others = *Environment("CORVANE_TEST_FTPUSERS_OTHERS");
  const auto login = [&](const std::string& name, const std::string& password) {
    return HomeOf(CheckSystemLogin("corvane", name, password, others));
  };

  const std::optional<SystemAccount> account =
      CheckSystemLogin("corvane", *user, "Right#1", others);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->home, home);
  EXPECT_EQ(account->name, *user);
  const std::optional<SystemAccount> looked_up = FindSystemAccount(*user);
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(account->identity, looked_up->identity);
  EXPECT_EQ(account->identity.uid, ::getuid());

  EXPECT_EQ(login(*user, "right#1"), std::nullopt);
  EXPECT_EQ(login(*user, ""), std::nullopt);
  EXPECT_EQ(login(*user, "Right#1 "), std::nullopt);
  // PAM reads C strings: what follows a NUL must not be dropped into a match.
  EXPECT_EQ(login(*user, std::string("Right#1\0tail", 12)), std::nullopt);
  // Known to the password file but not to the machine: there is no home, so no login.
  EXPECT_EQ(login("corvane-no-such-account", "ghost"), std::nullopt);
  // Not in the password file at all.
  EXPECT_EQ(login("corvane-stranger", "x"), std::nullopt);
  // A right password for an account that may not use this service is refused by the
  // account check.
  if (const std::optional<std::string> other = Environment("CORVANE_TEST_PAM_OTHER")) {
    EXPECT_EQ(login(*other, "Other#2"), std::nullopt);
  }

  // Listed in the ftpusers file (among comments and blanks): refused with the right password.
  EXPECT_EQ(HomeOf(CheckSystemLogin("corvane", *user, "Right#1",
                                    *Environment("CORVANE_TEST_FTPUSERS_LISTED"))),
            std::nullopt);
  // A module that needs a deep stack, called from a thread with a session's small stack.
  std::optional<std::string> deep_home;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 256 * 1024);
  struct Call {
    std::string user;
    std::string others;
    std::optional<std::string>* home;
  } call{*user, others, &deep_home};
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* c = static_cast<Call*>(data);
                  *c->home = HomeOf(CheckSystemLogin("deep", c->user, "Right#1", c->others));
                  return nullptr;
                },
                &call),
            0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attributes);
  EXPECT_EQ(deep_home, home);

  // No list to read: only root is refused.
  const std::optional<std::string> without_list =
      HomeOf(CheckSystemLogin("corvane", *user, "Right#1", "/nonexistent/ftpusers"));
  EXPECT_EQ(without_list, ::getuid() == 0 ? std::nullopt : std::optional<std::string>(home));
}

TEST(SystemLoginTest, ThroughPamMatrix) {
  const std::optional<std::string> wrapper =
      FirstExisting({"/usr/lib/x86_64-linux-gnu/libpam_wrapper.so",
                     "/usr/lib/aarch64-linux-gnu/libpam_wrapper.so", "/usr/lib64/libpam_wrapper.so",
                     "/usr/lib/libpam_wrapper.so"});
  if (!wrapper) GTEST_SKIP() << "pam_wrapper is not installed";
  const std::string matrix =
      std::filesystem::path(*wrapper).parent_path() / "pam_wrapper" / "pam_matrix.so";
  ASSERT_TRUE(std::filesystem::exists(matrix)) << matrix;
  const std::optional<Account> self = AccountOfUid(::getuid());
  ASSERT_TRUE(self);
  // A second account of the machine, allowed only for another service.
  std::optional<Account> other;
  for (const char* name : {"daemon", "nobody", "bin"}) {
    const passwd* entry = ::getpwnam(name);
    if (entry && self->name != name) {
      other = Account{name, entry->pw_dir ? entry->pw_dir : ""};
      break;
    }
  }

  testing::TempDir dir;
  std::filesystem::create_directory(dir.File("services"));
  const std::string passdb = dir.File("passdb");
  std::string users = self->name + ":Right#1:corvane\ncorvane-no-such-account:ghost:corvane\n";
  if (other) users += other->name + ":Other#2:sshd\n";
  testing::WriteFile(passdb, users);
  const std::string module = matrix + " passdb=" + passdb + "\n";
  testing::WriteFile(dir.File("services/corvane"),
                     "auth required " + module + "account required " + module);
  // The same check behind a module that needs a deep stack.
  testing::WriteFile(dir.File("deep-passdb"), self->name + ":Right#1:deep\n");
  const std::string deep_module = matrix + " passdb=" + dir.File("deep-passdb") + "\n";
  testing::WriteFile(dir.File("services/deep"),
                     std::string("auth required ") + CORVANE_PAM_DEEP_STACK + "\nauth required " +
                         deep_module + "account required " + deep_module);
  // The fallback service that PAM always reads: it knows nobody.
  testing::WriteFile(dir.File("nobody"), "");
  const std::string refuse = matrix + " passdb=" + dir.File("nobody") + "\n";
  testing::WriteFile(dir.File("services/other"),
                     "auth required " + refuse + "account required " + refuse);
  testing::WriteFile(dir.File("ftpusers-others"),
                     "# others only\ncorvane-listed-a\ncorvane-listed-b\n");
  testing::WriteFile(dir.File("ftpusers-listed"), "# /etc/ftpusers\n\ncorvane-listed-a\n  " +
                                                      self->name + " \t\ncorvane-listed-b\n");

  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("ASAN_OPTIONS=", 0) != 0) variables.push_back(variable);
  }
  // The sanitizer runtime would refuse to start behind another preloaded library.
  const std::optional<std::string> asan = Environment("ASAN_OPTIONS");
  variables.push_back("ASAN_OPTIONS=" + (asan ? *asan + ":" : "") + "verify_asan_link_order=0");
  variables.push_back("LD_PRELOAD=" + *wrapper);
  variables.push_back("PAM_WRAPPER=1");
  // Deep binding breaks the sanitizer runtime; this version of the wrapper reads the second name.
  variables.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  variables.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
  variables.push_back("PAM_WRAPPER_SERVICE_DIR=" + dir.File("services"));
  variables.push_back("CORVANE_TEST_PAM_USER=" + self->name);
  variables.push_back("CORVANE_TEST_PAM_HOME=" + self->home);
  if (other) variables.push_back("CORVANE_TEST_PAM_OTHER=" + other->name);
  variables.push_back("CORVANE_TEST_FTPUSERS_OTHERS=" + dir.File("ftpusers-others"));
  variables.push_back("CORVANE_TEST_FTPUSERS_LISTED=" + dir.File("ftpusers-listed"));
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=SystemLoginUnderPamWrapper.*";
  std::string no_color = "--gtest_color=no";
  char* argv[] = {program.data(), filter.data(), no_color.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks under pam_wrapper failed (output above)";
}

}  // namespace
}  // namespace corvane
