/*
 * Reads and rewrites the XML account file, where accounts are the root's children and are matched
 * by their "username" text. Writers load the file, or start an empty "users" document when it is
 * missing. They change every account of the given name and save the whole document back. Readers
 * treat a missing file as having no accounts. The service load takes only enabled accounts and
 * hands each one to enter. An account whose row texts fail goes to refuse, and the rest of the
 * load goes on.
 */
#include "formats/user_accounts.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "formats/xml_document.h"

namespace corvane {
namespace {

// Only a file that is really not there counts as missing; any other trouble is left to the load,
// which reports it.
bool FileExists(const std::string& path) {
  struct stat info {};
  // Example: a missing file gives ENOENT and false; a permission error gives EACCES and true, so
  // the later Load meets the error and reports it.
  return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The writers' frame: the existing document, or a new one with an empty "users" root.
XmlDocument LoadOrStart(const std::string& path) {
  // Load's failures propagate. A new document reaches the disk only when the caller saves it.
  if (FileExists(path)) return XmlDocument::Load(path);
  XmlDocument document = XmlDocument::Create();
  document.AddDocumentElement("users");
  return document;
}

bool IsAccountOf(const XmlElement& account, const std::string& name) {
  // This compares an optional text with a string, so an account with no username text never
  // matches, even when name is empty.
  return account.ChildValue("username") == name;
}

std::string ValueOr(const XmlElement& account, const char* element, const char* fallback) {
  return account.ChildValue(element).value_or(fallback);
}

// The texts of every row of the account; empty elements count as absent.
AccountTexts TextsOf(const XmlElement& account) {
  AccountTexts texts;
  for (const AccountElement& row : kAccountElements) {
    const std::string name(row.name);
    try {
      // Single-valued rows keep ChildValue's result as it is. Path-rule rows collect every child
      // of that name in document order, and any missing part becomes an empty string.
      if (row.kind != AccountKind::kPathRules) {
        texts.Value(row.key) = account.ChildValue(name);
        continue;
      }
      for (const XmlElement& child : account.Children()) {
        if (child.Name() != name) continue;
        texts.Rules(row.key).push_back({ValueOr(child, "path", ""), ValueOr(child, "source", ""),
                                        ValueOr(child, "permissions", "")});
      }
    } catch (const std::runtime_error& error) {
      // An element where a text belongs refuses the account, not the whole file.
      throw AccountError(row.key, name + ": " + error.what());
    }
  }
  return texts;
}

std::string RequiredValue(const XmlElement& account, const std::string& path, std::size_t position,
                          const char* element) {
  std::optional<std::string> value = account.ChildValue(element);
  if (value) return *value;
  // position is zero-based, so the root's first child is reported as account 1, giving e.g.
  // "Enabled account 3 (ann) in users.xml has no homedir text".
  std::string which = "Enabled account " + std::to_string(position + 1);
  if (std::optional<std::string> name = account.ChildValue("username")) {
    which += " (" + *name + ")";
  }
  throw std::runtime_error(which + " in " + path + " has no " + element + " text");
}

// Gives the account the texts of every row beyond the written ones (see UpdateAccountTexts).
void SetTexts(XmlElement& account, const AccountTexts& texts) {
  for (const AccountElement& row : kAccountElements) {
    // AddAccount and SetEdited set the written rows, so they are skipped here.
    if (row.kind == AccountKind::kWritten) continue;
    const std::string element(row.name);
    if (row.kind != AccountKind::kPathRules) {
      // An absent or empty text removes the element instead of writing an empty one, which agrees
      // with TextsOf reading empty elements as absent.
      if (const std::optional<std::string>& text = texts.Value(row.key); text && !text->empty()) {
        account.SetChildValue(element, *text);
      } else {
        account.DeleteChildrenNamed({element});
      }
      continue;
    }
    // All old rules are deleted first, so the new list replaces them and an empty list leaves
    // none; the source element is written only for rows that have one.
    account.DeleteChildrenNamed({element});
    for (const AccountPathTexts& rule : texts.Rules(row.key)) {
      XmlElement child = account.AddChild(element);
      child.AddChild("path").SetText(rule.path);
      if (row.has_source) child.AddChild("source").SetText(rule.source);
      child.AddChild("permissions").SetText(rule.permissions);
    }
  }
}

// The written elements an update sets.
void SetEdited(XmlElement& account, const std::string& homedir, const std::string& status,
               const std::string& bandwidth) {
  // The username and password stay as they are; only these three are rewritten.
  account.SetChildValue("homedir", homedir);
  account.SetChildValue("status", status);
  account.SetChildValue("bandwidth", bandwidth);
}

// Appends a "user" with username, password, homedir, status and bandwidth.
XmlElement AddAccount(XmlDocument& document, const std::string& name, const std::string& password,
                      const std::string& homedir, const std::string& status,
                      const std::string& bandwidth) {
  // The account is appended at the end of the root without looking for an existing account of that
  // name, so names can repeat.
  XmlElement user = document.DocumentElement().AddChild("user");
  user.AddChild("username").SetText(name);
  user.AddChild("password").SetText(password);
  user.AddChild("homedir").SetText(homedir);
  user.AddChild("status").SetText(status);
  user.AddChild("bandwidth").SetText(bandwidth);
  return user;
}

// Applies change to every account of that name and saves the document.
template <typename Change>
void ChangeAccounts(const std::string& path, const std::string& name, Change change) {
  // For a missing file the loop finds nothing, and the save writes an empty "users" document.
  XmlDocument document = LoadOrStart(path);
  for (XmlElement account : document.DocumentElement().Children()) {
    if (IsAccountOf(account, name)) change(account);
  }
  document.Save(path);
}

}  // namespace

void CreateAccount(const std::string& path, const std::string& name, const std::string& password,
                   const std::string& homedir, const std::string& status,
                   const std::string& bandwidth) {
  XmlDocument document = LoadOrStart(path);
  AddAccount(document, name, password, homedir, status, bandwidth);
  document.Save(path);
}

void UpdateAccount(const std::string& path, const std::string& name, const std::string& homedir,
                   const std::string& status, const std::string& bandwidth) {
  ChangeAccounts(path, name,
                 [&](XmlElement& account) { SetEdited(account, homedir, status, bandwidth); });
}

void CreateAccount(const std::string& path, const std::string& name, const std::string& password,
                   const std::string& homedir, const std::string& status,
                   const std::string& bandwidth, const AccountTexts& texts) {
  XmlDocument document = LoadOrStart(path);
  // SetTexts runs after the written elements exist, so the row elements follow them inside the new
  // user.
  XmlElement user = AddAccount(document, name, password, homedir, status, bandwidth);
  SetTexts(user, texts);
  document.Save(path);
}

void UpdateAccount(const std::string& path, const std::string& name, const std::string& homedir,
                   const std::string& status, const std::string& bandwidth,
                   const AccountTexts& texts) {
  ChangeAccounts(path, name, [&](XmlElement& account) {
    SetEdited(account, homedir, status, bandwidth);
    SetTexts(account, texts);
  });
}

void SetAccountStatus(const std::string& path, const std::string& name, const std::string& status) {
  // Only the status element changes; every other text of the account stays.
  ChangeAccounts(path, name, [&](XmlElement& account) { account.SetChildValue("status", status); });
}

void DeleteAccount(const std::string& path, const std::string& name) {
  XmlDocument document = LoadOrStart(path);
  XmlElement root = document.DocumentElement();
  // Positions shift down by one with each removal; counting them keeps every account in view.
  std::size_t removed = 0;
  // The children are copied out first, so the loop walks the original list while the live list
  // shrinks.
  std::vector<XmlElement> accounts = root.Children();
  for (std::size_t position = 0; position < accounts.size(); ++position) {
    if (!IsAccountOf(accounts[position], name)) continue;
    // Example: with matches at 1 and 3, the first removal deletes live position 1; old position 3
    // has then become 2, which is 3 - 1.
    root.DeleteChild(position - removed);
    ++removed;
  }
  document.Save(path);
}

std::vector<AccountSummary> ListAccounts(const std::string& path) {
  std::vector<AccountSummary> accounts;
  if (!FileExists(path)) return accounts;
  XmlDocument document = XmlDocument::Load(path);
  for (const XmlElement& account : document.DocumentElement().Children()) {
    // A missing status or bandwidth reads as "0", and a missing username or homedir as empty;
    // every child of the root is listed, whatever its name.
    accounts.push_back({ValueOr(account, "username", ""), ValueOr(account, "homedir", ""),
                        ValueOr(account, "status", "0"), ValueOr(account, "bandwidth", "0")});
  }
  return accounts;
}

bool LoadEnabledAccounts(const std::string& path,
                         const std::function<void(const EnabledAccount&)>& enter,
                         const std::function<void(const RefusedAccount&)>& refuse) {
  // false tells the caller that the file is missing; true can still mean that no account was
  // entered.
  if (!FileExists(path)) return false;
  XmlDocument document = XmlDocument::Load(path);
  std::vector<XmlElement> accounts = document.DocumentElement().Children();
  for (std::size_t position = 0; position < accounts.size(); ++position) {
    const XmlElement& account = accounts[position];
    // Only an exact status text of "1" enables an account; a missing status skips it.
    if (account.ChildValue("status") != "1") continue;
    EnabledAccount entry;
    // A missing username, homedir or non-anonymous password throws runtime_error out of the whole
    // load, unlike a row problem, which refuses only this account.
    entry.name = RequiredValue(account, path, position, "username");
    // The anonymous account needs no password: any text is taken.
    const bool anonymous = account.ChildValue("anonymous") == "1";
    entry.password = anonymous ? ValueOr(account, "password", "")
                               : RequiredValue(account, path, position, "password");
    entry.homedir = RequiredValue(account, path, position, "homedir");
    entry.bandwidth = ValueOr(account, "bandwidth", "0");
    try {
      entry.settings = AccountSettings(TextsOf(account));
    } catch (const AccountError& error) {
      // When refuse is empty the error is dropped; either way the next account is read.
      if (refuse) refuse({entry.name, error});
      continue;
    }
    enter(entry);
  }
  return true;
}

std::optional<AccountTexts> ReadAccountTexts(const std::string& path, const std::string& name) {
  if (!FileExists(path)) return std::nullopt;
  std::optional<AccountTexts> found;
  for (const XmlElement& account : XmlDocument::Load(path).DocumentElement().Children()) {
    // Later matches overwrite found, so the last account with the name wins. An AccountError from
    // a row goes on to the caller.
    if (IsAccountOf(account, name)) found = TextsOf(account);
  }
  return found;
}

void UpdateAccountTexts(const std::string& path, const std::string& name,
                        const AccountTexts& texts) {
  // Each matching account changes only its non-written rows.
  ChangeAccounts(path, name, [&](XmlElement& account) { SetTexts(account, texts); });
}

}  // namespace corvane
