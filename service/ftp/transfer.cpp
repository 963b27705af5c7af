#include "service/ftp/transfer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/file_stream.h"
#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/throttler.h"

namespace corvane {
namespace {

// Protected downloads read blocks of whole 16 KiB records, so every record goes out full.
constexpr std::size_t kProtectedBlockSize = 16 * 16384;
// Plain downloads go out ten blocks per round: the control connection is polled once for the
// ten, which spares two system calls per block and leaves an ABOR waiting at most 1 MB longer.
constexpr std::size_t kSendFileBlockSize = 10 * kTransferBlockSize;
// Uploads are read in large buffers and written straight to the file.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// A listing goes out in pieces of this size when it is not throttled.
constexpr std::size_t kListingPieceSize = 256 * 1024;

// Frees the context's data channel (and with it the payload) when the transfer step ends.
class ChannelRelease {
 public:
  explicit ChannelRelease(TFtpContext& context) : context_(context) {}
  ~ChannelRelease() { DiscardDataChannel(context_); }
  ChannelRelease(const ChannelRelease&) = delete;
  ChannelRelease& operator=(const ChannelRelease&) = delete;

 private:
  TFtpContext& context_;
};

// Sends a buffer in pieces, pausing after each when the connection is throttled; counts what
// went out in moved.
void SendThrottled(ByteStream& io, TThrottler* throttle, const char* data, std::size_t size,
                   std::uint64_t& moved) {
  while (size > 0) {
    const std::size_t piece = throttle ? std::min(size, kTransferPieceSize) : size;
    io.SendAll(data, piece);
    moved += piece;
    if (throttle) throttle->AfterSend(piece);
    data += piece;
    size -= piece;
  }
}

// Fills buffer from the stream as far as it goes; fewer bytes only at the end of the file.
std::size_t ReadBlock(FileStream& stream, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t got = stream.Read(buffer + filled, size - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

void SendStream(TDataChannel& channel, FileStream& stream, ControlSession& session,
                std::uint64_t& moved) {
  long long position = stream.Position();
  if (position < 0) throw std::runtime_error("Invalid restart position.");
  const long long size = stream.Size();
  ByteStream& io = channel.Io();
  TThrottler* throttle = channel.Intercept();
  // Plain, unthrottled downloads go from the file to the socket inside the kernel.
  TcpSocket* plain = throttle ? nullptr : io.PlainSocket();
  const std::size_t block_size = plain      ? kSendFileBlockSize
                                 : throttle ? kTransferBlockSize
                                            : kProtectedBlockSize;
  std::vector<char> buffer(plain ? 0 : block_size);
  while (position < size && !channel.FStopped) {
    const auto block = static_cast<std::size_t>(std::min<long long>(size - position, block_size));
    std::size_t sent = 0;
    if (plain) {
      while (sent < block) {
        const std::size_t count = plain->SendFile(stream.Fd(), &position, block - sent);
        if (count == 0) break;  // the file became shorter
        sent += count;
        moved += count;
      }
    } else {
      stream.Seek(position);
      sent = ReadBlock(stream, buffer.data(), block);
      SendThrottled(io, throttle, buffer.data(), sent, moved);
      position += static_cast<long long>(sent);
    }
    if (sent < block) break;
    if (position < size) session.PollDuringTransfer();
  }
  stream.Seek(position);
}

// Sends a listing in pieces as its producer makes them; after each piece that holds a polling
// point, polls once through poll, which returns false when the transfer is to stop (ABOR).
void SendListing(ByteStream& io, TThrottler* throttle, TListingPieces& listing,
                 const std::function<bool()>& poll) {
  const std::size_t size = throttle ? kTransferPieceSize : kListingPieceSize;
  for (TListingPiece piece = listing.Next(size); !piece.bytes.empty(); piece = listing.Next(size)) {
    std::uint64_t moved = 0;  // a listing's bytes are not reported
    SendThrottled(io, throttle, piece.bytes.data(), piece.bytes.size(), moved);
    if (piece.polls && !poll()) return;
  }
}

// Plain, unthrottled uploads go from the socket into the file inside the kernel. Returns false
// when the file could not take the bytes, std::nullopt when its file system refuses splice
// (the stream is then positioned after what was written and the upload goes on another way).
std::optional<bool> SpliceStream(TDataChannel& channel, TcpSocket& socket, const SplicePipe& pipe,
                                 FileStream& stream, std::uint64_t& moved) {
  long long position = stream.Position();
  try {
    while (!channel.FStopped) {
      const std::size_t count = socket.SpliceToFile(stream.Fd(), &position, pipe, pipe.Capacity());
      if (count == 0) break;
      moved += count;
    }
  } catch (const SocketError&) {
    stream.Seek(position);
    throw;
  } catch (const SpliceUnsupported&) {
    stream.Seek(position);
    return std::nullopt;
  } catch (const std::runtime_error&) {
    stream.Seek(position);
    return false;  // a full disk, for one: the transfer ends here
  }
  stream.Seek(position);
  return true;
}

// Receives until the client closes the data connection in order, writing each piece as it
// arrives, so the file is always a prefix of what the client sent and its size never runs
// ahead of the data. Returns false when the file could not be written; throws when the
// connection failed (a reset included). What was received stays in the file either way.
bool ReceiveStream(TDataChannel& channel, FileStream& stream, std::uint64_t& moved) {
  const long long start = stream.Position();
  if (start < 0) throw std::runtime_error("Invalid restart position.");
  if (channel.FCutAtStart && stream.Size() > start) stream.SetSize(start);
  ByteStream& io = channel.Io();
  TThrottler* throttle = channel.Intercept();
  if (TcpSocket* plain = throttle ? nullptr : io.PlainSocket()) {
    std::optional<SplicePipe> pipe;
    try {
      pipe.emplace();
    } catch (const std::runtime_error&) {
      // no pipe to be had: the bytes go through this process instead
    }
    if (pipe) {
      if (const std::optional<bool> written = SpliceStream(channel, *plain, *pipe, stream, moved))
        return *written;
    }
  }
  std::vector<char> buffer(throttle ? kTransferPieceSize : kReceiveBufferSize);
  while (!channel.FStopped) {
    const std::size_t got = io.Receive(buffer.data(), buffer.size());
    if (got == 0) return true;
    if (throttle) throttle->AfterReceive(got);
    try {
      stream.Write(buffer.data(), got);
    } catch (const std::exception&) {
      return false;  // a full disk, for one: the transfer ends here
    }
    moved += got;
  }
  return true;
}

// Moves the payload, counting the file bytes moved; false (or an exception) when the transfer
// failed.
bool MovePayload(TDataChannel& channel, ControlSession& session, std::uint64_t& moved) {
  if (auto* stream = std::get_if<std::unique_ptr<FileStream>>(&channel.FData)) {
    if (channel.FFtpOperation == TFtpOperation::ftpRetr) {
      SendStream(channel, **stream, session, moved);
      return true;
    }
    const bool written = ReceiveStream(channel, **stream, moved);
    session.PollDuringTransfer();
    // An upload is final only when whole and its client is still there to hear so: an atomic
    // upload then replaces its target, and not after an ABOR or a lost control connection.
    if (!written || channel.FStopped || session.Closed()) return false;
    (*stream)->Complete();
    return true;
  }
  if (auto* listing = std::get_if<TListingPieces>(&channel.FData)) {
    SendListing(channel.Io(), channel.Intercept(), *listing, [&] {
      session.PollDuringTransfer();
      return !channel.FStopped;
    });
    return true;
  }
  return true;
}

// Runs the transfer; for a file (file_path given) reports it to OnTransferEnd once the channel
// and the file are released.
void RunChannel(TCommand& command, bool tls_client_role, const std::string* file_path) {
  TFtpContext& context = command.Context();
  ControlSession& session = command.Session();
  command.SendReply = false;
  TFtpReply final_reply;
  TTransferRecord record;
  bool opened = false;
  {
    ChannelRelease release(context);
    TDataChannel& channel = *context.DataChannel;
    channel.FNegotiateTLS = context.DataProtection == TDataProtection::Private;
    record.direction = channel.FFtpOperation == TFtpOperation::ftpRetr
                           ? TTransferDirection::Outgoing
                           : TTransferDirection::Incoming;
    const auto start = std::chrono::steady_clock::now();
    // A connection that cannot be used has been answered with the one final reply.
    opened = channel.Open(tls_client_role);
    if (opened) {
      bool moved = false;
      try {
        moved = MovePayload(channel, session, record.bytes);
      } catch (const std::exception&) {
        moved = false;
      }
      channel.CloseConnection(moved);
      channel.FReply = moved ? channel.FOKReply : channel.FErrorReply;
      final_reply = channel.FReply;
    }
    record.elapsed = std::chrono::steady_clock::now() - start;
    // The channel and the payload go before the final reply, so that the file is closed when
    // the client hears that the transfer ended and the queued commands find no used channel.
  }
  if (file_path) {
    record.path = *file_path;
    record.completed = opened && final_reply.Code() == 226;
    TFtpEngine& engine = command.Engine();
    if (engine.OnTransferEnd) {
      try {
        engine.OnTransferEnd(context, record);
      } catch (const std::exception&) {
        // a record that cannot be kept never costs the client its reply
      }
    }
  }
  if (!opened) return;
  session.WriteReply(final_reply);
  session.RunQueuedCommands();
}

}  // namespace

bool CheckDataChannel(TCommand& command) {
  const TFtpContext& context = command.Context();
  // SECURITY: where the server requires protected data, nothing moves before PROT P.
  if (command.Engine().RequireTLS == TTlsRequirement::LoginAndData &&
      context.DataProtection != TDataProtection::Private) {
    command.Reply.SetReply(521, "Data connection cannot be opened with this PROT setting.");
    return false;
  }
  if (context.DataChannel && !context.FDataPortDenied) return true;
  command.Reply.SetReply(425, "Can't open data connection.");
  return false;
}

void RunTransfer(TCommand& command, bool tls_client_role) {
  RunChannel(command, tls_client_role, nullptr);
}

void RunFileTransfer(TCommand& command, bool tls_client_role, const std::string& path) {
  RunChannel(command, tls_client_role, &path);
}

void RunListingTransfer(TCommand& command, TListingPieces listing, const TFtpReply& preliminary) {
  if (!CheckDataChannel(command)) return;
  TDataChannel& channel = *command.Context().DataChannel;
  channel.FFtpOperation = TFtpOperation::ftpRetr;
  channel.FData = std::move(listing);
  channel.FOKReply.SetReply(226, "Closing data connection.");
  channel.FErrorReply.SetReply(426, "Data connection closed abnormally.");
  command.Session().WriteReply(preliminary);
  RunTransfer(command, false);
}

}  // namespace corvane
