// SIZE, MDTM, MFMT, MLST of one entry, MKD naming its directory, and OPTS UTF8 once names are
// UTF-8 anyway: the rows that take the place of the classic ones when extensions are on.
#include <optional>
#include <stdexcept>
#include <string>

#include "service/ftp/command_handlers.h"
#include "service/ftp/fact_time.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_formats.h"
#include "service/ftp/virtual_path.h"

namespace corvane {
namespace {

// A canonical path as a reply names it: without "." components and without a final "/".
std::string EntryPath(const std::string& path) {
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (!component.empty() && component != ".") result += '/' + component;
    start = end + 1;
  }
  return result.empty() ? "/" : result;
}

// The path in double quotes, its own double quotes doubled (RFC 959's form for 257 replies).
std::string Quoted(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::string NamedPath(const TCommand& command, const std::string& client_path) {
  return Canonicalise(command.Context().CurrentDir, client_path);
}

TFileInfo EntryInfo(TCommand& command, const std::string& path) {
  const TFtpEngine& engine = command.Engine();
  if (!engine.OnGetFileInfo) throw std::runtime_error(Quoted(path) + ": No such file.");
  return engine.OnGetFileInfo(command.Context(), path);
}

// The regular file the command's parameter names; SIZE and MDTM answer for nothing else.
TFileInfo RegularFile(TCommand& command) {
  const std::string path = NamedPath(command, command.UnparsedParams());
  const TFileInfo info = EntryInfo(command, path);
  if (info.Kind != TFileInfo::TKind::File)
    throw std::runtime_error(ReplySafeName(Quoted(EntryPath(path))) + ": Not a regular file.");
  return info;
}

}  // namespace

void CmdSize(TCommand& command) {
  // TYPE A sends files byte for byte here, so the size is the same in either type.
  command.Reply.SetReply(213, std::to_string(RegularFile(command).Size));
}

void CmdMdtm(TCommand& command) {
  command.Reply.SetReply(213, FormatFactTime(RegularFile(command).Modified));
}

void CmdMfmt(TCommand& command) {
  const std::string& parameters = command.UnparsedParams();
  const std::size_t space = parameters.find(' ');
  const std::string name = space == std::string::npos ? "" : parameters.substr(space + 1);
  if (name.empty()) {
    command.Reply.SetReply(501, command.Handler().Description);
    return;
  }
  const std::optional<std::chrono::sys_seconds> when =
      ParseFactTime(std::string_view(parameters).substr(0, space));
  if (!when) {
    command.Reply.SetReply(501, "Invalid time: YYYYMMDDHHMMSS in UTC, years 1970 to 9999.");
    return;
  }
  const TFtpEngine& engine = command.Engine();
  const std::string path = NamedPath(command, name);
  if (!engine.OnSetModifiedTime) throw std::runtime_error(Quoted(path) + ": No such file.");
  engine.OnSetModifiedTime(command.Context(), path, *when);
  command.Reply.SetReply(213, "Modify=" + FormatFactTime(*when) + "; " + ReplySafeName(name));
}

void CmdMlstEntry(TCommand& command) {
  const TFtpContext& context = command.Context();
  const std::string path = EntryPath(NamedPath(command, command.UnparsedParams()));
  const TFileInfo info = EntryInfo(command, path);
  TListOutputItem item;
  item.FileName = path;
  item.ItemType =
      info.Kind == TFileInfo::TKind::Directory ? TDirItemType::ditDirectory : TDirItemType::ditFile;
  item.Size = info.Size;
  item.ModifiedDateGMT = info.Modified;
  const bool working_directory =
      item.ItemType == TDirItemType::ditDirectory && path == EntryPath(context.CurrentDir);
  command.Reply.SetCode(250);
  command.Reply.Lines() = {
      ReplySafeName("Listing " + path),
      ReplySafeName(FormatFactLine(item, context.MLSOpts, TListClock::Now(), working_directory)),
      "End"};
  command.Reply.SetFormat(TReplyFormat::rfIndentMidLines);
}

void CmdMkdNamed(TCommand& command) {
  const TFtpEngine& engine = command.Engine();
  const std::string path = NamedPath(command, command.UnparsedParams());
  if (!engine.OnMakeDirectory) throw std::runtime_error("Failed to create dir");
  engine.OnMakeDirectory(command.Context(), path);
  command.Reply.SetReply(257, ReplySafeName(Quoted(EntryPath(path))) + " created");
}

void CmdOptsUtf8Kept(TCommand& command) {
  // The arguments the classic switch knows are answered as before; the encoding stays UTF-8.
  const std::string argument = UpperCase(command.UnparsedParams());
  const bool known = command.CommandWord() == "UTF-8" ? argument.empty() || argument == "NLST"
                                                      : argument == "ON" || argument == "OFF";
  if (!known) {
    command.Reply.SetReply(501, Substitute("Invalid %s options", command.UnparsedParams()));
    return;
  }
  command.Reply.SetReply(200, "Ok");
}

}  // namespace corvane
