// LIST, NLST, MLSD, MLST and STAT with a path: directory listings.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_formats.h"
#include "service/ftp/list_output.h"
#include "service/ftp/listing_pieces.h"
#include "service/ftp/transfer.h"
#include "service/ftp/virtual_path.h"

namespace corvane {
namespace {

// STAT's listing goes out on the control connection in writes of about this size.
constexpr std::size_t kStatWriteSize = 32768;

struct ListRequest {
  std::string options;  // the option word, such as "-la"; empty when none was given
  std::string path;
  // With extensions (LIST, NLST, STAT): the path may name a file or a pattern, so it goes to
  // the handler as it is and not as a directory.
  bool named = false;
};

// A parameter that begins with "-" has its first word (up to the first space) as the option
// word and the rest as the path; otherwise the whole parameter is the path.
ListRequest SplitOptions(const std::string& parameter) {
  if (parameter.empty() || parameter.front() != '-') return {"", parameter};
  const std::size_t space = parameter.find(' ');
  if (space == std::string::npos) return {parameter, ""};
  return {parameter.substr(0, space), parameter.substr(space + 1)};
}

// The request of LIST, NLST and STAT: options and path, named when extensions are on.
ListRequest NamedRequest(TCommand& command) {
  ListRequest request = SplitOptions(command.UnparsedParams());
  request.named = command.Engine().Extensions();
  return request;
}

// What a client wrote before the last component of its path ("sub/" of "sub/f*"), with "/"
// for a backslash; NLST puts it before the names a path named, so each can be fetched as it stands.
std::string DirectoryPart(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads the directory the path names (the working directory when empty) through the engine's
// listing handler; a named request may name a file or a pattern instead.
TListOutput ReadListing(TCommand& command, const ListRequest& request) {
  TFtpContext& context = command.Context();
  std::string directory = Canonicalise(context.CurrentDir, request.path);
  const bool as_named = request.named && !request.path.empty();
  if (directory.empty() || (directory.back() != '/' && !as_named)) directory += '/';
  TListOutput listing;
  listing.Switches = request.options;
  const TFtpEngine& engine = command.Engine();
  if (engine.OnListDirectory)
    engine.OnListDirectory(context, directory, request.options, command.CommandWord(), listing);
  return listing;
}

enum class LineKind { Long, Names, Facts };

// Listing lines go out as UTF-8 after OPTS UTF8 ON, else as 7-bit ASCII; with extensions names
// go out byte for byte.
TListingCharset ListingCharset(const TFtpContext& context) {
  if (context.Encoding == TTextEncoding::Utf8Raw) return TListingCharset::Bytes;
  return context.NLSTUtf8 ? TListingCharset::Utf8 : TListingCharset::Ascii7;
}

// The producer of the listing's wire text; LIST and NLST have sorted the entries when it
// returns, MLSD has done nothing yet.
TListingPieces MakeListing(TCommand& command, const ListRequest& request, LineKind kind) {
  const TListClock clock = TListClock::Now();
  TFtpContext& context = command.Context();
  const TListingCharset charset = ListingCharset(context);
  TListOutput listing = ReadListing(command, request);
  if (listing.NamedEntries) listing.NamePrefix = DirectoryPart(request.path);
  if (kind == LineKind::Long) return TListingPieces::Long(std::move(listing), clock, charset);
  if (kind == LineKind::Names) return TListingPieces::Names(std::move(listing), clock, charset);
  return TListingPieces::Facts(std::move(listing), context.MLSOpts, clock, charset);
}

// The data-connection listings: the 425 check, the listing, then the transfer.
void SendListing(TCommand& command, const ListRequest& request, LineKind kind,
                 const TFtpReply& preliminary) {
  if (const std::optional<TTransferOutcome> refused = RefuseTransfer(command.Session())) {
    command.Reply = TransferReply(*refused);
    return;
  }
  TTransferRequest transfer;
  try {
    transfer.payload = MakeListing(command, request, kind);
  } catch (...) {
    command.Context().DataChannel.reset();  // the command's exception reply follows
    throw;
  }
  const TFtpContext& context = command.Context();
  transfer.bits_per_second = context.DataBitsPerSecond;
  transfer.protect = context.DataProtection == TDataProtection::Private;
  transfer.preliminary = preliminary;
  command.Reply = TransferReply(RunTransfer(command.Session(), std::move(transfer)));
}

const TFtpReply kListPreliminary{125, "Opening ASCII mode data connection for /bin/ls."};

}  // namespace

void CmdList(TCommand& command) {
  SendListing(command, NamedRequest(command), LineKind::Long, kListPreliminary);
}

void CmdNlst(TCommand& command) {
  const ListRequest request = NamedRequest(command);
  const TFtpReply preliminary =
      request.options.empty() ? TFtpReply(125, "Opening ASCII mode data connection for file list.")
                              : kListPreliminary;
  SendListing(command, request, LineKind::Names, preliminary);
}

void CmdMlsd(TCommand& command) {
  SendListing(command, {"", command.UnparsedParams()}, LineKind::Facts,
              TFtpReply(125, "File status okay; about to open data connection."));
}

void CmdMlst(TCommand& command) {
  const TListClock clock = TListClock::Now();
  const TFtpContext& context = command.Context();
  std::vector<std::string> lines = {"Begin"};
  {
    TListOutput listing = ReadListing(command, {"", command.UnparsedParams()});
    for (const TListOutputItem& item : listing.Items())
      lines.push_back(' ' + ReplySafeName(FormatFactLine(item, context.MLSOpts, clock)));
  }
  lines.push_back("End");
  command.Reply.SetCode(250);
  command.Reply.Lines() = std::move(lines);
  command.Reply.SetFormat(TReplyFormat::rfIndentMidLines);
}

void StatListing(TCommand& command) {
  const TFtpContext& context = command.Context();
  if (context.DataChannel) {
    command.Reply.SetCode(211);
    command.Reply.Lines() = {"System status", "End of Status"};
    return;
  }
  TListingPieces listing = MakeListing(command, NamedRequest(command), LineKind::Long);
  ControlSession& session = command.Session();
  session.WriteBytes("213-File status okay; about to open data connection.\r\n");
  for (TListingPiece piece = listing.Next(kStatWriteSize); !piece.bytes.empty();
       piece = listing.Next(kStatWriteSize))
    session.WriteBytes(std::string(piece.bytes));
  command.Reply.SetReply(213, "End of Status");
}

}  // namespace corvane
