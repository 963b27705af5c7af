#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ip_address.h"
#include "service/metrics/health.h"

struct mg_context;

namespace corvane {

// What the endpoint serves; both are called on its threads and must be safe there, and quick.
struct TMetricsContent {
  std::function<std::string()> metrics;  // the Prometheus text format
  std::function<THealthVerdict()> health;
};

// The answer to one request, decided without any I/O.
struct THttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string allow;  // the Allow header of a 405; empty otherwise
};

// GET /metrics: 200 and the metrics; GET /health: 200 "ok", or 503 and the reason, one line each.
// Another method on these two paths: 405 (Allow: GET); any other path: 404. The query is ignored.
THttpAnswer AnswerMetricsRequest(std::string_view method, std::string_view path,
                                 const TMetricsContent& content);

// A node's HTTP endpoint for Prometheus and load balancers, served by civetweb (the HTTP server
// of prometheus-cpp's pull library) on a few threads of its own, apart from the FTP listeners:
// every request is answered by AnswerMetricsRequest. The request's head must arrive whole within
// the request time limit (5 s) and hold at most 8 KiB; otherwise the connection is closed. One
// request per connection (no keep-alive).
class TMetricsEndpoint {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeLimit{5000};
  static constexpr std::size_t kMaxRequestSize = 8192;
  static constexpr int kThreads = 8;

  // Starts serving at once (port 0: one the system chooses). Throws std::runtime_error naming the
  // address when it cannot be listened on.
  TMetricsEndpoint(const AddressAndPort& address, TMetricsContent content,
                   std::chrono::milliseconds request_time_limit = kRequestTimeLimit);
  // Stops accepting and waits for the requests being answered (each bounded by the time limit).
  ~TMetricsEndpoint();
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // The port listened on.
  int Port() const;

 private:
  struct Stopper {
    void operator()(mg_context* context) const;
  };

  const TMetricsContent content_;
  std::unique_ptr<mg_context, Stopper> context_;
};

}  // namespace corvane
