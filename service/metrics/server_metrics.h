#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace prometheus {
class Counter;
class Registry;
}  // namespace prometheus

namespace corvane {

enum class TLoginResult { kOk, kFailed, kRefused };
enum class TTransferDirectionMetric { kDownload, kUpload };
enum class TTransferResultMetric { kOk, kFailed, kAborted };

// The node's numbers in the Prometheus text format: counters of what happened (safe and cheap to
// count from every thread: each is one atomic addition), gauges read when the metrics are
// rendered, and the process's own usage under the standard process_* names. Counters only grow
// while the object lives; the server object keeps it for the life of the service, so a reload of
// users or rules does not reset them. No label holds a user name, a path or an address: every
// series is one of a fixed few.
class TServerMetrics {
 public:
  // What the gauges read; each is called on the endpoint's threads while the metrics are
  // rendered, and must be safe there. A missing one reads 0.
  struct Gauges {
    std::function<double()> sessions;               // corvane_sessions
    std::function<double()> bans;                   // corvane_bans
    std::function<double()> health;                 // corvane_health: 1 or 0
    std::function<double()> storage_check_seconds;  // corvane_storage_check_seconds
  };

  TServerMetrics();
  ~TServerMetrics();
  TServerMetrics(const TServerMetrics&) = delete;
  TServerMetrics& operator=(const TServerMetrics&) = delete;

  // Set before the metrics are rendered.
  void SetGauges(Gauges gauges) { gauges_ = std::move(gauges); }

  void SessionStarted();
  void Login(TLoginResult result);
  void Transfer(TTransferDirectionMetric direction, TTransferResultMetric result,
                std::uint64_t bytes);
  void Listing();
  void TlsHandshakeFailed();
  void ProxyHeaderRejected();

  // Every metric in the text format (version 0.0.4). Never throws for the process's metrics: when
  // /proc cannot be read they are left out.
  std::string Render() const;

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  Gauges gauges_;
  prometheus::Counter* sessions_total_;
  prometheus::Counter* logins_[3];
  prometheus::Counter* transfers_[2][3];
  prometheus::Counter* transfer_bytes_[2];
  prometheus::Counter* listings_;
  prometheus::Counter* tls_handshake_failures_;
  prometheus::Counter* proxy_header_rejects_;
};

}  // namespace corvane
