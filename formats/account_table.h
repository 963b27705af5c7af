#pragma once

// The one model of an account of users.xml, shared by the service and the desktop.
//
// Every element of an account is one row of CORVANE_ACCOUNT_ELEMENTS below: its key, element
// name, kind (how its text is read and checked), the value in force when it is absent, what the
// README says of it, the desktop's Save message for a text that cannot be read, and where the
// desktop shows it. The row makes the key of AccountKey and the entry of kAccountElements. The
// README's table of users.xml is AccountTableMarkdown() (a test holds the two together). To add
// an element:
//   1. add its row (the desktop writes the elements in table order after the written ones);
//   2. read it where the service uses it: `account.settings.Text<AccountKey::kX>()` and the like.
// When an element is absent, the account must behave exactly as it does without it: choose
// `absent` so.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/account_permissions.h"
#include "platform/ip_address.h"

namespace corvane {

// How an element's text is read.
enum class AccountKind {
  kWritten,      // username, password, homedir, status and bandwidth, read as they always were
  kText,         // any text
  kFlag,         // "0" or "1"
  kCount,        // a decimal number from 0 to the row's `high`; 0 means no limit
  kPermissions,  // permission words (formats/account_permissions.h)
  kPathRules,    // repeated, with child elements path and permissions (and source for a folder)
  kAddressList,  // IPv4 and IPv6 addresses and CIDR blocks, separated by commas or blanks
  kDate,         // a date YYYY-MM-DD
};

// clang-format off
#define CORVANE_ACCOUNT_ELEMENTS(ROW)                                                              \
  ROW(kUserName, .name = "username", .kind = kWritten,                                             \
      .meaning = "the name the client logs in with, compared exactly (letter case included)",     \
      .when_absent = "an enabled account stops the load")                                         \
  ROW(kPassword, .name = "password", .kind = kWritten,                                             \
      .meaning = "the password, or a crypt(3) hash of it (see below); an anonymous account's is "  \
                 "not read",                                                                       \
      .when_absent = "an enabled account stops the load, unless it is anonymous")                 \
  ROW(kHomeDir, .name = "homedir", .kind = kWritten,                                               \
      .meaning = "the root of the user's file tree: paths and symbolic links cannot lead "        \
                 "outside it",                                                                     \
      .when_absent = "an enabled account stops the load")                                         \
  ROW(kStatus, .name = "status", .kind = kWritten,                                                 \
      .meaning = "`1`: the account can log in; any other text: it cannot",                        \
      .when_absent = "disabled")                                                                   \
  ROW(kBandwidth, .name = "bandwidth", .kind = kWritten,                                           \
      .meaning = "the user's own limit in KiB/s; 0: the server-wide `bandwidth` applies",         \
      .when_absent = "`0`")                                                                        \
  ROW(kPermissions, .name = "permissions", .kind = kPermissions, .absent = "all",                  \
      .anonymous_absent = "list download",                                                         \
      .meaning = "what the account may do, in words separated by blanks: `list` `download` "      \
                 "`upload` `overwrite` `append` `delete` `rename` `mkdir` `rmdir` `settime`, "     \
                 "`all` or `none` (see *Permissions*)",                                                      \
      .when_absent = "`all`; `list download` for the anonymous account",                          \
      .invalid_message = "Invalid permissions")                                                    \
  ROW(kDirs, .name = "dir", .kind = kPathRules,                                                    \
      .meaning = "repeated; child elements `path` (a path as the client sees it, such as "        \
                 "`/incoming`) and `permissions`: the permissions of that directory and "         \
                 "everything below it (no `permissions`: `none`)",                                  \
      .when_absent = "—", .invalid_message = "Invalid directory")                                  \
  ROW(kFolders, .name = "folder", .kind = kPathRules, .has_source = true,                          \
      .meaning = "repeated; child elements `path` (such as `/shared`), `source` (a directory of " \
                 "the machine) and `permissions`: the source appears at that path, confined as "  \
                 "the home is (see *Shared folders*)",                                             \
      .when_absent = "—", .invalid_message = "Invalid folder")                                     \
  ROW(kQuotaBytes, .name = "quotabytes", .kind = kCount, .high = INT64_MAX,                        \
      .meaning = "most bytes the home may hold; 0: no limit (see *Quotas*)",                      \
      .when_absent = "no quota", .invalid_message = "Invalid quota in MiB",                        \
      .object_name = "QuotaBytes_txt", .label = "Disk quota", .unit = "MiB (empty or 0: none)",    \
      .scale = 1048576)                                                                            \
  ROW(kQuotaFiles, .name = "quotafiles", .kind = kCount, .high = INT64_MAX,                        \
      .meaning = "most files the home may hold; 0: no limit",                                     \
      .when_absent = "no quota", .invalid_message = "Invalid quota in files",                      \
      .object_name = "QuotaFiles_txt", .label = "File quota", .unit = "files (empty or 0: none)")                  \
  ROW(kMaxSessions, .name = "maxsessions", .kind = kCount, .high = INT32_MAX,                      \
      .meaning = "most sessions of this account at once, on each node; 0: no limit",              \
      .when_absent = "no limit", .invalid_message = "Invalid maximum sessions",                    \
      .object_name = "MaxSessions_txt", .label = "Sessions at once", .unit = "at most (empty or "  \
      "0: no limit)")                                                                                    \
  ROW(kAllowFrom, .name = "allowfrom", .kind = kAddressList,                                       \
      .meaning = "the addresses and CIDR blocks, IPv4 and IPv6, separated by commas or blanks, "  \
                 "from which the account may log in (the client's own address, behind a load "    \
                 "balancer too)",                                                                  \
      .when_absent = "any address", .invalid_message = "Invalid allowed addresses",                \
      .object_name = "AllowFrom_txt", .label = "Log in only from",                                 \
      .placeholder = "any address, e.g. 192.0.2.0/24, 2001:db8::/32")                                 \
  ROW(kExpires, .name = "expires", .kind = kDate,                                                  \
      .meaning = "a date `YYYY-MM-DD` (UTC): from the day after it, the account cannot log in",   \
      .when_absent = "never", .invalid_message = "Invalid expiry date")                            \
  ROW(kAnonymous, .name = "anonymous", .kind = kFlag, .absent = "0",                               \
      .meaning = "`1`: the account of anonymous logins (see *Anonymous access*); its "            \
                 "`username` must be `anonymous`",                                                 \
      .when_absent = "not anonymous", .invalid_message = "Invalid anonymous setting")
// clang-format on

#define CORVANE_ACCOUNT_KEY(key, ...) key,
enum class AccountKey : std::size_t { CORVANE_ACCOUNT_ELEMENTS(CORVANE_ACCOUNT_KEY) kCount };
#undef CORVANE_ACCOUNT_KEY
inline constexpr std::size_t kAccountKeyCount = static_cast<std::size_t>(AccountKey::kCount);

struct AccountElement {
  AccountKey key = AccountKey::kCount;
  std::string_view name = {};
  AccountKind kind = AccountKind::kText;
  // The largest value of a kCount.
  std::int64_t high = 0;
  // The text in force when the element is absent (or empty), and for the anonymous account.
  std::string_view absent = {};
  std::string_view anonymous_absent = {};
  // A kPathRules element with a `source` child.
  bool has_source = false;
  // The README's table: what the element means and what holds without it.
  std::string_view meaning = {};
  std::string_view when_absent = {};
  // The desktop's Save message for a text the service could not read.
  std::string_view invalid_message = {};
  // A plain field of the desktop's editor (kCount and kAddressList): its object name, the label
  // before it, the unit after it, and how many bytes one unit of the field is (1: as written).
  std::string_view object_name = {};
  std::string_view label = {};
  std::string_view unit = {};
  std::string_view placeholder = {};
  std::int64_t scale = 1;
};

namespace account_table {
using enum AccountKind;
#define CORVANE_ACCOUNT_ROW(key_name, ...) AccountElement{.key = AccountKey::key_name, __VA_ARGS__},
inline constexpr std::array kRows{CORVANE_ACCOUNT_ELEMENTS(CORVANE_ACCOUNT_ROW)};
#undef CORVANE_ACCOUNT_ROW
}  // namespace account_table
#undef CORVANE_ACCOUNT_ELEMENTS

// The rows in AccountKey order.
inline constexpr const std::array<AccountElement, kAccountKeyCount>& kAccountElements =
    account_table::kRows;

constexpr const AccountElement& DescribeAccount(AccountKey key) {
  return kAccountElements[static_cast<std::size_t>(key)];
}

// One dir or folder element as written: "" for a child that is absent.
struct AccountPathTexts {
  std::string path;
  std::string source;  // folders only
  std::string permissions;

  bool operator==(const AccountPathTexts&) const = default;
};

// The texts of one account as they stand in users.xml: an element that is absent, or empty, has
// no text; the children of each repeated element in document order.
struct AccountTexts {
  std::array<std::optional<std::string>, kAccountKeyCount> values;
  std::array<std::vector<AccountPathTexts>, kAccountKeyCount> rules;

  const std::optional<std::string>& Value(AccountKey key) const {
    return values[static_cast<std::size_t>(key)];
  }
  std::optional<std::string>& Value(AccountKey key) {
    return values[static_cast<std::size_t>(key)];
  }
  const std::vector<AccountPathTexts>& Rules(AccountKey key) const {
    return rules[static_cast<std::size_t>(key)];
  }
  std::vector<AccountPathTexts>& Rules(AccountKey key) {
    return rules[static_cast<std::size_t>(key)];
  }
  bool operator==(const AccountTexts&) const = default;
};

// A text of an account that cannot be read: the element and what is wrong, in a sentence part
// ("quotabytes \"-5\" is not a number from 0 to ...").
class AccountError : public std::runtime_error {
 public:
  AccountError(AccountKey key, const std::string& text) : std::runtime_error(text), key_(key) {}
  AccountKey Key() const { return key_; }

 private:
  AccountKey key_;
};

// One dir or folder, read: its path as the client names it, in normal form ("/a/b": absolute,
// no "." or ".." components, no empty ones, no final "/"; "/" for the root), its source
// directory (folders; "" for a dir) and its permissions.
struct AccountPathRule {
  std::string path;
  std::string source;
  TPermissions permissions = kNoPermissions;

  bool operator==(const AccountPathRule&) const = default;
};

// The elements of one account beyond the written ones, read and checked as their rows say. A
// value that is absent is the row's `absent` default.
class AccountSettings {
 public:
  // Every element absent: the account behaves exactly as written.
  AccountSettings();
  // Reads the texts, each row in table order. Throws AccountError for the first that cannot
  // be read, and for an anonymous account whose username is not "anonymous".
  explicit AccountSettings(const AccountTexts& texts);

  template <AccountKey key>
  bool Flag() const {
    static_assert(Row(key).kind == AccountKind::kFlag);
    return flags_[Index(key)];
  }
  // A kCount limit; std::nullopt when there is none (absent, or 0).
  template <AccountKey key>
  std::optional<std::uint64_t> Limit() const {
    static_assert(Row(key).kind == AccountKind::kCount);
    return counts_[Index(key)];
  }
  template <AccountKey key>
  TPermissions Permissions() const {
    static_assert(Row(key).kind == AccountKind::kPermissions);
    return permissions_[Index(key)];
  }
  template <AccountKey key>
  const std::vector<AccountPathRule>& Rules() const {
    static_assert(Row(key).kind == AccountKind::kPathRules);
    return rules_[Index(key)];
  }
  template <AccountKey key>
  const TIpNetworkList& Addresses() const {
    static_assert(Row(key).kind == AccountKind::kAddressList);
    return addresses_[Index(key)];
  }
  template <AccountKey key>
  std::optional<std::chrono::sys_days> Date() const {
    static_assert(Row(key).kind == AccountKind::kDate);
    return dates_[Index(key)];
  }
  template <AccountKey key>
  const std::optional<std::string>& Text() const {
    static_assert(Row(key).kind == AccountKind::kText);
    return texts_[Index(key)];
  }

 private:
  static constexpr std::size_t Index(AccountKey key) { return static_cast<std::size_t>(key); }
  static constexpr const AccountElement& Row(AccountKey key) { return DescribeAccount(key); }
  void Read(const AccountElement& row, const AccountTexts& texts, bool anonymous);

  std::array<bool, kAccountKeyCount> flags_{};
  std::array<std::optional<std::uint64_t>, kAccountKeyCount> counts_{};
  std::array<TPermissions, kAccountKeyCount> permissions_{};
  std::array<std::vector<AccountPathRule>, kAccountKeyCount> rules_;
  std::array<TIpNetworkList, kAccountKeyCount> addresses_;
  std::array<std::optional<std::chrono::sys_days>, kAccountKeyCount> dates_{};
  std::array<std::optional<std::string>, kAccountKeyCount> texts_;
};

// The first text of the account that cannot be read (as AccountSettings would throw it), or
// std::nullopt: the desktop's check before it saves.
std::optional<AccountError> FindAccountProblem(const AccountTexts& texts);

// A virtual path in normal form (see AccountPathRule): "\" reads as "/"; std::nullopt for a path
// that is not absolute or holds "." or ".." components or a NUL byte.
std::optional<std::string> NormalRulePath(std::string_view path);

// The README's table of users.xml: a Markdown table with a row per element.
std::string AccountTableMarkdown();

}  // namespace corvane
