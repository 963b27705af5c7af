/*
 * Keeps the node's counters in a prometheus-cpp registry and renders them together with gauges and
 * the process's usage. The constructor registers each counter family once and keeps raw pointers
 * to every labelled child. The count methods therefore index arrays by enum value and increment
 * with no lookup by label. Render collects the registry, then appends four gauge families built on
 * the spot from the gauge callbacks, then the process_* families, and serializes them all into the
 * text format.
 */
#include "service/metrics/server_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <stdexcept>
#include <vector>

#include "platform/process_usage.h"

namespace corvane {
namespace {

// The order must match the enums: the index is the enum's value, so TLoginResult::kRefused (2)
// labels its series "refused".
constexpr const char* kLoginResults[] = {"ok", "failed", "refused"};
constexpr const char* kDirections[] = {"download", "upload"};
constexpr const char* kTransferResults[] = {"ok", "failed", "aborted"};

// Builds an unlabelled family holding one sample. The value goes into the counter field for a
// counter and into the gauge field for anything else.
prometheus::MetricFamily Single(const std::string& name, const std::string& help,
                                prometheus::MetricType type, double value) {
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return prometheus::MetricFamily{name, help, type, {metric}};
}

prometheus::MetricFamily Gauge(const std::string& name, const std::string& help,
                               const std::function<double()>& read) {
  // An unset callback reads as 0.0 instead of throwing std::bad_function_call.
  return Single(name, help, prometheus::MetricType::Gauge, read ? read() : 0.0);
}

// The process's usage under the names every Prometheus client library gives them.
void AddProcessFamilies(std::vector<prometheus::MetricFamily>& families) {
  ProcessUsage usage;
  try {
    usage = ReadProcessUsage();
  } catch (const std::runtime_error&) {
    return;  // no /proc: the service's own numbers still go out
  }
  using prometheus::MetricType;
  // CPU time is exposed as a counter; the other values are gauges, converted from integers to
  // double.
  families.push_back(Single("process_cpu_seconds_total",
                            "Total user and system CPU time spent in seconds.", MetricType::Counter,
                            usage.cpu_seconds));
  families.push_back(Single("process_resident_memory_bytes", "Resident memory size in bytes.",
                            MetricType::Gauge, static_cast<double>(usage.resident_bytes)));
  families.push_back(Single("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                            MetricType::Gauge, static_cast<double>(usage.virtual_bytes)));
  families.push_back(Single("process_open_fds", "Number of open file descriptors.",
                            MetricType::Gauge, static_cast<double>(usage.open_descriptors)));
  families.push_back(Single("process_max_fds", "Maximum number of open file descriptors.",
                            MetricType::Gauge, static_cast<double>(usage.max_descriptors)));
  families.push_back(Single("process_threads", "Number of OS threads in the process.",
                            MetricType::Gauge, static_cast<double>(usage.threads)));
}

}  // namespace

TServerMetrics::TServerMetrics() : registry_(std::make_shared<prometheus::Registry>()) {
  // Add({}) makes the single unlabelled child. The stored pointer stays valid while registry_ owns
  // the family.
  sessions_total_ = &prometheus::BuildCounter()
                         .Name("corvane_sessions_total")
                         .Help("FTP sessions started (connections that reached admission).")
                         .Register(*registry_)
                         .Add({});
  auto& logins = prometheus::BuildCounter()
                     .Name("corvane_logins_total")
                     .Help(
                         "Logins by result: ok, failed (a refused password), refused (a client "
                         "turned away before it could log in: banned, rules.txt, maxperip, "
                         "maxcon).")
                     .Register(*registry_);
  // The bound 3 is the size of both logins_ and kLoginResults.
  for (int result = 0; result < 3; ++result) {
    logins_[result] = &logins.Add({{"result", kLoginResults[result]}});
  }
  auto& transfers = prometheus::BuildCounter()
                        .Name("corvane_transfers_total")
                        .Help(
                            "File transfers that ran (RETR, STOR, STOU, APPE), by direction and "
                            "result.")
                        .Register(*registry_);
  auto& bytes = prometheus::BuildCounter()
                    .Name("corvane_transfer_bytes_total")
                    .Help("Bytes of files moved over data connections, by direction.")
                    .Register(*registry_);
  // Every series is created up front: 2 directions times 3 results make 6 transfer series, plus 2
  // byte series. Each one therefore appears at 0 before its first event.
  for (int direction = 0; direction < 2; ++direction) {
    for (int result = 0; result < 3; ++result) {
      transfers_[direction][result] = &transfers.Add(
          {{"direction", kDirections[direction]}, {"result", kTransferResults[result]}});
    }
    // Bytes are labelled by direction only, so bytes from failed and aborted transfers add to the
    // same total.
    transfer_bytes_[direction] = &bytes.Add({{"direction", kDirections[direction]}});
  }
  listings_ = &prometheus::BuildCounter()
                   .Name("corvane_listings_total")
                   .Help("Directory listings sent over data connections (LIST, NLST, MLSD).")
                   .Register(*registry_)
                   .Add({});
  tls_handshake_failures_ = &prometheus::BuildCounter()
                                 .Name("corvane_tls_handshake_failures_total")
                                 .Help(
                                     "TLS handshakes that failed, on control and data "
                                     "connections.")
                                 .Register(*registry_)
                                 .Add({});
  proxy_header_rejects_ = &prometheus::BuildCounter()
                               .Name("corvane_proxy_header_rejects_total")
                               .Help(
                                   "Connections from a load balancer closed for a missing or "
                                   "invalid PROXY protocol header.")
                               .Register(*registry_)
                               .Add({});
}

TServerMetrics::~TServerMetrics() = default;

void TServerMetrics::SessionStarted() {
  sessions_total_->Increment();
}

void TServerMetrics::Login(TLoginResult result) {
  // The enum value picks the child, for example TLoginResult::kFailed (1) increments
  // result="failed".
  logins_[static_cast<int>(result)]->Increment();
}

void TServerMetrics::Transfer(TTransferDirectionMetric direction, TTransferResultMetric result,
                              std::uint64_t bytes) {
  // For example, Transfer(kUpload, kAborted, 4096) adds 1 to transfers_[1][2] and 4096 to
  // transfer_bytes_[1].
  const int way = static_cast<int>(direction);
  transfers_[way][static_cast<int>(result)]->Increment();
  transfer_bytes_[way]->Increment(static_cast<double>(bytes));
}

void TServerMetrics::Listing() {
  listings_->Increment();
}

void TServerMetrics::TlsHandshakeFailed() {
  tls_handshake_failures_->Increment();
}

void TServerMetrics::ProxyHeaderRejected() {
  proxy_header_rejects_->Increment();
}

std::string TServerMetrics::Render() const {
  // This takes a snapshot of the registered counters at the moment of rendering.
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  // The gauge families are not registered. They are rebuilt on every render from callbacks run on
  // the calling thread, so each value is read at that moment.
  families.push_back(Gauge("corvane_sessions", "Open FTP sessions.", gauges_.sessions));
  families.push_back(Gauge("corvane_bans", "Bans in force that this node started.", gauges_.bans));
  families.push_back(Gauge("corvane_health",
                           "1 when the node is healthy (as /health says), 0 when not.",
                           gauges_.health));
  families.push_back(Gauge("corvane_storage_check_seconds",
                           "Duration of the last storage check, or of the running one when it "
                           "has taken longer.",
                           gauges_.storage_check_seconds));
  // The process families come last, and they are missing entirely when ReadProcessUsage fails.
  AddProcessFamilies(families);
  // The families are serialized in the order collected: counters, then gauges, then process usage.
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace corvane
