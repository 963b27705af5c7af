#pragma once

#include <string>
#include <vector>

#include "service/ftp/ftp_reply.h"
#include "service/ftp/listing_pieces.h"

namespace corvane {

class TCommand;
class TFtpContext;

// Sizes of the data side: a stream moves in blocks, sockets see buffers of at most a piece.
inline constexpr std::size_t kTransferBlockSize = 102400;
inline constexpr std::size_t kTransferPieceSize = 32768;

// True when the connection has a data channel that a transfer may use; otherwise sets the
// command's reply and returns false (nothing else changes): 521 when the engine requires
// protected data and the connection has not asked for it (PROT P), else 425 "Can't open data
// connection.".
bool CheckDataChannel(TCommand& command);

// Runs one transfer on the context's data channel, whose operation, payload and final replies
// are set and whose preliminary reply has been sent: opens the data connection, moves the
// payload while polling the control connection, writes the final reply, frees the payload and
// the channel, then runs the command lines that were queued meanwhile. The command's own reply
// is not sent afterwards. When the data connection cannot be opened, the channel's error reply
// is the command's one final reply. The channel is freed in every case.
void RunTransfer(TCommand& command, bool tls_client_role);

// RunTransfer for a file transfer (RETR, STOR, STOU, APPE) of the absolute virtual path: once
// the channel and the file are released, raises the engine's OnTransferEnd with what was moved,
// before the final reply (after it when the data connection could not be opened, whose reply is
// written at once).
void RunFileTransfer(TCommand& command, bool tls_client_role, const std::string& path);

// The data-connection half of a listing: the 425 check, then the listing's wire text goes out
// after the preliminary reply, made piece by piece, polling the control connection at its
// polling points, ending with 226 or 426 as for a file download.
void RunListingTransfer(TCommand& command, TListingPieces listing, const TFtpReply& preliminary);

}  // namespace corvane
