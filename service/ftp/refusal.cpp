/*
 * Maps each refusal to its FTP reply and tells whether it ends the session; TRefused carries the
 * refusal with the reply's first line as its message.
 */
#include "service/ftp/refusal.h"

namespace corvane {

TRefused::TRefused(TRefusal refusal)
    : std::runtime_error(RefusalReply(refusal).Lines().front()), refusal_(refusal) {}

TFtpReply RefusalReply(TRefusal refusal) {
  switch (refusal) {
    case TRefusal::kPermissionDenied:
      break;
    case TRefusal::kQuotaExceeded:
      return TFtpReply(552, "Quota exceeded.");
    case TRefusal::kTooManySessions:
      return TFtpReply(421, "Too many sessions for this account.");
  }
  // kPermissionDenied, and any value without its own case, gets 550.
  return TFtpReply(550, "Permission denied.");
}

bool RefusalCloses(TRefusal refusal) {
  return refusal == TRefusal::kTooManySessions;
}

}  // namespace corvane
