// Logins against users.xml: the user table loaded at activation, what a login sets in the
// connection's context, and the errors of a bad file or a bad stored bandwidth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/password_hash.h"
#include "platform/system_account.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/refusal.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"
#include "tests/support/server_directory.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

using testing::CountOccurrences;

// `element` lets a test show that a child of <users> counts as an account whatever its name.
std::string Account(const std::string& fields, const std::string& element = "user") {
  return "<" + element + ">" + fields + "</" + element + ">";
}

std::string Field(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

// status "1" marks the account enabled; `extra` appends any further fields.
std::string Enabled(const std::string& name, const std::string& password, const std::string& home,
                    const std::string& extra = "") {
  return Account(Field("username", name) + Field("password", password) + Field("homedir", home) +
                 Field("status", "1") + extra);
}

// A server object activated on loopback ports of the system's choice, in a program directory
// of its own holding the given users.xml (none when the text is empty).
class LoginTest : public ::testing::Test {
 protected:
  // Destroys the server while dir_ still exists. Tests also call it between cases for a fresh
  // object, and resetting an empty pointer does nothing.
  void TearDown() override { server_.reset(); }

  void Start(const std::string& users_xml) {
    // An empty text writes no users.xml, which is how the no-file case is set up.
    if (!users_xml.empty()) testing::WriteFile(File("users.xml"), users_xml);
    server_ = std::make_unique<TFTPServer>(dir_.Path());
    server_->Configure(testing::LoopbackConfig(dir_.Path()));
    server_->Activate();
    // ASSERT here only returns from Start; the calling test goes on after a failure, with the main
    // log printed.
    ASSERT_TRUE(server_->Engine().Active()) << MainLog();
  }

  void StartWithAccounts(const std::string& accounts) {
    // Wraps the accounts in the <users> root after an XML declaration.
    Start("<?xml version=\"1.0\"?>\n<users>" + accounts + "</users>\n");
  }

  // OnUserLogin may also throw, as the bandwidth and maxsessions tests expect.
  bool Login(TMyContext& context, const std::string& user, const std::string& password) {
    return server_->Engine().OnUserLogin(context, user, password);
  }

  std::string File(const std::string& name) const { return dir_.File(name); }

  std::string MainLog() const { return dir_.MainLog(); }

  testing::ServerDirectory dir_;
  std::unique_ptr<TFTPServer> server_;
};

TEST_F(LoginTest, EnabledAccountsLogInWithTheirHomeAndBandwidth) {
  StartWithAccounts(Enabled("bob", "Pw#1", "C:\\Ftp\\Bob", Field("bandwidth", "25")) +
                    Enabled("ann", "s3", "/srv/ftp/ann/") +
                    Enabled("cy", "c", "/srv/cy", Field("bandwidth", "")));
  // The load line is checked with its exact " - " prefix and "\r\n" ending.
  EXPECT_NE(MainLog().find(" - Users loaded from xml file \r\n"), std::string::npos) << MainLog();

  TMyContext bob;
  // A login must replace the current directory with "/".
  bob.CurrentDir = "/was/here";
  ASSERT_TRUE(Login(bob, "bob", "Pw#1"));
  EXPECT_TRUE(bob.Authenticated);
  EXPECT_EQ(bob.Username, "bob");
  // Backslashes in the stored home become slashes, while the drive prefix is kept.
  EXPECT_EQ(bob.HomeDir, "C:/Ftp/Bob");
  EXPECT_EQ(bob.CurrentDir, "/");
  EXPECT_EQ(bob.Bandwidth, 25);

  for (const char* name : {"ann", "cy"}) {
    TMyContext context;
    context.Bandwidth = 7;  // left from nothing: a login sets it
    ASSERT_TRUE(Login(context, name, name == std::string("ann") ? "s3" : "c")) << name;
    // An empty bandwidth and a missing one both give 0.
    EXPECT_EQ(context.Bandwidth, 0) << name;
  }
  TMyContext ann;
  ASSERT_TRUE(Login(ann, "ann", "s3"));
  // A trailing slash in the home is kept as written.
  EXPECT_EQ(ann.HomeDir, "/srv/ftp/ann/");
}

TEST_F(LoginTest, RefusedLoginsChangeNothing) {
  StartWithAccounts(
      Enabled("bob", "Pw#1", "/srv/bob", Field("bandwidth", "25")) +
      Account(Field("username", "off") + Field("password", "p") + Field("homedir", "/srv/off") +
              Field("status", "0")) +
      Account(Field("username", "odd") + Field("password", "p") + Field("homedir", "/srv/odd") +
              Field("status", "yes")) +
      Account(Field("username", "none") + Field("password", "p") + Field("homedir", "/srv/none")));
  const struct {
    const char* user;
    const char* password;
  } refused[] = {{"bob", "pw#1"}, {"Bob", "Pw#1"}, {"BOB", "Pw#1"}, {"bob", "Pw#1 "}, {"bob", ""},
                 {"off", "p"},    {"odd", "p"},    {"none", "p"},   {"nobody", "x"},  {"", ""}};
  for (const auto& attempt : refused) {
    TMyContext context;
    // Preset values show that a refused login leaves the context untouched.
    context.CurrentDir = "/kept";
    context.Bandwidth = 3;
    EXPECT_FALSE(Login(context, attempt.user, attempt.password)) << attempt.user;
    EXPECT_FALSE(context.Authenticated);
    EXPECT_EQ(context.Username, "");
    EXPECT_EQ(context.HomeDir, "");
    EXPECT_EQ(context.CurrentDir, "/kept");
    EXPECT_EQ(context.Bandwidth, 3);
  }
  // One activity line per attempt, whatever its outcome, without name or password.
  TMyContext context;
  EXPECT_TRUE(Login(context, "bob", "Pw#1"));
  const std::string log = MainLog();
  // One line per refused attempt plus the successful login.
  EXPECT_EQ(CountOccurrences(log, " -  Loging in.... \r\n"), std::size(refused) + 1) << log;
  EXPECT_EQ(log.find("Pw#1"), std::string::npos) << log;
}

TEST_F(LoginTest, LaterAccountOfTheSameNameAndAnyChildElementCount) {
  StartWithAccounts(Enabled("dup", "old", "/srv/old") + Enabled("dup", "new", "/srv/new") +
                    Account(Field("username", "other") + Field("password", "o") +
                                Field("homedir", "/srv/o") + Field("status", "1"),
                            "account"));
  TMyContext old_password, new_password, other;
  // The later account of a name replaces the earlier one completely, password and home alike.
  EXPECT_FALSE(Login(old_password, "dup", "old"));
  ASSERT_TRUE(Login(new_password, "dup", "new"));
  EXPECT_EQ(new_password.HomeDir, "/srv/new");
  // An element named "account" is loaded like "user".
  EXPECT_TRUE(Login(other, "other", "o"));
}

TEST_F(LoginTest, BandwidthThatIsNoNumberFailsTheLoginAndReleasesTheLock) {
  StartWithAccounts(Enabled("bad", "b", "/srv/bad", Field("bandwidth", "12a")) +
                    Enabled("big", "b", "/srv/big", Field("bandwidth", "99999999999")) +
                    Enabled("bob", "Pw#1", "/srv/bob"));
  for (const char* user : {"bad", "big"}) {
    TMyContext context;
    context.Bandwidth = 3;
    // Both a bandwidth with a trailing letter and an eleven-digit one throw, and neither leaves
    // any value in the context.
    EXPECT_THROW(Login(context, user, "b"), std::runtime_error) << user;
    EXPECT_FALSE(context.Authenticated);
    EXPECT_EQ(context.HomeDir, "");
    EXPECT_EQ(context.Bandwidth, 3);
  }
  // Had the error kept the users lock, this login would wait forever.
  auto next = std::async(std::launch::async, [this] {
    TMyContext context;
    return Login(context, "bob", "Pw#1");
  });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(next.get());
}

TEST_F(LoginTest, NoUsersFileMeansNoAccountsAndNoLine) {
  Start("");
  TMyContext context;
  EXPECT_FALSE(Login(context, "bob", "Pw#1"));
  EXPECT_EQ(MainLog().find("Users loaded"), std::string::npos) << MainLog();
}

TEST_F(LoginTest, UnreadableUsersFileIsLoggedAtActivation) {
  // Cut-off XML: activation still succeeds, but no account is loaded.
  Start("<users><user><username>bob</username>");
  const std::string log = MainLog();
  EXPECT_NE(log.find("is not well-formed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Users loaded"), std::string::npos) << log;
  TMyContext context;
  EXPECT_FALSE(Login(context, "bob", "Pw#1"));
  EXPECT_TRUE(server_->Engine().Active());
}

TEST_F(LoginTest, EnabledAccountWithoutARequiredTextStopsTheLoad) {
  const struct {
    std::string broken;
    const char* missing;
  } cases[] = {
      {Account(Field("password", "p") + Field("homedir", "/h") + Field("status", "1")), "username"},
      {Account(Field("username", "late") + Field("password", "") + Field("homedir", "/h") +
               Field("status", "1")),
       "password"},
      {Account(Field("username", "late") + Field("password", "p") + Field("status", "1")),
       "homedir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // dir_ is the same for every case, so each server reads the users.xml written for that case.
    TearDown();  // a fresh server object for each case
    StartWithAccounts(Enabled("first", "f", "/srv/first") + c.broken +
                      Enabled("after", "a", "/srv/after"));
    const std::string log = MainLog();
    // An empty password counts as missing text, like an absent element.
    EXPECT_NE(log.find(std::string("has no ") + c.missing + " text"), std::string::npos) << log;
    EXPECT_EQ(log.find("Users loaded"), std::string::npos) << log;
    TMyContext first, after, late;
    // Accounts read before the broken one stay loaded; the broken one and every later one do not.
    EXPECT_TRUE(Login(first, "first", "f"));
    EXPECT_FALSE(Login(after, "after", "a"));
    EXPECT_FALSE(Login(late, "late", "p"));
  }
}

TEST_F(LoginTest, HashedPasswordsLogInWithTheRightPasswordOnly) {
  // The published SHA-512 crypt example ("Hello world!").
  const std::string sha512 =
      "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEd"
      "FCoEOfaS35inz1";
  const std::string yescrypt = HashPassword("Pw#1");
  StartWithAccounts(Enabled("yes", yescrypt, "/srv/yes") + Enabled("sha", sha512, "/srv/sha") +
                    Enabled("cut", yescrypt.substr(0, 30), "/srv/cut") +
                    Enabled("argon", "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$abc", "/srv/a") +
                    Enabled("text", "$9$x", "/srv/text"));
  const struct {
    const char* user;
    std::string password;
    bool accepted;
  } attempts[] = {
      {"yes", "Pw#1", true},
      {"yes", "pw#1", false},
      {"yes", yescrypt, false},
      {"sha", "Hello world!", true},
      {"sha", sha512, false},
      {"cut", "Pw#1", false},
      {"argon", "x", false},
      {"text", "$9$x", true},
      {"yes", std::string(100 * 1024, 'p'), false},
  };
  for (const auto& attempt : attempts) {
    TMyContext context;
    EXPECT_EQ(Login(context, attempt.user, attempt.password), attempt.accepted) << attempt.user;
    EXPECT_EQ(context.Authenticated, attempt.accepted) << attempt.user;
  }
  // A hash the library cannot check is named once, when the accounts are loaded.
  const std::string log = MainLog();
  EXPECT_EQ(CountOccurrences(log, "The password hash of user \"argon\" cannot be checked: "), 1u)
      << log;
  EXPECT_EQ(CountOccurrences(log, "cannot be checked"), 1u) << log;
}

TEST_F(LoginTest, XmlSessionsActAsTheRunasAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  StartWithAccounts(Enabled("bob", "Pw#1", "/srv/bob"));
  TMyContext service_identity;
  ASSERT_TRUE(Login(service_identity, "bob", "Pw#1"));
  // Without a runas account the session keeps the service's own identity, shown as nullopt.
  EXPECT_EQ(service_identity.Identity, std::nullopt);

  const std::optional<SystemAccount> nobody = FindSystemAccount("nobody");
  ASSERT_TRUE(nobody);
  // Only logins after this call take nobody's identity.
  server_->SetRunAs("nobody");
  TMyContext as_nobody;
  ASSERT_TRUE(Login(as_nobody, "bob", "Pw#1"));
  EXPECT_EQ(as_nobody.Identity, nobody->identity);

  // Refused accounts change nothing; "" is the service's own identity again.
  for (const auto& [account, message] :
       {std::pair{"root",
                  "The runas account \"root\" is root (uid 0); name an unprivileged account"},
        std::pair{"corvane-no-such-account",
                  "The runas account \"corvane-no-such-account\" does not exist"}}) {
    try {
      // Both refused names throw runtime_error with the exact message, and logins afterwards still
      // act as nobody.
      server_->SetRunAs(account);
      ADD_FAILURE() << account << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
    TMyContext context;
    ASSERT_TRUE(Login(context, "bob", "Pw#1"));
    EXPECT_EQ(context.Identity, nobody->identity) << account;
  }
  // An empty name goes back to the service's own identity.
  server_->SetRunAs("");
  TMyContext again;
  ASSERT_TRUE(Login(again, "bob", "Pw#1"));
  EXPECT_EQ(again.Identity, std::nullopt);
}

TEST_F(LoginTest, AnonymousLoginsTakeAnyPasswordAsTheStatedIdentity) {
  StartWithAccounts(Account(Field("username", "anonymous") + Field("homedir", "/srv/pub") +
                            Field("status", "1") + Field("anonymous", "1") +
                            Field("maxsessions", "2")) +
                    Enabled("bob", "pw", "/srv/bob"));
  const std::optional<SystemAccount> nobody = FindSystemAccount("nobody");
  ASSERT_TRUE(nobody);
  // Only "anonymous" and "ftp" are anonymous names, in any case, and the match is exact: a suffix
  // or a trailing space fails.
  const auto& anonymous_user = server_->Engine().OnAnonymousUser;
  TMyContext probe;
  for (const char* name : {"anonymous", "ANONYMOUS", "ftp", "Ftp"})
    EXPECT_TRUE(anonymous_user(probe, name)) << name;
  for (const char* name : {"bob", "anonymous2", "ftp ", ""})
    EXPECT_FALSE(anonymous_user(probe, name)) << name;

  TMyContext first;
  // The name is kept as typed, and the password becomes the stated identity.
  ASSERT_TRUE(Login(first, "FTP", "me@example.org"));
  EXPECT_EQ(first.Username, "FTP");
  EXPECT_EQ(first.HomeDir, "/srv/pub");
  EXPECT_EQ(first.AnonymousIdentity, "me@example.org");
  EXPECT_EQ(first.Identity, nobody->identity);  // no runas: nobody, never the service itself
  ASSERT_NE(first.Access, nullptr);
  // Anonymous sessions may only list and download at the root.
  EXPECT_EQ(first.Access->PermissionsAt("/"), kPermitList | kPermitDownload);
  // The slot between "from" and "as" is empty for a context with no peer.
  EXPECT_NE(MainLog().find("Anonymous login from  as \"me@example.org\""), std::string::npos)
      << MainLog();
  // maxsessions counts anonymous sessions together; REIN gives the place back.
  TMyContext second, third;
  // An empty password is accepted for an anonymous login.
  ASSERT_TRUE(Login(second, "anonymous", ""));
  // first and second already fill maxsessions 2, so the third is refused with TRefused.
  EXPECT_THROW(Login(third, "anonymous", "x"), TRefused);
  EXPECT_FALSE(third.Authenticated);
  // Reinitialize drops the session's access and frees its anonymous place for the third login.
  second.Reinitialize();
  EXPECT_EQ(second.Access, nullptr);
  EXPECT_TRUE(Login(third, "anonymous", "x"));
  // A name that is an account's keeps to it.
  TMyContext bob;
  EXPECT_TRUE(Login(bob, "bob", "pw"));
  // bob is an account name, so his password stays a password and sets no anonymous identity.
  EXPECT_EQ(bob.AnonymousIdentity, std::nullopt);
}

TEST_F(LoginTest, AnAccountThatCannotBeReadIsNotReplacedByAnEarlierOneOfItsName) {
  StartWithAccounts(Enabled("ann", "old", "/srv/old") +
                    Enabled("ann", "new", "/srv/new", Field("quotabytes", "much")) +
                    Enabled("bob", "pw", "/srv/bob"));
  TMyContext old_password, new_password, bob;
  // The unreadable later "ann" also removes the earlier one, while bob still loads.
  EXPECT_FALSE(Login(old_password, "ann", "old"));
  EXPECT_FALSE(Login(new_password, "ann", "new"));
  EXPECT_TRUE(Login(bob, "bob", "pw"));
  EXPECT_NE(MainLog().find("User \"ann\" is not loaded: quotabytes \"much\" is not a number"),
            std::string::npos)
      << MainLog();
}

}  // namespace
}  // namespace corvane
