/*
 * Tests the users.xml account format from raw element texts to typed settings and back to the
 * file. AccountTexts holds each element's text as written, and AccountSettings turns those texts
 * into permissions, rules, limits, address sets, dates and flags. FindAccountProblem reports the
 * first bad value together with the key of its element. LoadEnabledAccounts, ReadAccountTexts and
 * UpdateAccountTexts work on a file built from the User, Field and Basic string helpers, inside a
 * fresh TempDir for each test. The last test requires README.md to contain the table that
 * AccountTableMarkdown generates.
 */
#include "formats/account_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/user_accounts.h"
#include "formats/xml_document.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Value(key) gives an assignable slot, so keys left out stay unset rather than empty. A key given
// twice keeps its last text.
AccountTexts Texts(std::initializer_list<std::pair<AccountKey, std::string>> values) {
  AccountTexts texts;
  for (const auto& [key, text] : values) texts.Value(key) = text;
  return texts;
}

// A default AccountSettings stands for an account with none of the optional elements. It permits
// everything and applies no rule, limit, address filter or expiry.
TEST(AccountTableTest, AnAccountWithoutTheNewElementsBehavesAsWritten) {
  const AccountSettings settings;
  EXPECT_EQ(settings.Permissions<AccountKey::kPermissions>(), kAllPermissions);
  EXPECT_TRUE(settings.Rules<AccountKey::kDirs>().empty());
  EXPECT_TRUE(settings.Rules<AccountKey::kFolders>().empty());
  EXPECT_EQ(settings.Limit<AccountKey::kQuotaBytes>(), std::nullopt);
  EXPECT_EQ(settings.Limit<AccountKey::kQuotaFiles>(), std::nullopt);
  EXPECT_EQ(settings.Limit<AccountKey::kMaxSessions>(), std::nullopt);
  EXPECT_TRUE(settings.Addresses<AccountKey::kAllowFrom>().Empty());
  EXPECT_EQ(settings.Date<AccountKey::kExpires>(), std::nullopt);
  EXPECT_FALSE(settings.Flag<AccountKey::kAnonymous>());
}

// Words may be separated by runs of spaces or tabs, and repeats collapse. "all" absorbs any other
// word, and "none" adds nothing, so "none list" yields only list. Case matters, and a comma or
// newline invalidates the whole text. Empty text means no permissions, not all of them.
TEST(AccountTableTest, PermissionWordsReadAndWrite) {
  const struct {
    const char* text;
    std::optional<TPermissions> permissions;
  } cases[] = {
      {"", kNoPermissions},
      {"all", kAllPermissions},
      {"list download", kPermitList | kPermitDownload},
      {" \tupload  upload\tlist ", kPermitUpload | kPermitList},
      {"all list", kAllPermissions},
      {"List", std::nullopt},
      {"list,download", std::nullopt},
      {"none", kNoPermissions},
      {"none list", kPermitList},
      {"None", std::nullopt},
      {"list\ndownload", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePermissions(c.text), c.permissions) << c.text;
  EXPECT_EQ(PermissionsText(kAllPermissions), "all");
  EXPECT_EQ(PermissionsText(kNoPermissions), "none");
  // The writer emits words in its own fixed order, not the order the bits were combined in.
  EXPECT_EQ(PermissionsText(kPermitSettime | kPermitList | kPermitRename), "list rename settime");
  // Every single-permission word must survive writing and parsing back unchanged.
  for (const PermissionWord& word : kPermissionWords)
    EXPECT_EQ(ParsePermissions(PermissionsText(word.permission)), word.permission);
}

TEST(AccountTableTest, RulePathsAreAbsoluteAndInNormalForm) {
  const struct {
    const char* path;
    std::optional<std::string> normal;
  } cases[] = {
      {"/incoming", "/incoming"},
      {"/a//b/", "/a/b"},
      {"\\in\\box", "/in/box"},
      {"/", "/"},
      {"//", "/"},
      {"incoming", std::nullopt},
      {"", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/..", std::nullopt},
      {"/...", "/..."},
  };
  // NormalRulePath accepts only absolute paths. It turns backslashes into slashes, collapses
  // repeated separators and drops a trailing one unless the path is the root. It refuses "." and
  // ".." segments instead of resolving them, while "..." counts as an ordinary name.
  for (const auto& c : cases) EXPECT_EQ(NormalRulePath(c.path), c.normal) << c.path;
}

TEST(AccountTableTest, ValuesAreReadAsTheirRowsSay) {
  AccountTexts texts = Texts({{AccountKey::kPermissions, "list upload"},
                              {AccountKey::kQuotaBytes, "1048576"},
                              {AccountKey::kQuotaFiles, "0"},
                              {AccountKey::kMaxSessions, "3"},
                              {AccountKey::kAllowFrom, "10.0.0.0/8, 2001:db8::1"},
                              {AccountKey::kExpires, "2024-02-29"}});
  // Each rule is path, source, permissions. A trailing slash is normalized away, and empty
  // permission text becomes 0, meaning no rights in that dir.
  texts.Rules(AccountKey::kDirs) = {{"/in/", "", "upload"}, {"/private", "", ""}};
  texts.Rules(AccountKey::kFolders) = {{"/shared", "/srv/shared", "list download"}};
  const AccountSettings settings(texts);
  EXPECT_EQ(settings.Permissions<AccountKey::kPermissions>(), kPermitList | kPermitUpload);
  EXPECT_EQ(settings.Limit<AccountKey::kQuotaBytes>(), 1048576u);
  EXPECT_EQ(settings.Limit<AccountKey::kQuotaFiles>(), std::nullopt);  // 0: no limit
  EXPECT_EQ(settings.Limit<AccountKey::kMaxSessions>(), 3u);
  // The allow list takes single addresses and CIDR ranges of both families, separated by a comma
  // and space. An address outside every listed range is not contained.
  EXPECT_TRUE(settings.Addresses<AccountKey::kAllowFrom>().Contains("10.1.2.3"));
  EXPECT_TRUE(settings.Addresses<AccountKey::kAllowFrom>().Contains("2001:db8::1"));
  EXPECT_FALSE(settings.Addresses<AccountKey::kAllowFrom>().Contains("11.0.0.1"));
  // A leap-year day is accepted and maps to that calendar day as sys_days.
  EXPECT_EQ(settings.Date<AccountKey::kExpires>(),
            std::chrono::sys_days(std::chrono::year(2024) / 2 / 29));
  EXPECT_EQ(settings.Rules<AccountKey::kDirs>(),
            (std::vector<AccountPathRule>{{"/in", "", kPermitUpload}, {"/private", "", 0}}));
  EXPECT_EQ(
      settings.Rules<AccountKey::kFolders>(),
      (std::vector<AccountPathRule>{{"/shared", "/srv/shared", kPermitList | kPermitDownload}}));
}

// Setting the anonymous flag without a permissions element defaults to list plus download. An
// explicit permissions text replaces that default.
TEST(AccountTableTest, TheAnonymousAccountReadsOnlyByDefaultAndMustBeCalledAnonymous) {
  AccountTexts texts = Texts({{AccountKey::kAnonymous, "1"}, {AccountKey::kUserName, "anonymous"}});
  EXPECT_EQ(AccountSettings(texts).Permissions<AccountKey::kPermissions>(),
            kPermitList | kPermitDownload);
  texts.Value(AccountKey::kPermissions) = "all";
  EXPECT_EQ(AccountSettings(texts).Permissions<AccountKey::kPermissions>(), kAllPermissions);
  texts.Value(AccountKey::kUserName) = "Anonymous";
  // The user name must match "anonymous" exactly, including case, and the mismatch is reported
  // under kAnonymous rather than kUserName.
  const std::optional<AccountError> problem = FindAccountProblem(texts);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->Key(), AccountKey::kAnonymous);
}

// Each case sets only one key, so the problem found must belong to that key. Messages quote the
// lower-case element name and the raw text. Byte and file quotas go up to the signed 64-bit
// maximum, while maxsessions stops at the 32-bit maximum, so 2147483648 is one too many. Dates
// must be zero-padded, real calendar days, no earlier than 1970.
TEST(AccountTableTest, EachBadValueNamesItsElement) {
  const struct {
    AccountKey key;
    const char* text;
    const char* message;
  } cases[] = {
      {AccountKey::kPermissions, "read",
       "permissions \"read\" holds a word that names no permission"},
      {AccountKey::kQuotaBytes, "-1",
       "quotabytes \"-1\" is not a number from 0 to 9223372036854775807"},
      {AccountKey::kQuotaBytes, "1e6",
       "quotabytes \"1e6\" is not a number from 0 to 9223372036854775807"},
      {AccountKey::kQuotaFiles, " 5",
       "quotafiles \" 5\" is not a number from 0 to 9223372036854775807"},
      {AccountKey::kMaxSessions, "2147483648",
       "maxsessions \"2147483648\" is not a number from 0 to 2147483647"},
      {AccountKey::kExpires, "2023-02-29", "expires \"2023-02-29\" is not a date YYYY-MM-DD"},
      {AccountKey::kExpires, "2023-1-01", "expires \"2023-1-01\" is not a date YYYY-MM-DD"},
      {AccountKey::kExpires, "1969-12-31", "expires \"1969-12-31\" is not a date YYYY-MM-DD"},
      {AccountKey::kExpires, "2023-13-01", "expires \"2023-13-01\" is not a date YYYY-MM-DD"},
      {AccountKey::kAnonymous, "true", "anonymous \"true\" is not 0 or 1"},
  };
  for (const auto& c : cases) {
    const std::optional<AccountError> problem = FindAccountProblem(Texts({{c.key, c.text}}));
    ASSERT_TRUE(problem) << c.text;
    EXPECT_EQ(problem->Key(), c.key);
    EXPECT_STREQ(problem->what(), c.message);
  }
  // A host name in the address list makes it invalid; only the key is checked here, not the
  // message.
  const std::optional<AccountError> address =
      FindAccountProblem(Texts({{AccountKey::kAllowFrom, "10.0.0.1 host.example"}}));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->Key(), AccountKey::kAllowFrom);
}

// Dir rule messages say "dir", folder rule messages say "folder". A repeat is detected after
// normalization, so "/in" and "/in/" clash. A folder cannot sit at the home root, and its source
// must be absolute, so an empty source is refused too.
TEST(AccountTableTest, BadDirsAndFoldersNameTheirElement) {
  const struct {
    AccountKey key;
    AccountPathTexts first;
    AccountPathTexts second;
    const char* message;
  } cases[] = {
      {AccountKey::kDirs, {"in", "", "upload"}, {}, "dir path \"in\" is not an absolute path"},
      {AccountKey::kDirs,
       {"/in", "", "put"},
       {},
       "dir permissions \"put\" hold a word that names no permission"},
      {AccountKey::kDirs, {"/in", "", ""}, {"/in/", "", "list"}, "dir path \"/in/\" is repeated"},
      {AccountKey::kFolders, {"/", "/srv", "list"}, {}, "folder path \"/\" is the home itself"},
      {AccountKey::kFolders,
       {"/s", "srv", "list"},
       {},
       "folder source \"srv\" is not an absolute path"},
      {AccountKey::kFolders, {"/s", "", "list"}, {}, "folder source \"\" is not an absolute path"},
  };
  for (const auto& c : cases) {
    AccountTexts texts;
    texts.Rules(c.key).push_back(c.first);
    // An empty second path marks a case with only one rule.
    if (!c.second.path.empty()) texts.Rules(c.key).push_back(c.second);
    const std::optional<AccountError> problem = FindAccountProblem(texts);
    ASSERT_TRUE(problem) << c.message;
    EXPECT_EQ(problem->Key(), c.key);
    EXPECT_STREQ(problem->what(), c.message);
  }
  // The same path used as both a dir rule and a folder rule is also a problem.
  AccountTexts both;
  both.Rules(AccountKey::kDirs) = {{"/s", "", "list"}};
  both.Rules(AccountKey::kFolders) = {{"/s", "/srv", "list"}};
  ASSERT_TRUE(FindAccountProblem(both));
}

std::string User(const std::string& fields) {
  return "<user>" + fields + "</user>";
}
std::string Field(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}
// These are the four elements every ordinary account in these tests carries.
std::string Basic(const std::string& name) {
  return Field("username", name) + Field("password", "p") + Field("homedir", "/h") +
         Field("status", "1");
}

// Accepted accounts go to the first callback and refused ones to the second, each in file order. A
// refused account does not stop the accounts after it. Child elements inside permissions are
// refused under kPermissions, and an anonymous account needs no password element.
TEST(AccountTableTest, TheLoadRefusesABadAccountAloneAndTakesAnonymousWithoutPassword) {
  TempDir dir;
  const std::string path = dir.File("users.xml");
  WriteFile(path, "<users>" + User(Basic("a")) + User(Basic("bad") + Field("quotabytes", "lots")) +
                      User(Basic("nested") + "<permissions><list/></permissions>") +
                      User(Field("username", "anonymous") + Field("homedir", "/pub") +
                           Field("status", "1") + Field("anonymous", "1")) +
                      User(Basic("b") + Field("maxsessions", "2")) + "</users>");
  std::vector<std::string> entered;
  std::vector<std::pair<std::string, AccountKey>> refused;
  LoadEnabledAccounts(
      path, [&](const EnabledAccount& account) { entered.push_back(account.name); },
      [&](const RefusedAccount& account) {
        refused.emplace_back(account.name, account.error.Key());
      });
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "anonymous", "b"}));
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, AccountKey>>{
                         {"bad", AccountKey::kQuotaBytes}, {"nested", AccountKey::kPermissions}}));
}

// ReadAccountTexts returns the named user's texts, or nullopt when no user has that name.
// UpdateAccountTexts writes the texts back into the same user element.
TEST(AccountTableTest, TheDesktopsTextsRoundTripAndKeepWhatNoRowNames) {
  TempDir dir;
  const std::string path = dir.File("users.xml");
  WriteFile(path, "<users>" +
                      User(Basic("ann") + Field("quotafiles", "9") + "<note>kept</note>" +
                           Field("maxsessions", "4")) +
                      User(Basic("bob")) + "</users>");
  AccountTexts texts = *ReadAccountTexts(path, "ann");
  EXPECT_EQ(texts.Value(AccountKey::kQuotaFiles), "9");
  EXPECT_EQ(texts.Value(AccountKey::kPassword), "p");
  // Resetting a value removes its element from the file instead of writing it empty.
  texts.Value(AccountKey::kQuotaFiles).reset();
  texts.Value(AccountKey::kPermissions) = "list";
  texts.Rules(AccountKey::kFolders) = {{"/s", "/srv/s", "list download"}};
  texts.Rules(AccountKey::kDirs) = {{"/in", "", ""}};
  UpdateAccountTexts(path, "ann", texts);
  EXPECT_EQ(ReadAccountTexts(path, "ann"), texts);
  EXPECT_EQ(ReadAccountTexts(path, "nobody"), std::nullopt);
  EXPECT_EQ(ReadFile(path).find("<quotafiles>"), std::string::npos);
  std::vector<std::string> names;
  // Child(0) is the first user, ann. Elements no key names, such as note, keep their position, and
  // newly written elements follow in the order permissions, dir, folder.
  for (const XmlElement& child : XmlDocument::Load(path).DocumentElement().Child(0).Children())
    names.push_back(child.Name());
  EXPECT_EQ(names, (std::vector<std::string>{"username", "password", "homedir", "status", "note",
                                             "maxsessions", "permissions", "dir", "folder"}));
  EXPECT_EQ(ReadAccountTexts(path, "bob"), ReadAccountTexts(path, "bob"));
  // An element that is absent reads as an unset optional, not as an empty string.
  EXPECT_FALSE(ReadAccountTexts(path, "bob")->Value(AccountKey::kPermissions));
}

TEST(AccountTableTest, TheReadmeShowsTheTable) {
  // CORVANE_SOURCE_DIR comes from the build. The README must contain the generated table verbatim,
  // so changing the key table means updating README.md.
  std::ifstream readme(std::string(CORVANE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  EXPECT_NE(text.str().find(AccountTableMarkdown()), std::string::npos)
      << "README.md should hold the users.xml table:\n"
      << AccountTableMarkdown();
}

}  // namespace
}  // namespace corvane
