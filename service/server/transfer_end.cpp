// The transfer log: one xferlog line for every download and upload, written by the engine's
// OnTransferEnd once the file is closed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "formats/server_settings.h"
#include "platform/event_log.h"
#include "service/ftp/control_session.h"
#include "service/ftp/transfer_record.h"
#include "service/logs/transfer_log.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"

namespace corvane {
namespace {

// Whole seconds, at least 1: readers divide the bytes by them.
std::int64_t TransferSeconds(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return std::max<std::int64_t>(1, std::llround(seconds));
}

}  // namespace

void TFTPServer::SetTransferLog(const std::string& path) {
  if (path.empty()) {
    transfer_log_.reset();
    return;
  }
  // The service's event sink (given with SetAuditSink) takes the failure as an error event.
  transfer_log_ = std::make_unique<TransferLog>(path, [this](const std::string& text) {
    if (audit_ != nullptr) {
      audit_->Error(text);
    } else {
      WriteSystemLog(SystemLogPriority::kError, text);
    }
  });
}

void TFTPServer::OnTransferEnd(TFtpContext& context, const TTransferRecord& transfer) {
  if (!transfer_log_) return;
  TransferLogRecord record;
  record.time = std::time(nullptr);
  record.seconds = TransferSeconds(transfer.elapsed);
  record.remote_host = context.Client().address;
  record.bytes = transfer.bytes;
  record.path = transfer.path;
  record.incoming = transfer.direction == TTransferDirection::Incoming;
  // An anonymous session is logged by the identity it stated, as xferlog readers expect.
  const auto& anonymous = static_cast<const TMyContext&>(context).AnonymousIdentity;
  record.anonymous = anonymous.has_value();
  record.user = anonymous.value_or(context.Username);
  // The authentication option is fixed for the life of the server: every login of it is of the
  // same kind.
  record.machine_account = Settings().TextOr<ConfigKey::kAuthOption>() == "win";
  record.completed = transfer.completed;
  transfer_log_->Write(record);
}

}  // namespace corvane
