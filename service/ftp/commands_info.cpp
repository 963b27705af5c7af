// HELP, FEAT, STAT, SITE, OPTS, ALLO, SYST, NOOP and CLNT: commands that inform or set options.
#include <strings.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <sstream>

#include "platform/decimal.h"
#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"

namespace corvane {
namespace {

// Pads with spaces up to width and never truncates, so a name of ten or more characters runs
// straight into the next column; "ZONE" at width 10 becomes "ZONE" plus six spaces.
std::string PadRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The help listing's rows: N entries in R = N div 6 rows, entry i, i+R, ... i+5R in row i and
// i+6R in the first N mod 6 rows.
std::vector<std::string> HelpRows(std::vector<std::string> entries) {
  // The sort ignores case, and it sorts the by-value copy, so the caller's vector keeps its order.
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  const std::size_t count = entries.size();
  const std::size_t rows = count / 6;
  // With fewer than six entries there is no full row, so everything goes on one line; with none,
  // that line is just the four-space indent.
  if (rows == 0) {
    std::string row = "    ";
    for (const std::string& entry : entries) row += PadRight(entry, 10);
    return {row};
  }
  std::vector<std::string> result;
  // Example with 14 entries: R = 2 and 14 mod 6 = 2, so row 0 holds entries 0,2,4,6,8,10 plus 12,
  // and row 1 holds 1,3,5,7,9,11 plus 13.
  for (std::size_t i = 0; i < rows; ++i) {
    std::string row = "    ";
    for (std::size_t column = 0; column < 6; ++column)
      row += PadRight(entries[i + column * rows], 10);
    if (i < count % 6) row += PadRight(entries[i + 6 * rows], 10);
    result.push_back(row);
  }
  return result;
}

// Runs a sub-command of SITE or OPTS from its table; false when nothing matched.
bool RunSubCommand(TCommand& command, const TCommandTable& table) {
  std::string parameters;
  // Match picks the sub-command from the start of the parameter and writes the remaining text into
  // parameters.
  const TCommandHandler* entry = table.Match(command.UnparsedParams(), &parameters);
  if (!entry) return false;
  // A command that needs login is refused with that entry's own code and text, and this still
  // counts as a match, so the caller adds no "not understood" reply.
  if (entry->NeedsLogin && !command.Context().Authenticated) {
    command.Reply.SetReply(entry->NotLoggedInCode, entry->NotLoggedInText);
    return true;
  }
  TCommand sub(command.Session(), *entry, command.UnparsedParams(), parameters);
  entry->OnCommand(sub);
  // The sub-command builds its reply in its own TCommand, so its reply and its SendReply flag are
  // copied back to the outer command.
  command.Reply = sub.Reply;
  command.SendReply = sub.SendReply;
  return true;
}

bool IsIpv4Connection(const TFtpContext& context) {
  // The test uses the family of the control connection's local address; FEAT offers CPSV only on
  // IPv4.
  return context.Client().local.family == AF_INET;
}

std::string MlstFeature(unsigned selected) {
  // A fact chosen in the MLSOpts bitmask gets a star; with size and Modify chosen the line is
  // "MLST size*;Type;Modify*;".
  const auto fact = [selected](const char* name, unsigned bit) {
    return std::string(name) + ((selected & bit) ? "*;" : ";");
  };
  return "MLST " + fact("size", mlsSize) + fact("Type", mlsType) + fact("Modify", mlsModify);
}

}  // namespace

void CmdHelp(TCommand& command) {
  const TCommandTable& table = command.Engine().CommandHandlers();
  const std::string& topic = command.UnparsedParams();
  if (topic.empty()) {
    std::vector<std::string> entries;
    // Only handlers that are both visible and enabled are listed, each with its superscript mark
    // appended.
    for (const TCommandHandler& entry : table.Entries())
      if (entry.HelpVisible && entry.Enabled)
        entries.push_back(entry.Command + entry.HelpSuperScript);
    std::vector<std::string>& lines = command.Reply.Lines();
    command.Reply.SetCode(214);
    lines = {"The following commands are recognized (* => unimplemented, + => extension)."};
    for (std::string& row : HelpRows(entries)) lines.push_back(std::move(row));
    lines.push_back("");  // the rows end with CR and a CR LF follows: an empty last line
    return;
  }
  // A hidden or disabled command is answered exactly like an unknown one (502), and the topic is
  // echoed in upper case.
  const TCommandHandler* entry = table.Find(topic);
  if (entry && entry->HelpVisible && entry->Enabled) {
    command.Reply.SetReply(214, entry->Description);
  } else {
    command.Reply.SetReply(502, Substitute("Unknown command %s.", UpperCase(topic)));
  }
}

void CmdFeat(TCommand& command) {
  const TFtpContext& context = command.Context();
  std::vector<std::string> lines = {"Extensions supported:", "AUTH TLS;AUTH TLS-C;SSL;TLS-P;",
                                    "CCC"};
  // The feature lines keep a fixed order; MDTM, MFMT and SIZE appear only when extensions are on.
  if (IsIpv4Connection(context)) lines.push_back("CPSV");
  const bool extensions = command.Engine().Extensions();
  for (const char* feature : {"EPRT", "EPSV", "LIST -laT"}) lines.push_back(feature);
  if (extensions) lines.insert(lines.end(), {"MDTM", "MFMT"});
  lines.push_back("MLSD");
  lines.push_back(MlstFeature(context.MLSOpts));
  for (const char* feature : {"OPTS MLST;UTF8", "PBSZ", "PROT", "REST STREAM", "SITE ZONE"})
    lines.push_back(feature);
  if (extensions) lines.push_back("SIZE");
  for (const char* feature :
       {"SPSV", "SSCN", "STAT -laT", "TVFS", "UTF8", "RFC 959 2389 2577 3659 4217"})
    lines.push_back(feature);
  lines.push_back("End of extentions.");
  command.Reply.SetCode(211);
  command.Reply.Lines() = std::move(lines);
  command.Reply.SetFormat(TReplyFormat::rfIndentMidLines);
}

void CmdStat(TCommand& command) {
  // STAT with no argument gives the two-line status; any argument is treated as a path to list on
  // the control connection.
  if (command.UnparsedParams().empty()) {
    command.Reply.SetCode(211);
    command.Reply.Lines() = {"System status", "End of Status"};
    return;
  }
  StatListing(command);
}

void CmdSite(TCommand& command) {
  // When no SITE sub-command matches, the 500 text names the whole "SITE ..." line as the client
  // sent it.
  if (!RunSubCommand(command, command.Engine().SiteCommands()))
    command.Reply.SetReply(500,
                           ControlSession::NotUnderstoodText("SITE " + command.UnparsedParams()));
}

void CmdSiteHelp(TCommand& command) {
  command.Reply.SetCode(214);
  command.Reply.Lines() = {"The following SITE commands are supported:",
                           "    " + PadRight("ZONE", 10)};
}

void CmdSiteZone(TCommand& command) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC; 3600 gives "UTC+60", -18000 gives "UTC-300" because
  // to_string keeps the minus sign, and 0 gives "UTC+0".
  const long minutes = local.tm_gmtoff / 60;
  command.Reply.SetReply(210, (minutes < 0 ? "UTC" : "UTC+") + std::to_string(minutes));
}

void CmdSiteInvalid(TCommand& command) {
  // The engine's configured reply is copied whole, code and lines together.
  command.Reply = command.Engine().ReplyUnknownSITCommand;
}

void CmdSitePermission(TCommand& command) {
  command.Reply.SetReply(553, "Permission denied.");
}

void CmdSiteUtime(TCommand& command) {
  CmdNotImplemented550(command);
}

void CmdOpts(TCommand& command) {
  // OPTS with an unknown option gets 501, not the 500 that SITE uses.
  if (!RunSubCommand(command, command.Engine().OptsCommands()))
    command.Reply.SetReply(501, "Option not recognized.");
}

void CmdOptsUtf8(TCommand& command) {
  TFtpContext& context = command.Context();
  // Matching ignores case; any value other than ON or OFF gets 501 with the text as typed and
  // leaves both settings unchanged.
  const std::string argument = UpperCase(command.UnparsedParams());
  if (argument == "ON") {
    context.Encoding = TTextEncoding::Utf8;
    context.NLSTUtf8 = true;
  } else if (argument == "OFF") {
    context.Encoding = TTextEncoding::Latin1;
    context.NLSTUtf8 = false;
  } else {
    command.Reply.SetReply(501, Substitute("Invalid %s options", command.UnparsedParams()));
    return;
  }
  command.Reply.SetReply(200, "Ok");
}

void CmdOptsUtf8Dash(TCommand& command) {
  TFtpContext& context = command.Context();
  const std::string argument = UpperCase(command.UnparsedParams());
  if (argument.empty() || argument == "NLST") {
    context.Encoding = TTextEncoding::Utf8;
    // A bare "UTF-8" switches the encoding but leaves NLST names off UTF-8; only the NLST argument
    // turns them on too.
    context.NLSTUtf8 = !argument.empty();
    command.Reply.SetReply(200, "Ok");
    return;
  }
  command.Reply.SetReply(501, Substitute("Invalid %s options", command.UnparsedParams()));
}

void CmdOptsModeZ(TCommand& command) {
  TFtpContext& context = command.Context();
  // Words are read case-insensitively and split on white space; unknown words are skipped without
  // an error.
  std::istringstream words(UpperCase(command.UnparsedParams()));
  std::string word;
  while (words >> word) {
    if (word == "LEVEL") {
      std::string value;
      words >> value;
      // A NUL byte ends the number, and one that stands first reads as 0, as the level was
      // always read.
      const std::string_view digits = value.c_str();
      const std::optional<long long> level =
          !value.empty() && digits.empty()
              ? 0
              : ParseDecimal(digits, {.sign = true, .low = 0, .high = 7});
      if (!level) {
        command.Reply.SetReply(501, Substitute("Invalid %s options", command.UnparsedParams()));
        return;
      }
      // Each valid LEVEL is stored at once, so "LEVEL 3 LEVEL x" keeps level 3 even though the
      // reply is 501.
      context.Zlib.Level = static_cast<int>(*level);
    } else if (word == "ENGINE" || word == "METHOD" || word == "BLOCKSIZE" || word == "EXTRA") {
      words >> word;  // the value; stored nowhere since MODE Z is refused
    }
  }
  command.Reply.SetCode(200);
  // The reply always states ZLIB and method 8 and reports the stored level, which may be left over
  // from an earlier OPTS.
  command.Reply.Lines() = {"MODE Z ENGINE set to ZLIB.",
                           "MODE Z LEVEL set to " + std::to_string(context.Zlib.Level) + ".",
                           "MODE Z METHOD set to 8."};
}

void CmdOptsMlst(TCommand& command) {
  const std::string& facts = command.UnparsedParams();
  // Any space in the fact list gets 501, and MLSOpts is not touched.
  if (facts.find(' ') != std::string::npos) {
    command.Reply.SetReply(501, Substitute("Invalid %s options", "MLST"));
    return;
  }
  unsigned selected = 0;
  std::istringstream list(facts);
  std::string fact;
  // Facts are separated by ';' and matched without regard to case; unknown facts are ignored, and
  // an empty list clears every fact.
  while (std::getline(list, fact, ';')) {
    if (::strcasecmp(fact.c_str(), "type") == 0) selected |= mlsType;
    if (::strcasecmp(fact.c_str(), "size") == 0) selected |= mlsSize;
    if (::strcasecmp(fact.c_str(), "modify") == 0) selected |= mlsModify;
  }
  // The selection replaces the previous one outright and is not merged with it.
  command.Context().MLSOpts = selected;
  std::string text = "MLST OPTS ";
  if (selected & mlsSize) text += "size;";
  if (selected & mlsType) text += "type;";
  if (selected & mlsModify) text += "modify;";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  command.Reply.SetReply(200, text);
}

void CmdAllo(TCommand& command) {
  std::string text = command.UnparsedParams();
  // Example: "R  512 x" loses the "R " prefix, then the leading blanks, leaving the word "512".
  if (text.rfind("R ", 0) == 0) text.erase(0, 2);
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                 : text.find_first_not_of(' '));
  const std::string word = text.substr(0, text.find(' '));
  if (word.empty()) {
    command.Reply.SetReply(504, "Command not implemented for that parameter.");
    return;
  }
  // Read up to a NUL byte, C white space before the number skipped, as the size always was.
  const std::optional<long long> size = ParseDecimal(
      word.c_str(), {.sign = true, .leading = kCSpace, .low = INT32_MIN, .high = INT32_MAX});
  // A word that does not parse is stored as 0, and the reply is still 200.
  command.Context().ALLOSize = static_cast<std::int32_t>(size.value_or(0));
  command.Reply.SetReply(200, Substitute("%s Command successful.", command.CommandWord()));
}

void CmdSyst(TCommand& command) {
  command.Reply.SetReply(215, "UNIX Type: L8");
}

void CmdNoop(TCommand& command) {
  command.Reply.SetReply(200, Substitute("%s Command successful.", command.CommandWord()));
}

void CmdClnt(TCommand& command) {
  // The client's name is ignored and every CLNT gets the same 200 reply.
  command.Reply.SetReply(200, "Noted.");
}

}  // namespace corvane
