// PORT, EPRT, PASV, P@SW, SPSV and EPSV: preparing data connections.
#include "service/ftp/commands_data.h"

#include <strings.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/decimal.h"
#include "platform/ip_address.h"
#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"

namespace corvane {
namespace {

constexpr const char* kReservedPort =
    "PORT/EPRT Command disabled for reserved port range (1-1024).";
constexpr const char* kForeignAddress =
    "Data port can only be used by the same IP address used by the control connection.";
constexpr const char* kPortDisabled = "PORT/EPRT Command disabled.";

// A decimal integer with optional sign and surrounding blanks (spaces, tabs); nothing else. A
// number past the range of long long saturates at its end, so it stays a number out of every
// range checked here instead of reading as no number at all.
std::optional<long long> ParseDecimal(const std::string& text) {
  return corvane::ParseDecimal(
      text, {.sign = true, .leading = kBlanks, .trailing = kBlanks, .saturate = true});
}

std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(delimiter, begin);
    fields.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return fields;
    begin = end + 1;
  }
}

// A field of PORT: a decimal number 0..255, blanks around it allowed.
bool IsPortByte(const std::string& field) {
  const std::optional<long long> value = ParseDecimal(field);
  return value && *value >= 0 && *value <= 255 && field.find_first_of("+-") == std::string::npos;
}

const char* FamilyNumber(int family) {
  return family == AF_INET6 ? "(2)" : "(1)";
}

// A refused PORT or EPRT: transfers answer 425 until a data command succeeds; a channel
// prepared earlier stays. Most refusals also forget the port (keep_port false).
void Refuse(TCommand& command, int code, const std::string& text, bool keep_port = false) {
  TFtpContext& context = command.Context();
  if (!keep_port) context.DataPort = 0;
  context.FDataPortDenied = true;
  command.Reply.SetReply(code, text);
}

// Raises OnDataPortAfterBind for a data socket of the context.
std::function<void()> AfterBind(TCommand& command) {
  return [&engine = command.Engine(), &context = command.Context()] {
    if (engine.OnDataPortAfterBind) engine.OnDataPortAfterBind(context);
  };
}

// Replaces the data channel with an active one that connects to remote.
void PrepareActiveChannel(TCommand& command, const Endpoint& remote) {
  TFtpContext& context = command.Context();
  context.DataChannel.reset();
  // Active connections bind the node's own address at the data port.
  Endpoint local = command.Session().NodeEndpoint();
  local.port = command.Engine().DefaultDataPort;
  context.DataChannel = TDataChannel::Active(remote, std::move(local),
                                             command.Session().Socket().Stop(), AfterBind(command));
  context.DataPort = remote.port;
  context.FDataPortDenied = false;
  command.Reply.SetReply(200, Substitute("%s Command successful.", command.CommandWord()));
}

// PASV, P@SW and PORT carry IPv4 addresses only: on an IPv6 control connection the client is
// sent to the extended commands (RFC 2428).
bool RefusedOnIpv6(TCommand& command) {
  if (command.Context().Client().local.family != AF_INET6) return false;
  command.Reply.SetReply(522, Substitute("Network protocol not supported, use %s", "(2)"));
  return true;
}

bool RefusedAfterEpsvAll(TCommand& command) {
  if (!command.Context().FEPSVAll) return false;
  command.Reply.SetReply(501, Substitute("%s not allowed after EPSV ALL", command.CommandWord()));
  return true;
}

}  // namespace

std::optional<TPortArgument> ParsePortArgument(const std::string& text) {
  const std::vector<std::string> fields = Split(text, ',');
  // SECURITY: six numbers of one byte each, or nothing: a number is never wrapped into range.
  if (fields.size() != 6) return std::nullopt;
  for (const std::string& field : fields)
    if (!IsPortByte(field)) return std::nullopt;
  TPortArgument argument;
  argument.address = fields[0] + '.' + fields[1] + '.' + fields[2] + '.' + fields[3];
  argument.port =
      static_cast<std::uint16_t>(*ParseDecimal(fields[4]) * 256 + *ParseDecimal(fields[5]));
  return argument;
}

std::optional<TEprtArgument> ParseEprtArgument(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // <d>protocol<d>address<d>port<d> and nothing after the last delimiter.
  const std::vector<std::string> fields = Split(text.substr(1), text[0]);
  if (fields.size() != 4 || !fields[3].empty()) return std::nullopt;
  TEprtArgument argument;
  const std::optional<long long> protocol = ParseDecimal(fields[0]);
  if (protocol && *protocol >= -1 && *protocol <= 0x7fffffff)
    argument.protocol = static_cast<int>(*protocol);
  argument.address = fields[1];
  if (const std::optional<long long> port = ParseDecimal(fields[2])) {
    if (*port < 0 || *port > 65535) return std::nullopt;
    argument.port = static_cast<std::uint16_t>(*port);
  }
  return argument;
}

std::optional<int> ParseEpsvProtocol(const std::string& text) {
  const std::optional<long long> value = ParseDecimal(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::string PassiveModeText(const Endpoint& endpoint) {
  std::string address = endpoint.address;
  for (char& character : address)
    if (character == '.') character = ',';
  return "Entering Passive Mode (" + address + "," + std::to_string(endpoint.port >> 8) + "," +
         std::to_string(endpoint.port & 0xff) + ").";
}

Endpoint PreparePassiveChannel(TCommand& command) {
  TFtpContext& context = command.Context();
  const TFtpEngine& engine = command.Engine();
  const ControlSession& session = command.Session();
  context.DataChannel.reset();
  TDataPeer peer;
  peer.client_address = context.Client().address;
  peer.require_same_client = context.Security.RequirePASVFromSameIP;
  peer.proxy_from = &engine.ProxyFrom();
  peer.proxy_header_timeout_ms = engine.ProxyHeaderTimeoutMs;
  peer.header_refused = engine.OnProxyHeaderRefused;
  // The listener is on the node's own address, whatever a balancer said.
  // The passive port range (both bounds or neither); none: a port of the system's range.
  const ServerSettings& settings = engine.Settings();
  TPassivePorts ports;
  ports.min = static_cast<std::uint16_t>(settings.Number<ConfigKey::kPasvPortMin>().value_or(0));
  ports.max = static_cast<std::uint16_t>(settings.Number<ConfigKey::kPasvPortMax>().value_or(0));
  if (ports.min == 0 || ports.max == 0) {
    ports.system = engine.SystemPorts();
    ports.random = context.PassivePortDraws.Next();
  }
  context.DataChannel =
      TDataChannel::Listen(session.NodeEndpoint(), ports, session.Socket().Stop(),
                           engine.PassiveAcceptTimeoutMs, std::move(peer), AfterBind(command));
  context.PASV = true;
  context.FDataPortDenied = false;
  return context.DataChannel->PassiveEndpoint();
}

void CmdPort(TCommand& command) {
  TFtpContext& context = command.Context();
  if (RefusedAfterEpsvAll(command)) return;
  if (RefusedOnIpv6(command)) return;
  if (context.Security.BlockAllPORTTransfers) {
    Refuse(command, 502, kPortDisabled);
    return;
  }
  const std::optional<TPortArgument> parsed = ParsePortArgument(command.UnparsedParams());
  if (!parsed) {
    command.Reply.SetReply(501, "Syntax: PORT <sp> h1,h2,h3,h4,p1,p2 (each a number 0 to 255)");
    return;
  }
  const TPortArgument& argument = *parsed;
  context.PASV = false;
  if (context.Security.NoReservedRangePORT && argument.port >= 1 && argument.port <= 1024) {
    Refuse(command, 504, kReservedPort);
    return;
  }
  // SECURITY: a PORT must name the client's own address (no FTP bounce).
  if (context.Security.RequirePORTFromSameIP &&
      !SameClientAddress(argument.address, context.Client().address)) {
    Refuse(command, 504, kForeignAddress);
    return;
  }
  PrepareActiveChannel(command, Endpoint{argument.address, argument.port, AF_INET});
}

void CmdEprt(TCommand& command) {
  TFtpContext& context = command.Context();
  if (command.UnparsedParams().empty()) {
    Refuse(command, 501, Substitute("Invalid number of arguments %s", command.CommandWord()), true);
    return;
  }
  if (context.Security.BlockAllPORTTransfers) {
    Refuse(command, 502, kPortDisabled, true);
    return;
  }
  const std::optional<TEprtArgument> parsed = ParseEprtArgument(command.UnparsedParams());
  if (!parsed) {
    command.Reply.SetReply(501, "Syntax: EPRT <sp> |proto|addr|port| (port 0 to 65535)");
    return;
  }
  const TEprtArgument& argument = *parsed;
  context.DataPort = argument.port;
  context.PASV = false;
  const int control_family = context.Client().local.family;
  if (argument.protocol == 2 && !HostSupportsIpv6()) {
    Refuse(command, 522, Substitute("Network protocol not supported, use %s", "(1)"));
    return;
  }
  const int family = argument.protocol == 1 ? AF_INET : AF_INET6;
  if ((argument.protocol != 1 && argument.protocol != 2) || family != control_family) {
    Refuse(command, 522,
           std::string("Network protocol mismatch, use ") + FamilyNumber(control_family));
    return;
  }
  if (argument.port == 0) {
    Refuse(command, 500, "Invalid port number", true);
    return;
  }
  if (context.Security.NoReservedRangePORT && argument.port <= 1024) {
    Refuse(command, 504, kReservedPort);
    return;
  }
  if (argument.address.empty()) {
    Refuse(command, 500, "Invalid IP Address");
    return;
  }
  // SECURITY: an EPRT must name the client's own address (no FTP bounce).
  if (context.Security.RequirePORTFromSameIP &&
      !SameClientAddress(argument.address, context.Client().address)) {
    Refuse(command, 504, kForeignAddress);
    return;
  }
  // The client's own address as the system reports it: a text of another form names it too.
  PrepareActiveChannel(command,
                       Endpoint{context.Client().peer.address, argument.port, control_family});
}

void CmdPasv(TCommand& command) {
  if (RefusedAfterEpsvAll(command)) return;
  if (RefusedOnIpv6(command)) return;
  // The listener is on the node's own address; the client is told the address it connected to,
  // which is the balancer's when a PROXY protocol header named it.
  Endpoint endpoint = command.Context().Client().local;
  endpoint.port = PreparePassiveChannel(command).port;
  const TFtpEngine& engine = command.Engine();
  if (endpoint.family == AF_INET && engine.OnPassiveAddress) {
    engine.OnPassiveAddress(command.Context(), endpoint.address);
  }
  command.Reply.SetReply(227, PassiveModeText(endpoint));
}

void CmdSpsv(TCommand& command) {
  if (RefusedAfterEpsvAll(command)) return;
  command.Reply.SetReply(227, std::to_string(PreparePassiveChannel(command).port));
}

void CmdEpsv(TCommand& command) {
  TFtpContext& context = command.Context();
  const std::string& argument = command.UnparsedParams();
  const int control_family = context.Client().local.family;
  int family = control_family;
  if (::strcasecmp(argument.c_str(), "ALL") == 0) {
    context.FEPSVAll = true;
    command.Reply.SetReply(200, " EPSV ALL sent, now only accepting EPSV connections");
    return;
  }
  if (!argument.empty()) {
    const std::optional<int> protocol = ParseEpsvProtocol(argument);
    if (!protocol) {
      command.Reply.SetReply(522, Substitute("Network protocol not supported, use %s",
                                             HostSupportsIpv6() ? "(1,2)" : "(1)"));
      return;
    }
    if (*protocol == 1) {
      family = AF_INET;
    } else if (*protocol == 2 && HostSupportsIpv6()) {
      family = AF_INET6;
    } else if (*protocol == 2) {
      command.Reply.SetReply(522, Substitute("Network protocol not supported, use %s", "(1)"));
      return;
    } else {
      command.Reply.SetReply(
          522, std::string("Protocol not supported, use ") + FamilyNumber(control_family));
      return;
    }
  }
  if (family != control_family) {
    command.Reply.SetReply(
        522, std::string("Network protocol mismatch, use ") + FamilyNumber(control_family));
    return;
  }
  const Endpoint endpoint = PreparePassiveChannel(command);
  command.Reply.SetReply(
      229, "Entering Extended Passive Mode (|||" + std::to_string(endpoint.port) + "|)");
}

}  // namespace corvane
