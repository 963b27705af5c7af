/*
 * Serves the metrics and health endpoint on civetweb. The constructor starts a civetweb context
 * whose begin_request callback, BeginRequest, takes the TMetricsContent from the request's user
 * data. AnswerMetricsRequest then decides the status, type and body without any I/O, and Send
 * writes them out. Any exception from the content callbacks becomes a 500 answer. Stopper releases
 * the context by stopping civetweb and dropping the library reference that the constructor took.
 */
#include "service/metrics/metrics_endpoint.h"

#include <civetweb.h>

#include <stdexcept>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
// This is the content type of the Prometheus text exposition format, version 0.0.4, which Render
// produces.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// Writes the answer through civetweb's response functions.
void Send(mg_connection* connection, const THttpAnswer& answer) {
  // Content-Length is always sent from the body size. No-store keeps proxies and browsers from
  // showing stale metrics or health.
  mg_response_header_start(connection, answer.status);
  mg_response_header_add(connection, "Content-Type", answer.content_type.c_str(), -1);
  const std::string length = std::to_string(answer.body.size());
  mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
  mg_response_header_add(connection, "Cache-Control", "no-store", -1);
  if (!answer.allow.empty()) mg_response_header_add(connection, "Allow", answer.allow.c_str(), -1);
  mg_response_header_send(connection);
  mg_write(connection, answer.body.data(), answer.body.size());
}

// civetweb hands every request here before it would do anything of its own.
int BeginRequest(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  const auto* content = static_cast<const TMetricsContent*>(request->user_data);
  // A request with no local URI is treated as the path "", so it gets a 404.
  const char* path = request->local_uri_raw != nullptr ? request->local_uri_raw : "";
  THttpAnswer answer;
  try {
    answer = AnswerMetricsRequest(request->request_method, path, *content);
  } catch (const std::exception& error) {
    // A throwing metrics or health callback still gets an answer: 500 with the exception's text as
    // one line.
    answer = {500, kTextType, std::string(error.what()) + "\n", {}};
  }
  Send(connection, answer);
  // A non-zero return tells civetweb the request was handled, so it does nothing of its own with
  // it.
  return answer.status;
}

}  // namespace

THttpAnswer AnswerMetricsRequest(std::string_view method, std::string_view path,
                                 const TMetricsContent& content) {
  // The path is checked before the method. For example, POST /x gets 404, while POST /metrics gets
  // 405 with "Allow: GET".
  if (path != "/metrics" && path != "/health") return {404, kTextType, "not found\n", {}};
  if (method != "GET") return {405, kTextType, "only GET\n", "GET"};
  // Each content callback runs only for its own path, so a health check never renders the metrics.
  if (path == "/metrics") return {200, kMetricsType, content.metrics(), {}};
  const THealthVerdict verdict = content.health();
  if (verdict.healthy) return {200, kTextType, "ok\n", {}};
  return {503, kTextType, verdict.reason + "\n", {}};
}

// This pairs with the mg_init_library call in the constructor, so each live endpoint holds exactly
// one library reference.
void TMetricsEndpoint::Stopper::operator()(mg_context* context) const {
  mg_stop(context);
  mg_exit_library();
}

TMetricsEndpoint::TMetricsEndpoint(const AddressAndPort& address, TMetricsContent content,
                                   std::chrono::milliseconds request_time_limit)
    : content_(std::move(content)) {
  const std::string listening = EndpointText(address.address, address.port);
  const std::string threads = std::to_string(kThreads);
  const std::string time_limit = std::to_string(request_time_limit.count());
  const std::string request_size = std::to_string(kMaxRequestSize);
  // SECURITY: no files are served (no document root), no keep-alive, and a request whose head is
  // slow or large is dropped: a client cannot hold the endpoint's threads for long.
  const char* options[] = {"listening_ports",
                           listening.c_str(),
                           "num_threads",
                           threads.c_str(),
                           "request_timeout_ms",
                           time_limit.c_str(),
                           "max_request_size",
                           request_size.c_str(),
                           "enable_keep_alive",
                           "no",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = BeginRequest;
  mg_init_data init{};
  init.callbacks = &callbacks;
  // The const_cast is needed only because user_data is void*; BeginRequest reads the content
  // through a const pointer. content_ is declared before context_, so it is destroyed after the
  // context has stopped, and request threads never see it gone.
  init.user_data = const_cast<TMetricsContent*>(&content_);
  init.configuration_options = options;
  char error_text[256] = "";
  unsigned error_code = 0;
  mg_error_data error{&error_code, error_text, sizeof error_text};
  mg_init_library(0);
  // On failure, civetweb writes its reason into error_text through the error structure above.
  mg_context* context = mg_start2(&init, &error);
  if (context == nullptr) {
    // No Stopper runs when the constructor throws, because context_ is still empty, so the library
    // reference is released here.
    mg_exit_library();
    throw std::runtime_error("Cannot serve metrics on " + listening + ": " +
                             (error_text[0] != '\0' ? error_text : "civetweb refused to start"));
  }
  context_.reset(context);
}

TMetricsEndpoint::~TMetricsEndpoint() = default;

int TMetricsEndpoint::Port() const {
  mg_server_port ports[1]{};
  // Asks for a single port. It returns 0 when civetweb reports none.
  return mg_get_server_ports(context_.get(), 1, ports) == 1 ? ports[0].port : 0;
}

}  // namespace corvane
