// Metrics, health and the drain: the server object's counters fed from the engine's events, the
// storage check and the endpoint that serves both, and the gentle first part of a stop.
#include <chrono>
#include <stdexcept>

#include "formats/server_settings.h"
#include "platform/ip_address.h"
#include "platform/storage_probe.h"
#include "platform/systemd_notify.h"
#include "service/defence/login_defence.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/transfer.h"
#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/server_metrics.h"
#include "service/metrics/storage_check.h"
#include "service/server/ftpserver.h"

namespace corvane {
namespace {

// Beyond drainseconds, what the rest of the stop (the deactivation) may take.
constexpr std::chrono::seconds kStopAfterDrain{30};

std::optional<TTransferResultMetric> ResultOf(const TTransferOutcome& outcome) {
  switch (outcome.result) {
    case TTransferResult::kCompleted:
      return TTransferResultMetric::kOk;
    case TTransferResult::kAborted:
      return TTransferResultMetric::kAborted;
    case TTransferResult::kNotOpened:
    case TTransferResult::kForeignDataPeer:
    case TTransferResult::kFailed:
      return TTransferResultMetric::kFailed;
    case TTransferResult::kQuotaExceeded:
      // An upload cut by the quota ran (its time counts from the preliminary reply); one refused
      // before it began did not.
      if (outcome.elapsed > std::chrono::steady_clock::duration::zero())
        return TTransferResultMetric::kFailed;
      break;
    case TTransferResult::kNoDataConnection:
    case TTransferResult::kDataNotProtected:
    case TTransferResult::kNoFile:
    case TTransferResult::kRefused:
      break;  // refused before it ran: not a transfer
  }
  return std::nullopt;
}

}  // namespace

void TFTPServer::AttachMetrics() {
  TFtpEngine& engine = *engine_;
  engine.OnTransferOutcome = [this](TTransferKind kind, const TTransferOutcome& outcome) {
    CountTransfer(kind, outcome);
  };
  engine.OnDataTlsHandshakeFailed = [this] { metrics_->TlsHandshakeFailed(); };
  engine.OnClientRefused = [this] { metrics_->Login(TLoginResult::kRefused); };
  metrics_->SetGauges({
      .sessions = [this] { return static_cast<double>(engine_->ConnectionCount()); },
      .bans =
          [this] {
            std::lock_guard lock(defence_lock_);
            return defence_ ? static_cast<double>(defence_->BanCount()) : 0.0;
          },
      .health = [this] { return Health().healthy ? 1.0 : 0.0; },
      .storage_check_seconds =
          [this] { return storage_check_ ? storage_check_->Current().seconds : 0.0; },
  });
}

void TFTPServer::CountTransfer(TTransferKind kind, const TTransferOutcome& outcome) {
  if (kind == TTransferKind::kListing) {
    metrics_->Listing();
    return;
  }
  if (const std::optional<TTransferResultMetric> result = ResultOf(outcome)) {
    metrics_->Transfer(kind == TTransferKind::kDownload ? TTransferDirectionMetric::kDownload
                                                        : TTransferDirectionMetric::kUpload,
                       *result, outcome.bytes);
  }
}

void TFTPServer::StartMonitoring() {
  const ServerSettings& settings = Settings();
  if (const auto& directory = settings.Text<ConfigKey::kHealthPath>()) {
    const std::string name = StorageProbeFileName();
    storage_check_ = std::make_unique<TStorageCheck>(
        [directory = *directory, name] { ProbeStorage(directory, name); });
  }
  if (const auto& text = settings.Text<ConfigKey::kMetrics>()) {
    // Checked when gc.xml was read: an address and a port.
    const std::optional<AddressAndPort> address = ParseEndpointText(*text);
    if (!address) throw std::runtime_error("Invalid metrics address " + *text);
    metrics_endpoint_ = std::make_unique<TMetricsEndpoint>(
        *address,
        TMetricsContent{[this] { return metrics_->Render(); }, [this] { return Health(); }});
  }
}

void TFTPServer::StopMonitoring() {
  metrics_endpoint_.reset();
  storage_check_.reset();  // its thread is told to end, never waited for
}

std::string TFTPServer::ClosedListenerText() const {
  std::string endpoints;
  for (const ConfigBinding& binding : Settings().FtpBindings()) {
    endpoints += (endpoints.empty() ? "" : ", ") + EndpointText(binding.address, binding.port);
  }
  if (endpoints.empty()) endpoints = EndpointText("0.0.0.0", engine_->DefaultPort());
  return "listener " + endpoints + " closed";
}

THealthVerdict TFTPServer::Health() const {
  if (draining_) return THealthVerdict::Failing("draining");
  if (!ftp_listening_) return THealthVerdict::Failing(ClosedListenerText());
  if (storage_check_) return storage_check_->Current().verdict;
  return THealthVerdict::Ok();
}

std::chrono::seconds TFTPServer::StopTimeLimit() const {
  return std::chrono::seconds(Settings().Number<ConfigKey::kDrainSeconds>().value_or(0)) +
         kStopAfterDrain;
}

void TFTPServer::Drain() {
  try {
    const int seconds = Settings().Number<ConfigKey::kDrainSeconds>().value_or(0);
    if (seconds <= 0 || !engine_->Active()) return;
    draining_ = true;
    // systemd waits for the drain and the stop after it.
    NotifyStopTakes(StopTimeLimit());
    engine_->Drain();
    Log("Draining: no new sessions; running transfers have " + std::to_string(seconds) +
        " s to finish");
    if (engine_->WaitSessionsEnded(std::chrono::steady_clock::now() +
                                   std::chrono::seconds(seconds))) {
      Log("Drained: every session has ended");
    } else {
      Log("Drain time is over: " + std::to_string(engine_->ConnectionCount()) +
          " sessions are closed");
    }
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

}  // namespace corvane
