// The management port's command handlers: USERSSTATUS, USERSRELOAD and RULESRELOAD, each
// authorised by the password given as its first parameter.
#include <exception>
#include <string>

#include "formats/server_settings.h"
#include "platform/event_log.h"
#include "platform/password_hash.h"
#include "service/defence/login_defence.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/cmd_server.h"
#include "service/rules/rulesprocessor.h"
#include "service/server/ftpserver.h"

namespace corvane {
namespace {

// Who a refused management password names in the audit trail: no FTP account is involved.
constexpr const char* kManagementAuditUser = "(management port)";

// A management connection that sends nothing for this long is closed, unless logintimeout
// (seconds) gives another time.
constexpr int kManagementIdleLimitMs = 60000;

}  // namespace

int ManagementIdleLimitMs(const ServerSettings& settings) {
  const int login_timeout = settings.Number<ConfigKey::kLoginTimeout>().value_or(0);
  return login_timeout > 0 ? login_timeout * 1000 : kManagementIdleLimitMs;
}

bool TFTPServer::CheckManagementPassword(TCmdCommand& command) {
  if (command.Params().empty()) {
    command.SetReply(500, "Password required");
    return false;
  }
  // SECURITY: a constant-time compare; the time taken tells nothing of the password.
  if (!SecretsEqual(command.Params().front(),
                    Settings().TextOr<ConfigKey::kManagementPassword>())) {
    command.SetReply(201, "Authorization failed");
    Log("Unauthorized request received at management port");
    // The audit trail's form of a refused login, which the fail2ban filter reads: in a fleet
    // the management port is reached over the network, and guessed at like the FTP port.
    if (audit_ != nullptr) {
      audit_->Audit("Refused login from " + command.Peer() + " for user \"" + kManagementAuditUser +
                    "\"");
    }
    if (defence_) defence_->RefusedManagementPassword(management_->Stopping());
    return false;
  }
  return true;
}

void TFTPServer::OnUsersStatus(TCmdCommand& command) {
  if (!CheckManagementPassword(command)) return;
  // Counted under the engine's connection-list lock; connections not yet logged in count too.
  command.SetReply(200, std::to_string(engine_->ConnectionCount()));
}

void TFTPServer::OnUsersReload(TCmdCommand& command) {
  if (!CheckManagementPassword(command)) return;
  try {
    ReloadUsers();
    command.SetReply(200, "Done");
  } catch (const std::exception& error) {
    // The accounts read before the failure stay in the table.
    command.SetReply(500, error.what());
  }
}

void TFTPServer::OnRulesReload(TCmdCommand& command) {
  if (!CheckManagementPassword(command)) return;
  // A missing or unreadable rules file is no failure: the rule set is then empty.
  if (rules_) rules_->Load();
  command.SetReply(200, "Done");
}

}  // namespace corvane
