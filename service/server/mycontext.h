#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "service/accounts/account_access.h"
#include "service/accounts/session_count.h"
#include "service/ftp/ftp_context.h"

namespace corvane {

// The program's connection context: the engine's context plus the user's own bandwidth, the
// identity its file operations run as, and what a users.xml login brings along.
class TMyContext : public TFtpContext {
 public:
  // Units of 1024 bytes per second; 0 or less means the user has no limit of its own.
  std::int32_t Bandwidth = 0;
  // Set at login: the machine account's identity, or the runas account's for users.xml
  // accounts; std::nullopt acts as the service itself.
  std::optional<FileIdentity> Identity;
  // The identity of the session's thread itself (the service's), learnt at its first switch to
  // Identity, so later switches need not ask the kernel for it.
  std::optional<FileIdentity> ThreadIdentity;
  // The rules of a users.xml account as they were at login; null: every permission, the home
  // alone, no quota (machine accounts, as written).
  std::shared_ptr<const TAccountAccess> Access;
  // An anonymous login: the identity the client stated as its password.
  std::optional<std::string> AnonymousIdentity;
  // The session's place in its account's count of sessions (maxsessions).
  std::optional<TSessionCount::Slot> SessionSlot;

  // A new login or REIN: what the last login brought goes.
  void EndAccountSession() {
    Access.reset();
    AnonymousIdentity.reset();
    SessionSlot.reset();
  }
  void Reinitialize() override {
    TFtpContext::Reinitialize();
    EndAccountSession();
  }
  void LogOut() override {
    TFtpContext::LogOut();
    EndAccountSession();
  }
};

}  // namespace corvane
