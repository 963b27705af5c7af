#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_identity.h"
#include "service/ftp/ftp_context.h"

namespace corvane {

// The program's connection context: the engine's context plus the user's own bandwidth and the
// identity its file operations run as.
class TMyContext : public TFtpContext {
 public:
  // Units of 1024 bytes per second; 0 or less means the user has no limit of its own.
  std::int32_t Bandwidth = 0;
  // Set at login: the machine account's identity, or the runas account's for users.xml
  // accounts; std::nullopt acts as the service itself.
  std::optional<FileIdentity> Identity;
  // The identity of the session's thread itself (the service's), learnt at its first switch to
  // Identity, so later switches need not ask the kernel for it.
  std::optional<FileIdentity> ThreadIdentity;
};

}  // namespace corvane
