#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

enum class TTransferDirection { Outgoing, Incoming };

// What a transfer moved, for the counters of the server object.
enum class TTransferKind { kDownload, kUpload, kListing };

// How one file transfer (RETR, STOR, STOU or APPE) ended, as the engine reports it once the data
// connection is closed and the file released, before the transfer's final reply goes out.
struct TTransferRecord {
  // The absolute virtual path of the file.
  std::string path;
  // Outgoing: from the server to the client (RETR); Incoming: to the server.
  TTransferDirection direction = TTransferDirection::Outgoing;
  // Bytes moved over the data connection.
  std::uint64_t bytes = 0;
  // From the opening of the data connection (or the attempt) to its close.
  std::chrono::steady_clock::duration elapsed{};
  // True when the final reply is 226; false after a failure, an ABOR or a data connection that
  // could not be opened.
  bool completed = false;
};

}  // namespace corvane
