#include "service/ftp/transfer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/file_stream.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/refusal.h"
#include "service/net/throttler.h"
#include "service/net/tls_server_handler.h"
#include "service/net/tls_stream.h"

namespace corvane {
namespace {

// Protected downloads read blocks of whole 16 KiB records, so every record goes out full.
constexpr std::size_t kProtectedBlockSize = 16 * 16384;
// Plain downloads go out ten blocks per round: the control connection is looked at once for the
// ten, which spares two system calls per block and leaves an ABOR waiting at most 1 MB longer.
constexpr std::size_t kSendFileBlockSize = 10 * kTransferBlockSize;
// Uploads are read in large buffers and written straight to the file.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// A listing goes out in pieces of this size when it is not throttled.
constexpr std::size_t kListingPieceSize = 256 * 1024;

constexpr const char* kAbnormal = "Data connection closed abnormally.";

// The one place a transfer looks at its control connection: between its blocks (Look), and
// whenever its data connection waits (the socket's companion). ABOR raises the session's abort
// request; the transfer ends at its next look, and a wait ends at once.
class ControlWatch {
 public:
  explicit ControlWatch(ControlSession& session) : session_(session) {}

  // Reads and answers what the client sent meanwhile; false once the transfer must end.
  bool Look() {
    session_.PollDuringTransfer();
    return !session_.AbortRequested();
  }

  void WatchFrom(TDataOpening& opening) {
    opening.companion_fd = session_.Socket().Fd();
    opening.on_companion = [&session = session_] {
      const bool reading = session.PollDuringTransfer();
      if (session.AbortRequested()) return TcpSocket::CompanionAnswer::kEndWait;
      return reading ? TcpSocket::CompanionAnswer::kKeepWatching
                     : TcpSocket::CompanionAnswer::kStopWatching;
    };
  }

  bool Aborted() const { return session_.AbortRequested(); }

 private:
  ControlSession& session_;
};

// The byte path of one transfer: the connection's stream and the throttle, if any.
struct DataPath {
  ByteStream& io;
  TThrottler* throttle;
  std::uint64_t moved = 0;  // bytes of the file that went over the connection

  // Sends a buffer in pieces, pausing after each when throttled; counts what went out of a file.
  void Send(const char* data, std::size_t size, bool count) {
    while (size > 0) {
      const std::size_t piece = throttle ? std::min(size, kTransferPieceSize) : size;
      io.SendAll(data, piece);
      if (count) moved += piece;
      if (throttle) throttle->AfterSend(piece);
      data += piece;
      size -= piece;
    }
  }
};

// Fills buffer from the file as far as it goes; fewer bytes only at the end of the file.
std::size_t ReadBlock(FileStream& file, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t got = file.Read(buffer + filled, size - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// Sends the file from its position to its end, looking at the control connection after every
// block that leaves more to send.
void SendFile(DataPath& path, FileStream& file, ControlWatch& watch) {
  long long position = file.Position();
  const long long size = file.SizeWhenOpened();
  // Plain, unthrottled downloads go from the file to the socket inside the kernel.
  TcpSocket* plain = path.throttle ? nullptr : path.io.PlainSocket();
  const std::size_t block_size = plain           ? kSendFileBlockSize
                                 : path.throttle ? kTransferBlockSize
                                                 : kProtectedBlockSize;
  std::vector<char> buffer(plain ? 0 : block_size);
  // The connection closes right after the file: its last bytes wait for the end to go with it.
  if (plain) plain->HoldPartialSegments();
  while (position < size) {
    const auto block = static_cast<std::size_t>(std::min<long long>(size - position, block_size));
    std::size_t sent = 0;
    if (plain) {
      while (sent < block) {
        const std::size_t count = plain->SendFile(file.Fd(), &position, block - sent);
        if (count == 0) break;  // the file became shorter
        sent += count;
        path.moved += count;
      }
    } else {
      file.Seek(position);
      sent = ReadBlock(file, buffer.data(), block);
      path.Send(buffer.data(), sent, true);
      position += static_cast<long long>(sent);
    }
    if (sent < block || position >= size || !watch.Look()) break;
  }
  file.Seek(position);
}

// Sends a listing in pieces as its producer makes them; after each piece that holds a polling
// point, looks at the control connection once, however many points the piece holds.
void SendListing(DataPath& path, TListingPieces& listing, ControlWatch& watch) {
  const std::size_t size = path.throttle ? kTransferPieceSize : kListingPieceSize;
  for (TListingPiece piece = listing.Next(size); !piece.bytes.empty(); piece = listing.Next(size)) {
    path.Send(piece.bytes.data(), piece.bytes.size(), false);  // a listing's bytes are not reported
    if (piece.polls && !watch.Look()) break;
  }
}

// Plain, unthrottled uploads go from the socket into the file inside the kernel. Returns false
// when the file could not take the bytes, std::nullopt when its file system refuses splice (the
// file is then positioned after what was written and the upload goes on another way).
std::optional<bool> SpliceToFile(DataPath& path, TcpSocket& socket, const SplicePipe& pipe,
                                 FileStream& file) {
  long long position = file.Position();
  std::optional<bool> written = true;
  try {
    while (const std::size_t count =
               socket.SpliceToFile(file.Fd(), &position, pipe, pipe.Capacity())) {
      path.moved += count;
    }
  } catch (const SocketError&) {
    file.Seek(position);
    throw;
  } catch (const SpliceUnsupported&) {
    written = std::nullopt;
  } catch (const std::runtime_error&) {
    written = false;  // a full disk, for one: the transfer ends here
  }
  file.Seek(position);
  return written;
}

// How an upload's receiving ended.
enum class ReceiveEnd { kWhole, kFileFailed, kOverLimit };

// Receives until the client closes the data connection in order, writing each piece as it
// arrives, so the file is always a prefix of what the client sent and its size never runs ahead
// of the data. Ends early when the file cannot be written or would pass its limit (a quota);
// throws when the connection failed (a reset included). What was received stays in the file.
ReceiveEnd ReceiveFile(DataPath& path, FileStream& file, ControlSession& session) {
  // A limited upload counts every piece, so it takes the path through this process.
  TcpSocket* plain = path.throttle || file.Limited() ? nullptr : path.io.PlainSocket();
  if (plain) {
    if (const SplicePipe* pipe = session.UploadPipe()) {
      // The session keeps the pipe for its next upload only when this one left it empty.
      bool empty = false;
      struct Discard {
        ControlSession& session;
        const bool& empty;
        ~Discard() {
          if (!empty) session.DiscardUploadPipe();
        }
      } discard{session, empty};
      if (const std::optional<bool> written = SpliceToFile(path, *plain, *pipe, file)) {
        empty = *written;
        return *written ? ReceiveEnd::kWhole : ReceiveEnd::kFileFailed;
      }
    }
  }
  std::vector<char> buffer(path.throttle ? kTransferPieceSize : kReceiveBufferSize);
  std::uint64_t room = 0;  // bytes a limited upload was granted and has not written yet
  for (;;) {
    const std::size_t got = path.io.Receive(buffer.data(), buffer.size());
    if (got == 0) return ReceiveEnd::kWhole;
    if (path.throttle) path.throttle->AfterReceive(got);
    if (file.Limited()) {
      if (got > room) room += file.Grant(got - room);
      if (got > room) return ReceiveEnd::kOverLimit;
      room -= got;
    }
    try {
      file.Write(buffer.data(), got);
    } catch (const std::exception&) {
      return ReceiveEnd::kFileFailed;  // a full disk, for one: the transfer ends here
    }
    path.moved += got;
  }
}

// Positions the file where the request says; an upload that replaces the file cuts it there.
void PrepareFile(const TTransferRequest& request) {
  auto* file = std::get_if<std::unique_ptr<FileStream>>(&request.payload);
  if (!file) return;
  if (request.offset < 0) throw std::runtime_error("Invalid restart position.");
  (*file)->Seek(request.offset);
  if (request.replace_from_offset && (*file)->SizeWhenOpened() > request.offset)
    (*file)->SetSize(request.offset);
}

// Moves the payload over the open connection; kCompleted, kFailed, kAborted or kQuotaExceeded.
// An upload is final only when whole and its client is still there to hear so: an atomic upload
// then replaces its target, and not after an ABOR or a lost control connection. An upload that
// would pass its quota is taken back.
TTransferResult MovePayload(TTransferRequest& request, DataPath& path, ControlWatch& watch,
                            ControlSession& session) {
  bool moved = false;
  bool over_limit = false;
  try {
    PrepareFile(request);
    if (auto* listing = std::get_if<TListingPieces>(&request.payload)) {
      SendListing(path, *listing, watch);
      moved = true;
    } else if (FileStream& file = *std::get<std::unique_ptr<FileStream>>(request.payload);
               request.direction == TTransferDirection::Outgoing) {
      SendFile(path, file, watch);
      moved = true;
    } else {
      const ReceiveEnd end = ReceiveFile(path, file, session);
      over_limit = end == ReceiveEnd::kOverLimit;
      if (over_limit) file.Discard();
      moved = end == ReceiveEnd::kWhole;
      watch.Look();
      if (moved && !watch.Aborted() && !session.Closed()) file.Complete();
      moved = moved && !session.Closed();
    }
  } catch (const std::exception&) {
    moved = false;
  }
  if (over_limit) return TTransferResult::kQuotaExceeded;
  if (watch.Aborted()) return TTransferResult::kAborted;
  return moved ? TTransferResult::kCompleted : TTransferResult::kFailed;
}

}  // namespace

TFtpReply TransferReply(const TTransferOutcome& outcome) {
  switch (outcome.result) {
    case TTransferResult::kNoDataConnection:
      return TFtpReply(425, "Can't open data connection.");
    case TTransferResult::kDataNotProtected:
      return TFtpReply(521, "Data connection cannot be opened with this PROT setting.");
    case TTransferResult::kNoFile:
      return TFtpReply(550, outcome.error);
    case TTransferResult::kRefused:
      return RefusalReply(TRefusal::kPermissionDenied);
    case TTransferResult::kQuotaExceeded:
      return RefusalReply(TRefusal::kQuotaExceeded);
    case TTransferResult::kForeignDataPeer:
      return TFtpReply(
          504, "Data port can only be used by the same IP address used by the control connection.");
    case TTransferResult::kCompleted:
      return TFtpReply(226, "Closing data connection.");
    case TTransferResult::kNotOpened:
    case TTransferResult::kAborted:
    case TTransferResult::kFailed:
      break;
  }
  return TFtpReply(426, kAbnormal);
}

std::optional<TTransferOutcome> RefuseTransfer(const ControlSession& session) {
  const TFtpContext& context = session.Context();
  // SECURITY: where the server requires protected data, nothing moves before PROT P. An
  // anonymous session has no secret and reads public files: its data may go in clear text.
  if (session.Engine().RequireTls() == TTlsRequirement::LoginAndData &&
      context.DataProtection != TDataProtection::Private &&
      context.UserType != TUserType::utAnonymousUser) {
    return TTransferOutcome(TTransferResult::kDataNotProtected);
  }
  if (!context.DataChannel || context.FDataPortDenied) {
    return TTransferOutcome(TTransferResult::kNoDataConnection);
  }
  return std::nullopt;
}

TTransferOutcome RunTransfer(ControlSession& session, TTransferRequest request) {
  const TFtpEngine& engine = session.Engine();
  // A channel serves one transfer; it and the payload are freed before the final reply, so the
  // file is closed when the client hears that the transfer ended.
  const std::unique_ptr<TDataChannel> channel = std::move(session.Context().DataChannel);
  session.BeginTransfer();
  ControlWatch watch(session);
  TDataOpening opening;
  opening.tls = request.protect ? session.TlsContext() : nullptr;
  if (const std::optional<TCertificateFacts>& certificate = session.ClientCertificate())
    opening.peer_certificate = certificate->fingerprint;
  opening.tls_client_role = request.tls_client_role;
  opening.progress_limit_ms = engine.DataProgressTimeoutMs;
  watch.WatchFrom(opening);

  TTransferOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TDataConnection> connection;
  session.WriteReply(request.preliminary);
  try {
    connection = channel->Open(opening);
  } catch (const TForeignDataPeer&) {
    outcome.result = TTransferResult::kForeignDataPeer;
  } catch (const TlsError&) {
    outcome.result = TTransferResult::kNotOpened;
    if (engine.OnDataTlsHandshakeFailed) engine.OnDataTlsHandshakeFailed();
  } catch (const std::exception&) {
    outcome.result = TTransferResult::kNotOpened;
  }
  if (connection) {
    std::unique_ptr<TThrottler> throttle;
    if (request.bits_per_second > 0) {
      throttle = std::make_unique<TThrottler>();
      throttle->SetBitsPerSec(request.bits_per_second);
    }
    DataPath path{connection->Io(), throttle.get()};
    outcome.result = MovePayload(request, path, watch, session);
    outcome.bytes = path.moved;
    connection->Close(outcome.result == TTransferResult::kCompleted);
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  session.EndTransfer();
  if (engine.OnTransferOutcome) {
    const TTransferKind kind =
        std::holds_alternative<TListingPieces>(request.payload) ? TTransferKind::kListing
        : request.direction == TTransferDirection::Outgoing     ? TTransferKind::kDownload
                                                                : TTransferKind::kUpload;
    engine.OnTransferOutcome(kind, outcome);
  }
  return outcome;
}

}  // namespace corvane
