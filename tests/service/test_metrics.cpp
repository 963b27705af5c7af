// The node's metrics and health: the answers of the HTTP endpoint, the endpoint against slow,
// large and many requests, the counters' text, and the storage check against failing and hanging
// storage.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/server_metrics.h"
#include "service/metrics/storage_check.h"
#include "tests/support/line_client.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;

TMetricsContent Content(THealthVerdict verdict) {
  return {[] { return std::string("corvane_sessions 2\n"); }, [verdict] { return verdict; }};
}

TEST(MetricsEndpointTest, AnswersGetOfTwoPathsAndNothingElse) {
  const TMetricsContent healthy = Content(THealthVerdict::Ok());
  const TMetricsContent draining = Content(THealthVerdict::Failing("draining"));
  const struct {
    const char* method;
    const char* path;
    const TMetricsContent& content;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/metrics", healthy, 200, "corvane_sessions 2\n"},
      {"GET", "/health", healthy, 200, "ok\n"},
      {"GET", "/health", draining, 503, "draining\n"},
      {"HEAD", "/health", healthy, 405, "only GET\n"},
      {"POST", "/metrics", healthy, 405, "only GET\n"},
      {"DELETE", "/health", healthy, 405, "only GET\n"},
      {"GET", "/", healthy, 404, "not found\n"},
      {"GET", "/metrics/", healthy, 404, "not found\n"},
      {"GET", "/Health", healthy, 404, "not found\n"},
      {"POST", "/other", healthy, 404, "not found\n"},
  };
  for (const auto& c : cases) {
    const THttpAnswer answer = AnswerMetricsRequest(c.method, c.path, c.content);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(answer.allow, c.status == 405 ? "GET" : "") << c.method << " " << c.path;
  }
  EXPECT_EQ(AnswerMetricsRequest("GET", "/metrics", healthy).content_type,
            "text/plain; version=0.0.4; charset=utf-8");
}

class EndpointTest : public ::testing::Test {
 protected:
  // The endpoint with a short request time limit, so slow clients are dropped quickly here.
  void SetUp() override {
    endpoint_ =
        std::make_unique<TMetricsEndpoint>(AddressAndPort{"127.0.0.1", 0}, content_, kTimeLimit);
  }

  testing::LineClient Client() {
    return testing::LineClient(Endpoint{"127.0.0.1", static_cast<std::uint16_t>(endpoint_->Port())},
                               kWaitMs);
  }

  // Sends the request and returns the status line and the body (what follows the head, up to
  // the close); "<closed>" for a connection closed without an answer.
  std::pair<std::string, std::string> Request(const std::string& request) {
    testing::LineClient client = Client();
    try {
      client.Send(request);
    } catch (const SocketError&) {
      // closed before it took the whole request: what it answered is still there
    }
    std::string answer;
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      if (client.Socket().WaitReadable(kWaitMs) != TcpSocket::WaitResult::Ready) break;
      std::size_t got = 0;
      try {
        got = client.Socket().Receive(buffer, sizeof buffer);
      } catch (const SocketError&) {
        break;  // a reset after the answer
      }
      if (got == 0) break;
      answer.append(buffer, got);
    }
    const std::size_t status_end = answer.find("\r\n");
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (status_end == std::string::npos) return {"<closed>", ""};
    return {answer.substr(0, status_end),
            head_end == std::string::npos ? "" : answer.substr(head_end + 4)};
  }

  static constexpr milliseconds kTimeLimit{400};
  TMetricsContent content_ = Content(THealthVerdict::Failing("storage: no answer in 2 s"));
  std::unique_ptr<TMetricsEndpoint> endpoint_;
};

TEST_F(EndpointTest, ServesOverHttp) {
  EXPECT_EQ(Request("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"),
            (std::pair<std::string, std::string>{"HTTP/1.1 503 Service Unavailable",
                                                 "storage: no answer in 2 s\n"}));
  EXPECT_EQ(Request("GET /metrics?x=1 HTTP/1.1\r\n\r\n"),
            (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "corvane_sessions 2\n"}));
  EXPECT_EQ(Request("PUT /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab").first,
            "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(Request("GET /../metrics/../../etc/passwd HTTP/1.1\r\n\r\n").first,
            "HTTP/1.1 404 Not Found");
}

TEST_F(EndpointTest, DropsRequestsThatAreSlowOrLargeWithoutHoldingUpOthers) {
  // A request that never ends its head, trickling a byte at a time: closed by the time limit,
  // while another client is served at once.
  testing::LineClient slow = Client();
  const auto start = Clock::now();
  slow.Send("GET /health HTTP/1.1\r\n");
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    try {
      slow.Send("X");
    } catch (const SocketError&) {
      closed = true;
    }
    if (!closed && slow.ReplyPending(0)) closed = slow.ReadLine() != "<timeout>";
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, kTimeLimit - milliseconds(50));
  EXPECT_LT(Clock::now() - start, milliseconds(2000));

  // A head larger than the bound gets no answer from a handler, only the connection's end or an
  // error status.
  const auto [status, body] =
      Request("GET /health HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
  EXPECT_TRUE(status == "<closed>" || status.rfind("HTTP/1.0 4", 0) == 0 ||
              status.rfind("HTTP/1.1 4", 0) == 0)
      << status;
  EXPECT_NE(body, "storage: no answer in 2 s\n");
  EXPECT_EQ(Request("GET /health HTTP/1.1\r\n\r\n").first, "HTTP/1.1 503 Service Unavailable");
}

TEST_F(EndpointTest, ManySilentConnectionsDoNotStopTheHealthCheck) {
  // More silent clients than the endpoint has threads: each is dropped after the time limit, so a
  // health check gets its answer within it.
  std::vector<testing::LineClient> silent;
  for (int i = 0; i < TMetricsEndpoint::kThreads + 4; ++i) silent.push_back(Client());
  const auto start = Clock::now();
  EXPECT_EQ(Request("GET /health HTTP/1.1\r\n\r\n").first, "HTTP/1.1 503 Service Unavailable");
  EXPECT_LT(Clock::now() - start, kTimeLimit * 3 + milliseconds(1000));
}

TEST(MetricsEndpointStartTest, AnAddressInUseFailsNamingIt) {
  TMetricsEndpoint first(AddressAndPort{"127.0.0.1", 0}, Content(THealthVerdict::Ok()));
  try {
    TMetricsEndpoint second(AddressAndPort{"127.0.0.1", first.Port()},
                            Content(THealthVerdict::Ok()));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("Cannot serve metrics on 127.0.0.1:" + std::to_string(first.Port())),
              std::string::npos)
        << error.what();
  }
}

TEST(ServerMetricsTest, CountersGaugesAndTheProcessInTheTextFormat) {
  TServerMetrics metrics;
  metrics.SetGauges({.sessions = [] { return 3.0; },
                     .bans = {},
                     .health = [] { return 1.0; },
                     .storage_check_seconds = {}});
  metrics.SessionStarted();
  metrics.Login(TLoginResult::kOk);
  metrics.Login(TLoginResult::kRefused);
  metrics.Login(TLoginResult::kRefused);
  metrics.Transfer(TTransferDirectionMetric::kUpload, TTransferResultMetric::kOk, 1000);
  metrics.Transfer(TTransferDirectionMetric::kUpload, TTransferResultMetric::kAborted, 24);
  metrics.Transfer(TTransferDirectionMetric::kDownload, TTransferResultMetric::kFailed, 7);
  metrics.Listing();
  metrics.TlsHandshakeFailed();
  metrics.ProxyHeaderRejected();
  const std::string text = metrics.Render();
  for (const char* line : {
           "# TYPE corvane_sessions_total counter\ncorvane_sessions_total 1\n",
           "corvane_logins_total{result=\"ok\"} 1\n",
           "corvane_logins_total{result=\"failed\"} 0\n",
           "corvane_logins_total{result=\"refused\"} 2\n",
           "corvane_transfers_total{direction=\"upload\",result=\"ok\"} 1\n",
           "corvane_transfers_total{direction=\"upload\",result=\"aborted\"} 1\n",
           "corvane_transfers_total{direction=\"download\",result=\"failed\"} 1\n",
           "corvane_transfers_total{direction=\"download\",result=\"ok\"} 0\n",
           "corvane_transfer_bytes_total{direction=\"upload\"} 1024\n",
           "corvane_transfer_bytes_total{direction=\"download\"} 7\n",
           "corvane_listings_total 1\n",
           "corvane_tls_handshake_failures_total 1\n",
           "corvane_proxy_header_rejects_total 1\n",
           "# TYPE corvane_sessions gauge\ncorvane_sessions 3\n",
           "corvane_bans 0\n",  // a gauge without a source reads 0
           "corvane_health 1\n",
           "# TYPE process_cpu_seconds_total counter\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_open_fds gauge\n",
           "# TYPE process_threads gauge\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// A probe the test drives: it passes, fails with a system error, or hangs until released.
class DrivenProbe {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hang_; });
    if (error_ != 0) throw std::system_error(error_, std::generic_category(), "write");
  }
  void Set(bool hang, int error) {
    std::lock_guard lock(mutex_);
    hang_ = hang;
    error_ = error;
    changed_.notify_all();
  }
  // Waits (bounded) for the probe to run n more times from now.
  bool WaitCalls(int n) {
    std::unique_lock lock(mutex_);
    const int target = calls_ + n;
    return changed_.wait_for(lock, milliseconds(kWaitMs), [&] { return calls_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hang_ = false;  // guarded by mutex_, as the two below
  int error_ = 0;
  int calls_ = 0;
};

// Waits (bounded) until the check says what is expected.
bool SaysWithin(const TStorageCheck& check, const std::string& reason) {
  for (const auto deadline = Clock::now() + milliseconds(kWaitMs); Clock::now() < deadline;
       std::this_thread::sleep_for(milliseconds(5))) {
    if (check.Current().verdict.reason == reason) return true;
  }
  return false;
}

TEST(StorageCheckTest, FailuresAndHangsMakeItUnhealthyUntilAProbePasses) {
  auto probe = std::make_shared<DrivenProbe>();
  probe->Set(true, 0);  // the first probe hangs
  std::optional<TStorageCheck> check;
  check.emplace([probe] { (*probe)(); }, milliseconds(20), milliseconds(200));
  EXPECT_EQ(check->Current().verdict.reason, "storage: not checked yet");
  ASSERT_TRUE(SaysWithin(*check, "storage: no answer in 200 ms"));
  EXPECT_GE(check->Current().seconds, 0.2);  // the hanging probe's time so far

  probe->Set(false, ENOTCONN);
  ASSERT_TRUE(SaysWithin(*check, "storage: Transport endpoint is not connected"));
  probe->Set(false, 0);
  ASSERT_TRUE(SaysWithin(*check, ""));
  EXPECT_TRUE(check->Current().verdict.healthy);
  EXPECT_LT(check->Current().seconds, 0.2);

  // A probe stuck for good holds neither Current() nor the destruction.
  probe->Set(true, 0);
  ASSERT_TRUE(probe->WaitCalls(1));
  const auto start = Clock::now();
  ASSERT_TRUE(SaysWithin(*check, "storage: no answer in 200 ms"));
  check.reset();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  probe->Set(false, 0);  // released: the thread sees that it is to end, and does
}

}  // namespace
}  // namespace corvane
