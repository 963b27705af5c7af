#pragma once

#include <stdexcept>

#include "service/ftp/ftp_reply.h"

namespace corvane {

// Why the server's rules refuse a command (not a failure of the command itself).
enum class TRefusal {
  kPermissionDenied,  // 550 Permission denied.
  kQuotaExceeded,     // 552 Quota exceeded.
  kTooManySessions,   // 421 Too many sessions for this account. (the connection closes)
};

// Raised by a handler to refuse its command before it changes anything: the command's final
// reply is the refusal's own, whatever the command's exception code, and a transfer command
// refuses before its data connection is used.
class TRefused : public std::runtime_error {
 public:
  explicit TRefused(TRefusal refusal);
  TRefusal Refusal() const { return refusal_; }

 private:
  TRefusal refusal_;
};

// The reply of a refusal.
TFtpReply RefusalReply(TRefusal refusal);
// Whether the connection closes after the refusal's reply.
bool RefusalCloses(TRefusal refusal);

}  // namespace corvane
