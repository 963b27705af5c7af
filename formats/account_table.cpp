/*
 * Reads and checks an account's element texts row by row, as kAccountElements describes them, into
 * typed arrays indexed by AccountKey. Each reader throws an AccountError through Refuse whose
 * message begins with the element name. The constructor reads the anonymous flag first, because it
 * picks the permissions default. After every row is read, it checks that no dir shares a folder's
 * path and that an anonymous account is named "anonymous". FindAccountProblem turns the first
 * throw into a value. NormalRulePath gives dir and folder paths one form, and AccountTableMarkdown
 * renders the rows.
 */
#include "formats/account_table.h"

#include <algorithm>
#include <set>

#include "platform/decimal.h"

namespace corvane {
namespace {

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The message starts with the element name, e.g. "anonymous \"yes\" is not 0 or 1".
[[noreturn]] void Refuse(const AccountElement& row, const std::string& what) {
  throw AccountError(row.key, std::string(row.name) + " " + what);
}

// An absent flag reads as the row's absent text, so an absent anonymous element is "0".
bool ReadFlag(const AccountElement& row, const std::optional<std::string>& text) {
  const std::string value = text.value_or(std::string(row.absent));
  if (value != "0" && value != "1") Refuse(row, Quoted(value) + " is not 0 or 1");
  return value == "1";
}

// Absent and "0" both give std::nullopt, which means no limit. "1048576" for quotabytes gives
// 1048576. Text that ParseDecimal refuses for 0 to high is an error.
std::optional<std::uint64_t> ReadCount(const AccountElement& row,
                                       const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<long long> value = ParseDecimal(*text, {.low = 0, .high = row.high});
  if (!value) {
    Refuse(row, Quoted(*text) + " is not a number from 0 to " + std::to_string(row.high));
  }
  if (*value == 0) return std::nullopt;  // no limit
  return static_cast<std::uint64_t>(*value);
}

// The caller picks the default. For example, an anonymous account with no permissions element gets
// "list download", which is the list and download bits.
TPermissions ReadPermissions(const AccountElement& row, const std::optional<std::string>& text,
                             std::string_view absent) {
  const std::string value = text.value_or(std::string(absent));
  const std::optional<TPermissions> permissions = ParsePermissions(value);
  if (!permissions) Refuse(row, Quoted(value) + " holds a word that names no permission");
  return *permissions;
}

std::vector<AccountPathRule> ReadRules(const AccountElement& row,
                                       const std::vector<AccountPathTexts>& texts) {
  std::vector<AccountPathRule> rules;
  // Paths are compared after normalizing, so "/incoming" and "\incoming\" both become "/incoming"
  // and count as repeated.
  std::set<std::string> paths;
  for (const AccountPathTexts& text : texts) {
    AccountPathRule rule;
    const std::optional<std::string> path = NormalRulePath(text.path);
    if (!path) Refuse(row, "path " + Quoted(text.path) + " is not an absolute path");
    rule.path = *path;
    if (!paths.insert(rule.path).second) Refuse(row, "path " + Quoted(text.path) + " is repeated");
    if (row.has_source) {
      // A folder at "/" would replace the home itself, so it is refused.
      if (rule.path == "/") Refuse(row, "path \"/\" is the home itself");
      // The source is checked for being absolute but is kept as written, with no normalizing.
      if (text.source.empty() || text.source.front() != '/' ||
          text.source.find('\0') != std::string::npos) {
        Refuse(row, "source " + Quoted(text.source) + " is not an absolute path");
      }
      rule.source = text.source;
    }
    // An absent permissions child is "", which parses to the empty set, so the rule grants
    // nothing.
    const std::optional<TPermissions> permissions = ParsePermissions(text.permissions);
    if (!permissions) {
      Refuse(row,
             "permissions " + Quoted(text.permissions) + " hold a word that names no permission");
    }
    rule.permissions = *permissions;
    rules.push_back(std::move(rule));
  }
  return rules;
}

// An absent element gives an empty list. A parse error keeps the parser's message after the quoted
// text.
TIpNetworkList ReadAddresses(const AccountElement& row, const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return TIpNetworkList::Parse(*text);
  } catch (const std::runtime_error& error) {
    Refuse(row, Quoted(*text) + ": " + error.what());
  }
}

// Needs exactly ten characters with '-' at positions 4 and 7, a year from 1970 on, and a real
// calendar day. "2024-02-29" passes, but "2023-02-30" fails year_month_day::ok().
std::optional<std::chrono::sys_days> ReadDate(const AccountElement& row,
                                              const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string& value = *text;
  const auto digits = [&](std::size_t from, std::size_t count) {
    return ParseDecimal(std::string_view(value).substr(from, count), {});
  };
  if (value.size() == 10 && value[4] == '-' && value[7] == '-') {
    const std::optional<long long> year = digits(0, 4);
    const std::optional<long long> month = digits(5, 2);
    const std::optional<long long> day = digits(8, 2);
    if (year && month && day && *year >= 1970) {
      const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                             std::chrono::month(static_cast<unsigned>(*month)),
                                             std::chrono::day(static_cast<unsigned>(*day))};
      if (date.ok()) return std::chrono::sys_days(date);
    }
  }
  Refuse(row, Quoted(value) + " is not a date YYYY-MM-DD");
}

}  // namespace

// Backslashes become slashes and empty components are dropped. "\a\\b\" gives "/a/b", "//" gives
// "/", and "/a/../b" gives std::nullopt.
std::optional<std::string> NormalRulePath(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string normal;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view component = std::string_view(text).substr(start, end - start);
    if (component == "." || component == "..") return std::nullopt;
    if (!component.empty()) {
      normal += '/';
      normal += component;
    }
    // After the last component, end equals the size, so start goes past it and the loop ends.
    start = end + 1;
  }
  return normal.empty() ? "/" : normal;
}

AccountSettings::AccountSettings() : AccountSettings(AccountTexts{}) {}

AccountSettings::AccountSettings(const AccountTexts& texts) {
  // The anonymous flag first: it decides the defaults of the others.
  const AccountElement& anonymous_row = Row(AccountKey::kAnonymous);
  const bool anonymous = ReadFlag(anonymous_row, texts.Value(AccountKey::kAnonymous));
  // The anonymous row is read again in table order, with the same result.
  for (const AccountElement& row : kAccountElements) Read(row, texts, anonymous);
  // A path is a dir or a folder, never both: the two would give it two sets of permissions.
  for (const AccountPathRule& folder : Rules<AccountKey::kFolders>()) {
    for (const AccountPathRule& dir : Rules<AccountKey::kDirs>()) {
      if (dir.path == folder.path) {
        Refuse(Row(AccountKey::kDirs), "path " + Quoted(dir.path) + " is a folder's path");
      }
    }
  }
  // An absent username compares unequal too, so it is refused.
  if (anonymous && texts.Value(AccountKey::kUserName) != "anonymous") {
    Refuse(anonymous_row, "is 1, but the username is not \"anonymous\"");
  }
}

void AccountSettings::Read(const AccountElement& row, const AccountTexts& texts, bool anonymous) {
  const std::size_t index = Index(row.key);
  const std::optional<std::string>& text = texts.values[index];
  switch (row.kind) {
    // Written elements are not stored here: the account reads them elsewhere.
    case AccountKind::kWritten:
      break;
    case AccountKind::kText:
      texts_[index] = text;
      break;
    case AccountKind::kFlag:
      flags_[index] = ReadFlag(row, text);
      break;
    case AccountKind::kCount:
      counts_[index] = ReadCount(row, text);
      break;
    case AccountKind::kPermissions:
      permissions_[index] =
          ReadPermissions(row, text, anonymous ? row.anonymous_absent : row.absent);
      break;
    case AccountKind::kPathRules:
      rules_[index] = ReadRules(row, texts.rules[index]);
      break;
    case AccountKind::kAddressList:
      addresses_[index] = ReadAddresses(row, text);
      break;
    case AccountKind::kDate:
      dates_[index] = ReadDate(row, text);
      break;
  }
}

// The settings are built only for their checks and then discarded. Only AccountError is caught,
// and address parse errors already arrive as AccountError.
std::optional<AccountError> FindAccountProblem(const AccountTexts& texts) {
  try {
    const AccountSettings settings(texts);
  } catch (const AccountError& error) {
    return error;
  }
  return std::nullopt;
}

// Each row's name is put in backticks. Its meaning and when_absent texts are inserted as they are
// written in the table.
std::string AccountTableMarkdown() {
  std::string table = "| Element | Meaning | When absent |\n|---|---|---|\n";
  for (const AccountElement& row : kAccountElements) {
    table += "| `" + std::string(row.name) + "` | " + std::string(row.meaning) + " | " +
             std::string(row.when_absent) + " |\n";
  }
  return table;
}

}  // namespace corvane
