// Accounts of the machine's user database, with their groups.
#include "platform/system_account.h"

#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(SystemAccountTest, FindsAccountsWithTheirGroups) {
  const std::optional<SystemAccount> root = FindSystemAccount("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->identity.uid, 0u);
  EXPECT_EQ(root->identity.gid, 0u);
  EXPECT_FALSE(root->home.empty());
  // The primary group is among the groups, which are sorted and unique.
  EXPECT_NE(std::find(root->identity.groups.begin(), root->identity.groups.end(), 0u),
            root->identity.groups.end());
  EXPECT_TRUE(std::is_sorted(root->identity.groups.begin(), root->identity.groups.end()));
  EXPECT_EQ(std::adjacent_find(root->identity.groups.begin(), root->identity.groups.end()),
            root->identity.groups.end());

  for (const std::string& name : {"corvane-no-such-account"s, ""s, "root\0x"s}) {
    EXPECT_EQ(FindSystemAccount(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace corvane
