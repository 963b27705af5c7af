// RETR, STOR, STOU, APPE and ABOR, and the ABOR and STAT that run during a transfer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/file_stream.h"
#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/refusal.h"
#include "service/ftp/transfer.h"
#include "service/ftp/virtual_path.h"

namespace corvane {
namespace {

constexpr const char* kAboutToOpen = "File status okay; about to open data connection.";
constexpr const char* kNoStream = "Requested action aborted: local error in processing.";
// STOU gives up after this many taken names in a row.
constexpr std::uint32_t kMaxUniqueNameTries = 100000;

// Asks the handler for the file; a handler error, a refusal or a missing file frees the data
// channel and makes the command's final reply. nullptr then.
template <typename Open>
std::unique_ptr<FileStream> OpenFile(TCommand& command, Open open) {
  std::unique_ptr<FileStream> file;
  TTransferOutcome refused(TTransferResult::kNoFile, kNoStream);
  try {
    file = open();
  } catch (const TRefused& refusal) {
    // The account's rules refuse it: nothing was opened or changed.
    refused = TTransferOutcome(refusal.Refusal() == TRefusal::kQuotaExceeded
                                   ? TTransferResult::kQuotaExceeded
                                   : TTransferResult::kRefused);
  } catch (const std::exception& error) {
    // A handler's failure is answered 550 for every transfer command, whatever the entry's
    // exception code (which STOR and STOU use for a data connection that cannot be opened).
    refused.error = error.what();
  }
  if (!file) {
    command.Context().DataChannel.reset();
    command.Reply = TransferReply(refused);
  }
  return file;
}

// The request of a file transfer, as the session's settings make it.
TTransferRequest FileRequest(const TFtpContext& context, TTransferDirection direction,
                             const std::string& path, std::unique_ptr<FileStream> file,
                             const std::string& preliminary_text) {
  TTransferRequest request;
  request.direction = direction;
  request.payload = std::move(file);
  request.path = path;
  request.bits_per_second = context.DataBitsPerSecond;
  request.protect = context.DataProtection == TDataProtection::Private;
  request.tls_client_role = context.SSCNOn;
  request.preliminary = TFtpReply(150, preliminary_text);
  return request;
}

// Runs the transfer, tells OnTransferEnd how it went once the file is released, and makes the
// final reply.
void RunFileTransfer(TCommand& command, TTransferRequest request) {
  TTransferRecord record;
  record.path = request.path;
  record.direction = request.direction;
  const TTransferOutcome outcome = RunTransfer(command.Session(), std::move(request));
  record.bytes = outcome.bytes;
  record.elapsed = outcome.elapsed;
  record.completed = outcome.result == TTransferResult::kCompleted;
  if (const TFtpEngine& engine = command.Engine(); engine.OnTransferEnd) {
    try {
      engine.OnTransferEnd(command.Context(), record);
    } catch (const std::exception&) {
      // a record that cannot be kept never costs the client its reply
    }
  }
  command.Reply = TransferReply(outcome);
}

// Whether the command may transfer; otherwise its reply is made (425 or 521).
bool MayTransfer(TCommand& command) {
  const std::optional<TTransferOutcome> refused = RefuseTransfer(command.Session());
  if (refused) command.Reply = TransferReply(*refused);
  return !refused;
}

// "Temp" and eight upper-case hex digits from the millisecond tick count, counting up while a
// file of that name exists in the working directory.
std::string UniqueFileName(TCommand& command) {
  TFtpEngine& engine = command.Engine();
  TFtpContext& context = command.Context();
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  auto number = static_cast<std::uint32_t>(ticks);
  for (std::uint32_t tries = 0; tries < kMaxUniqueNameTries; ++tries, ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "Temp%08X", number);
    if (!engine.OnFileExists ||
        !engine.OnFileExists(context, Canonicalise(context.CurrentDir, name)))
      return name;
  }
  throw std::runtime_error("Could not find a unique file name.");
}

void Store(TCommand& command, const std::string& name, const std::string& preliminary_text,
           bool append) {
  TFtpContext& context = command.Context();
  TFtpEngine& engine = command.Engine();
  const std::string path = Canonicalise(context.CurrentDir, name);
  std::unique_ptr<FileStream> file = OpenFile(command, [&] {
    return engine.OnStoreFile ? engine.OnStoreFile(context, path, append) : nullptr;
  });
  if (!file) return;
  long long offset = 0;
  try {
    // APPE leaves RESTPos pending for the next command that uses it.
    offset = append ? file->Size() : std::exchange(context.RESTPos, 0);
  } catch (...) {
    context.DataChannel.reset();
    throw;
  }
  // ALLO reserves room without changing the file's size, which never runs ahead of the data.
  if (context.ALLOSize > 0) file->Reserve(context.ALLOSize);
  TTransferRequest request =
      FileRequest(context, TTransferDirection::Incoming, path, std::move(file), preliminary_text);
  request.offset = offset;
  request.replace_from_offset = !append;
  RunFileTransfer(command, std::move(request));
}

}  // namespace

void CmdRetr(TCommand& command) {
  if (!MayTransfer(command)) return;
  TFtpContext& context = command.Context();
  TFtpEngine& engine = command.Engine();
  const std::string path = Canonicalise(context.CurrentDir, command.UnparsedParams());
  std::unique_ptr<FileStream> file = OpenFile(command, [&] {
    return engine.OnRetrieveFile ? engine.OnRetrieveFile(context, path) : nullptr;
  });
  if (!file) return;
  TTransferRequest request =
      FileRequest(context, TTransferDirection::Outgoing, path, std::move(file), kAboutToOpen);
  request.offset = std::exchange(context.RESTPos, 0);
  RunFileTransfer(command, std::move(request));
}

void CmdStor(TCommand& command) {
  if (!MayTransfer(command)) return;
  Store(command, command.UnparsedParams(), kAboutToOpen, false);
}

void CmdStou(TCommand& command) {
  if (!MayTransfer(command)) return;
  const std::string name = UniqueFileName(command);
  Store(command, name, Substitute("FILE: %s", name), false);
}

void CmdAppe(TCommand& command) {
  if (!MayTransfer(command)) return;
  Store(command, command.UnparsedParams(), kAboutToOpen, true);
}

void CmdAbor(TCommand& command) {
  TFtpContext& context = command.Context();
  if (!context.DataChannel) {
    command.Reply.SetReply(226, Substitute("%s Command successful.", command.CommandWord()));
    return;
  }
  context.DataChannel.reset();
  command.Reply.SetReply(226, "Closing data connection.");
}

void CmdTransferAbor(TCommand& command) {
  ControlSession& session = command.Session();
  if (session.AbortRequested()) {
    command.Reply.SetReply(226, Substitute("%s Command successful.", command.CommandWord()));
    return;
  }
  // The transfer ends at its next look at the control connection, with 426.
  session.RequestAbort();
  command.Reply.SetReply(226, "Closing data connection.");
}

void CmdTransferStat(TCommand& command) {
  command.Reply.SetCode(211);
  command.Reply.Lines() = {"System status", "End of Status"};
}

}  // namespace corvane
