#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/file_stream.h"
#include "service/ftp/ftp_reply.h"
#include "service/ftp/listing_pieces.h"
#include "service/ftp/transfer_record.h"

namespace corvane {

class ControlSession;

// Sizes of the data side: a stream moves in blocks, sockets see buffers of at most a piece.
inline constexpr std::size_t kTransferBlockSize = 102400;
inline constexpr std::size_t kTransferPieceSize = 32768;

// What a transfer moves: an open file, or the text of a listing, made while it goes out.
using TTransferPayload = std::variant<std::unique_ptr<FileStream>, TListingPieces>;

// One transfer as a transfer command wants it, made whole before the transfer starts.
struct TTransferRequest {
  // Outgoing: from the server to the client (RETR and the listings); Incoming: an upload.
  TTransferDirection direction = TTransferDirection::Outgoing;
  TTransferPayload payload;
  // The file's absolute virtual path; empty for a listing.
  std::string path;
  // Where the file's bytes start: the first byte sent, or where received bytes go.
  long long offset = 0;
  // An upload that replaces the file from offset on: the file is cut there once the data
  // connection is open (not before, so that a store that fails changes nothing).
  bool replace_from_offset = false;
  // The throttle of the data connection; 0: full speed.
  std::int32_t bits_per_second = 0;
  // PROT P: the data connection is protected by TLS.
  bool protect = false;
  // SSCN ON for a file transfer: the server is the TLS client.
  bool tls_client_role = false;
  // The 150 or 125 reply sent when the transfer starts.
  TFtpReply preliminary;
};

// How a transfer command ended, from its first check to the close of its data connection.
enum class TTransferResult {
  kNoDataConnection,  // none prepared, or a refused PORT/EPRT blocks transfers: 425
  kDataNotProtected,  // the server requires PROT P first: 521
  kNoFile,            // the file handler refused or gave no file: 550 with its message
  kRefused,           // the account may not do this there: 550 Permission denied.
  kQuotaExceeded,     // an upload beyond the home's quota, refused or cut: 552
  kForeignDataPeer,   // a passive connection came from another host: 504
  kNotOpened,         // the data connection could not be opened: 426
  kCompleted,         // 226
  kAborted,           // ABOR during the transfer: 426
  kFailed,            // the data connection or the file failed midway: 426
};

struct TTransferOutcome {
  TTransferOutcome() = default;
  explicit TTransferOutcome(TTransferResult result_of, std::string error_text = {})
      : result(result_of), error(std::move(error_text)) {}

  TTransferResult result = TTransferResult::kCompleted;
  // kNoFile: the handler's message.
  std::string error;
  // Bytes of the file moved over the data connection.
  std::uint64_t bytes = 0;
  // From the preliminary reply to the close of the data connection.
  std::chrono::steady_clock::duration elapsed{};
};

// The final reply of a transfer command for its outcome, with its fixed text. Every final
// reply of RETR, STOR, STOU, APPE, LIST, NLST and MLSD is made here.
TFtpReply TransferReply(const TTransferOutcome& outcome);

// Whether the session may start a transfer now: kNoDataConnection or kDataNotProtected when it
// may not (nothing changes then), std::nullopt when it may.
std::optional<TTransferOutcome> RefuseTransfer(const ControlSession& session);

// Runs one transfer on the session's prepared data channel, which it takes and frees whatever
// happens: sends the preliminary reply, opens the data connection, moves the payload while it
// looks at the control connection (ABOR and STAT answered at once, other commands queued for
// after the final reply), closes the connection and frees the payload. Writes no final reply:
// that is TransferReply of the outcome. The session must have a data channel (RefuseTransfer).
TTransferOutcome RunTransfer(ControlSession& session, TTransferRequest request);

}  // namespace corvane
