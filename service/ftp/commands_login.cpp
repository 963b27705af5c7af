// USER, PASS, REIN and QUIT.
#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"

namespace corvane {
namespace {

// SECURITY: where the server requires TLS for logins, no name or password is taken in clear
// text; true when the command was refused for it (530, nothing changes). An anonymous login has
// no secret to protect, so it needs no TLS.
bool RefusedWithoutTls(TCommand& command, const std::string& user) {
  const TFtpEngine& engine = command.Engine();
  if (engine.RequireTls() == TTlsRequirement::None || command.Session().Protected()) return false;
  if (engine.OnAnonymousUser && engine.OnAnonymousUser(command.Context(), user)) return false;
  command.Reply.SetReply(530, "Not logged in: TLS required, use AUTH TLS first.");
  return true;
}

}  // namespace

void CmdUser(TCommand& command) {
  if (RefusedWithoutTls(command, command.UnparsedParams())) return;
  TFtpContext& context = command.Context();
  context.Authenticated = false;  // a USER after login logs the user out
  context.UserType = TUserType::utNormalUser;
  if (command.UnparsedParams().empty()) {
    command.Reply.SetReply(332, "Need account for login.");
    return;
  }
  context.Username = command.UnparsedParams();
  const TFtpEngine& engine = command.Engine();
  const std::optional<TCertificateFacts>& certificate = command.Session().ClientCertificate();
  if (certificate && engine.OnCertificateLogin &&
      engine.OnCertificateLogin(context, context.Username, *certificate)) {
    context.Authenticated = true;
    context.PasswordAttempts = 0;
    command.Reply.SetReply(232, "User logged in, authorized by security data exchange.");
    return;
  }
  command.Reply.SetReply(331, "User name okay, need password.");
}

void CmdPass(TCommand& command) {
  TFtpContext& context = command.Context();
  if (RefusedWithoutTls(command, context.Username)) return;
  if (context.UserType == TUserType::utNone) {
    command.Reply.SetReply(503, "Login with USER first.");
    return;
  }
  context.Authenticated = false;
  const TFtpEngine& engine = command.Engine();
  const bool accepted =
      engine.OnUserLogin && engine.OnUserLogin(context, context.Username, command.UnparsedParams());
  if (accepted) {
    context.Password = command.UnparsedParams();
    context.Authenticated = true;
    context.PasswordAttempts = 0;
    command.Reply.SetReply(230, "User logged in, proceed.");
    return;
  }
  context.Password.clear();
  ++context.PasswordAttempts;
  const unsigned limit = context.Security.PasswordAttempts;
  if (limit > 0 && context.PasswordAttempts >= limit) {
    command.Reply.SetReply(421, "Service not available, closing control connection.");
    command.Disconnect = true;
    return;
  }
  command.Reply.SetReply(530, "Not logged in.");
}

void CmdRein(TCommand& command) {
  TFtpContext& context = command.Context();
  context.Reinitialize();
  command.Engine().ResetEncoding(context);
  // An explicit session's reply goes out in plain text, without a shutdown exchange.
  command.Session().ResetTls();
  command.Reply.SetReply(220, "Service ready for new user.");
}

// The table entry carries the disconnect flag: the connection closes after this reply.
void CmdQuit(TCommand& command) {
  command.Reply.SetReply(221, "Goodbye.");
}

}  // namespace corvane
