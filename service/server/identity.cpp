// The identity sessions act as on files: the runas account of users.xml sessions, and the
// session's identity that every file-system event takes (TFTPServer::AsSession).
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/beneath.h"
#include "platform/file_identity.h"
#include "platform/system_account.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"

namespace corvane {

namespace {

// The account anonymous sessions act as when there is no runas.
constexpr char kAnonymousAccount[] = "nobody";

}  // namespace

void TFTPServer::SetRunAs(const std::string& account) {
  if (account.empty()) {
    run_as_.reset();
    // SECURITY: anonymous sessions never act as the service itself: without runas they act as
    // nobody, and when that cannot be, anonymous logins are refused.
    anonymous_as_.reset();
    anonymous_problem_.clear();
    const std::optional<SystemAccount> nobody = FindSystemAccount(kAnonymousAccount);
    try {
      if (!nobody) throw std::runtime_error("the account does not exist");
      const FileIdentityGuard probe(nobody->identity);
      anonymous_as_ = nobody->identity;
    } catch (const std::runtime_error& error) {
      anonymous_problem_ =
          std::string("the service cannot act as ") + kAnonymousAccount + ": " + error.what();
    }
    return;
  }
  const std::optional<SystemAccount> found = FindSystemAccount(account);
  if (!found) throw std::runtime_error("The runas account \"" + account + "\" does not exist");
  // SECURITY: users.xml sessions never act as root through runas.
  if (found->identity.uid == 0) {
    throw std::runtime_error("The runas account \"" + account +
                             "\" is root (uid 0); name an unprivileged account");
  }
  try {
    const FileIdentityGuard probe(found->identity);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("The service cannot act as the runas account \"" + account +
                             "\": " + error.what());
  }
  run_as_ = found->identity;
  anonymous_as_ = run_as_;
  anonymous_problem_.clear();
}

bool TFTPServer::CanEnterHome(const FileIdentity& identity, const std::string& home) {
  try {
    const FileIdentityGuard as_account(identity);
    // Resolving the home's own "." needs the right to search it, as entering it does.
    return BeneathDirectory(home).Kind("/") == FileKind::Directory;
  } catch (const std::runtime_error&) {
    return false;
  }
}

const std::optional<FileIdentity>& TFTPServer::SessionIdentity(TFtpContext& context) {
  // The engine makes every context through ContextClass, so each is a TMyContext.
  return static_cast<TMyContext&>(context).Identity;
}

const FileIdentity* TFTPServer::ThreadIdentity(TFtpContext& context) {
  auto& session = static_cast<TMyContext&>(context);
  if (!session.Identity) return nullptr;
  // SECURITY: every guard restores the thread to this identity, so it must be the thread's own.
  // Every event of a session runs on its own thread, outside any switch (AsSession is never
  // entered inside a guard): what the thread is now, it is at every later event.
  if (!session.ThreadIdentity) session.ThreadIdentity = CurrentFileIdentity();
  return &*session.ThreadIdentity;
}

}  // namespace corvane

namespace corvane {

const TAccountAccess* TFTPServer::SessionAccess(const TFtpContext& context) {
  return static_cast<const TMyContext&>(context).Access.get();
}

}  // namespace corvane
