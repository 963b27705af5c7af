// The rules of one account: which permissions hold at a path, where folders lie, what may not
// move, and how many sessions an account has.
#include "service/accounts/account_access.h"

#include <gtest/gtest.h>

#include "service/accounts/session_count.h"

namespace corvane {
namespace {

AccountSettings Partner() {
  AccountTexts texts;
  texts.Value(AccountKey::kPermissions) = "list";
  texts.Rules(AccountKey::kDirs) = {{"/outgoing", "", "list download"},
                                    {"/incoming", "", "upload"},
                                    {"/incoming/checked", "", "list"},
                                    {"/shared/drop", "", "upload"}};
  texts.Rules(AccountKey::kFolders) = {{"/shared", "/srv/shared", "list download"},
                                       {"/a/b/deep", "/srv/deep", "all"}};
  texts.Value(AccountKey::kQuotaFiles) = "10";
  return AccountSettings(texts);
}

TEST(AccountAccessTest, NormalPathsAndContainment) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"/", "/"},        {"", "/"},          {"/a/./b/", "/a/b"},          {"//a//b", "/a/b"},
      {"/a/../b", "/b"}, {"/../../x", "/x"}, {"/.ftpquota", "/.ftpquota"}, {"/a/..b", "/a/..b"}};
  for (const auto& c : cases) EXPECT_EQ(NormalVirtualPath(c.path), c.normal) << c.path;
  EXPECT_TRUE(IsWithin("/in", "/in"));
  EXPECT_TRUE(IsWithin("/in/x", "/in"));
  EXPECT_TRUE(IsWithin("/anything", "/"));
  EXPECT_FALSE(IsWithin("/inbox", "/in"));
  EXPECT_FALSE(IsWithin("/i", "/in"));
}

TEST(AccountAccessTest, TheLongestRulePathDecides) {
  const TAccountAccess access(Partner());
  const struct {
    const char* path;
    TPermissions permissions;
  } cases[] = {
      {"/", kPermitList},
      {"/readme.txt", kPermitList},
      {"/outgoing", kPermitList | kPermitDownload},
      {"/outgoing/sub/file", kPermitList | kPermitDownload},
      {"/outgoingx", kPermitList},
      {"/incoming/new.txt", kPermitUpload},
      {"/incoming/checked/ok.txt", kPermitList},
      {"/shared/common.txt", kPermitList | kPermitDownload},
      {"/shared/drop/mine", kPermitUpload},  // a dir inside a folder
      {"/a/b/deep/x", kAllPermissions},
      {"/a/b", kPermitList},
  };
  for (const auto& c : cases) EXPECT_EQ(access.PermissionsAt(c.path), c.permissions) << c.path;
  // Without rules: every permission everywhere, as written.
  EXPECT_EQ(TAccountAccess().PermissionsAt("/any/where"), kAllPermissions);
}

TEST(AccountAccessTest, FoldersAndWhatMayNotMove) {
  const TAccountAccess access(Partner());
  EXPECT_EQ(access.FolderOf("/shared"), access.FolderOf("/shared/x/y"));
  ASSERT_NE(access.FolderOf("/shared/x"), nullptr);
  EXPECT_EQ(access.FolderOf("/shared/x")->source, "/srv/shared");
  EXPECT_EQ(access.FolderOf("/sharedx"), nullptr);
  EXPECT_EQ(access.FolderOf("/a/b"), nullptr);
  ASSERT_EQ(access.FoldersIn("/").size(), 1u);
  EXPECT_EQ(access.FoldersIn("/")[0]->path, "/shared");
  ASSERT_EQ(access.FoldersIn("/a/b").size(), 1u);
  EXPECT_TRUE(access.FoldersIn("/a").empty());
  for (const char* anchor : {"/outgoing", "/incoming", "/shared", "/a", "/a/b", "/a/b/deep",
                             "/incoming/checked", "/shared/drop"})
    EXPECT_TRUE(access.Anchors(anchor)) << anchor;
  for (const char* free : {"/outgoing/report.txt", "/incoming/x", "/b", "/shared/x"})
    EXPECT_FALSE(access.Anchors(free)) << free;
  EXPECT_TRUE(access.HasQuota());
  EXPECT_EQ(access.QuotaFiles(), 10u);
  EXPECT_EQ(access.QuotaBytes(), std::nullopt);
}

TEST(SessionCountTest, SlotsCountUntilTheyEnd) {
  TSessionCount count;
  std::optional<TSessionCount::Slot> first = count.Take("ann", 2);
  std::optional<TSessionCount::Slot> second = count.Take("ann", 2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(count.Take("ann", 2));
  EXPECT_TRUE(count.Take("bob", 1));  // a slot not kept ends at once
  EXPECT_TRUE(count.Take("bob", 1));
  EXPECT_EQ(count.Sessions("ann"), 2u);
  TSessionCount::Slot moved = std::move(*first);
  first.reset();  // a moved-from slot counts for nothing
  EXPECT_EQ(count.Sessions("ann"), 2u);
  second.reset();
  EXPECT_EQ(count.Sessions("ann"), 1u);
  EXPECT_TRUE(count.Take("ann", std::nullopt));  // no limit
}

}  // namespace
}  // namespace corvane
