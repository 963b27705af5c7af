// The control connection served by a live engine on loopback: how handler errors, login
// errors and the directory event reach the client, FEAT on IPv6, the connection limits, the
// login time limit, required TLS for logins and deactivation of idle connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/unique_fd.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/endpoint.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

// The longest wait of each poll, in milliseconds.
constexpr int kWaitMs = 5000;

// A raw control connection that reads whole replies with a time limit on every wait.
class Client {
 public:
  // Connects from local_address when one is given (127.0.0.x plays several clients).
  explicit Client(const Endpoint& server, const std::string& local_address = "") {
    // The socket takes the server's family so the optional local bind and the connect use matching
    // addresses.
    fd_ = UniqueFd(::socket(server.family, SOCK_STREAM, 0));
    sockaddr_storage storage{};
    if (!local_address.empty()) {
      // Port 0 lets the system choose the source port; only the source address is fixed, which the
      // per-address limit test relies on.
      const socklen_t local_length = ToSockaddr(Endpoint{local_address, 0, server.family}, storage);
      if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), local_length) != 0)
        throw std::runtime_error("bind failed");
    }
    // The same storage is reused and overwritten with the server's address.
    const socklen_t length = ToSockaddr(server, storage);
    if (::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0)
      throw std::runtime_error("connect failed");
  }

  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; a short send counts as
  // failure and throws.
  void Send(const std::string& bytes) {
    if (::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("send failed");
  }

  // One reply with its CR LF line ends, multi-line replies included.
  std::string ReadReply() {
    // A first line like "553-first" opens a multi-line reply, which is collected up to the line
    // starting "553 "; lines keep their CR LF so replies compare whole.
    std::string reply = ReadLine();
    if (reply.size() > 4 && reply[3] == '-') {
      const std::string end = reply.substr(0, 3) + " ";
      for (std::string line = ReadLine();; line = ReadLine()) {
        reply += line;
        if (line.compare(0, 4, end) == 0) break;
      }
    }
    return reply;
  }

  std::string Command(const std::string& line) {
    Send(line + "\r\n");
    return ReadReply();
  }

  // Everything up to the server's end of the connection.
  std::string ReadToEnd() {
    // Fill throws when nothing arrives within kWaitMs, so this fails instead of hanging if the
    // server keeps the connection open.
    while (Fill()) {
    }
    return std::exchange(buffer_, {});
  }

  // True when the server ends the connection within the wait (unread bytes are skipped).
  bool ClosedByPeer() {
    // Up to 100 reads, each discarding what came; false when data keeps arriving through all
    // rounds, and a round with no data in time throws from Fill.
    for (int round = 0; round < 100; ++round) {
      if (!Fill()) return true;
      buffer_.clear();
    }
    return false;
  }

 private:
  std::string ReadLine() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        // The line keeps its CR LF, hence end + 2.
        std::string line = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 2);
        return line;
      }
      // A peer that closes mid-line makes this throw with the partial bytes in the message.
      if (!Fill()) throw std::runtime_error("closed; have " + buffer_);
    }
  }

  // Reads more; false when the peer closed. Throws when nothing comes in time.
  bool Fill() {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    // One descriptor is polled, so only a result of 1 means ready; a timeout (0) or an error (-1)
    // throws.
    if (::poll(&waiting, 1, kWaitMs) != 1) throw std::runtime_error("no data in time");
    char chunk[4096];
    const ssize_t got = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
    // Zero is an orderly close; a negative result is treated as closed too.
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  UniqueFd fd_;
  std::string buffer_;
};

// ExceptionReplyCode is the reply code used when the handler throws; the tests show that 0 gives
// 500.
TCommandHandler Entry(const char* word, int exception_code, TCommandEvent handler) {
  TCommandHandler entry;
  entry.Command = word;
  entry.ExceptionReplyCode = exception_code;
  entry.OnCommand = std::move(handler);
  return entry;
}

class ControlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The throwing password is checked before the user name, so it reaches the engine's handling
    // of a failing login event for any user.
    engine_.OnUserLogin = [](TFtpContext& context, const std::string& user,
                             const std::string& password) {
      if (password == "boom") throw std::runtime_error("'x1' is not a valid bandwidth");
      if (user != "ann" || password != "secret") return false;
      context.Authenticated = true;
      return true;
    };
  }
  void TearDown() override { engine_.SetActive(false); }

  Endpoint Start() {
    engine_.AddBinding("127.0.0.1", 0);
    engine_.SetActive(true);
    // Binding port 0 lets the system pick; front() gives the bound endpoint with its real port.
    return engine_.ListeningEndpoints().front();
  }

  // Waits (bounded) until the engine counts the given number of open connections.
  bool ConnectionsBecome(std::size_t count) {
    // 500 rounds of 10 ms, about five seconds; the count is polled because the engine's own
    // threads change it.
    for (int i = 0; i < 500; ++i) {
      if (engine_.ConnectionCount() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TFtpEngine engine_;
};

TEST_F(ControlSessionTest, HandlerErrorsBecomeTheEntrysExceptionReply) {
  TCommandTable& table = engine_.CommandHandlers();
  table.Add(Entry("DELX", 550, [](TCommand& command) {
    // The SHOW command below replies with this value, showing that it survives the throw.
    command.Context().RNFR = "/kept";  // a change made before the error stays
    throw std::runtime_error("Failed to delete");
  }));
  table.Add(Entry("BANG", 0, [](TCommand&) { throw std::runtime_error("went wrong"); }));
  table.Add(Entry("HUSH", 451, [](TCommand&) { throw std::runtime_error(""); }));
  table.Add(Entry("TWO", 553, [](TCommand& command) {
    command.Reply.SetFormat(TReplyFormat::rfIndentMidLines);
    throw std::runtime_error("first\nmiddle\nlast");
  }));
  table.Add(Entry("SHOW", 0,
                  [](TCommand& command) { command.Reply.SetReply(200, command.Context().RNFR); }));
  table.Add(Entry("BARE", 0, [](TCommand& command) { command.Reply.SetCode(250); }));
  Client client(Start());
  EXPECT_EQ(client.ReadReply(), "220 Service ready.\r\n");
  EXPECT_EQ(client.Command("DELX a"), "550 Failed to delete\r\n");
  EXPECT_EQ(client.Command("SHOW"), "200 /kept\r\n");
  // The lowercase word still reaches BANG, and its code 0 gives 500 with the error's text.
  EXPECT_EQ(client.Command("bang"), "500 went wrong\r\n");
  // An empty message keeps the entry's code with a default text.
  EXPECT_EQ(client.Command("HUSH"), "451 Permanent Error\r\n");
  // The three-line message becomes a multi-line reply, code and dash on every line but the last.
  EXPECT_EQ(client.Command("TWO"), "553-first\r\n553-middle\r\n553 last\r\n");
  // A code set without text gets "Ok".
  EXPECT_EQ(client.Command("BARE"), "250 Ok\r\n");
  EXPECT_EQ(client.Command("NOOP"), "200 NOOP Command successful.\r\n");
}

TEST_F(ControlSessionTest, LoginErrorAnswers503AndCountsNoAttempt) {
  Client client(Start());
  client.ReadReply();
  EXPECT_EQ(client.Command("USER ann"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(client.Command("PASS wrong"), "530 Not logged in.\r\n");
  // The throwing event answers 503 with its message; the wrong password after two of them still
  // gets 530 and the right one is still accepted.
  EXPECT_EQ(client.Command("PASS boom"), "503 'x1' is not a valid bandwidth\r\n");
  EXPECT_EQ(client.Command("PASS boom"), "503 'x1' is not a valid bandwidth\r\n");
  EXPECT_EQ(client.Command("PASS wrong"), "530 Not logged in.\r\n");
  EXPECT_EQ(client.Command("PASS secret"), "230 User logged in, proceed.\r\n");
  EXPECT_EQ(client.Command("PWD"), "257 \"/\" is working directory.\r\n");
}

TEST_F(ControlSessionTest, DirectoryEventMayChangeTheNewDirectory) {
  std::string seen;
  engine_.OnChangeDirectory = [&seen](TFtpContext&, std::string& directory) {
    seen += directory + ";";
    // The event may rewrite the directory; seen records each value before any rewrite, and XPWD
    // shows the rewritten one.
    if (directory == "/redirect") directory = "/elsewhere";
  };
  Client client(Start());
  client.ReadReply();
  client.Command("USER ann");
  client.Command("PASS secret");
  EXPECT_EQ(client.Command("CWD redirect"), "250 CWD Command successful.\r\n");
  EXPECT_EQ(client.Command("XPWD"), "257 \"/elsewhere\" is working directory.\r\n");
  EXPECT_EQ(client.Command("XCUP"), "250 \"/\" is working directory.\r\n");
  EXPECT_EQ(seen, "/redirect;/;");
}

TEST_F(ControlSessionTest, FeatOnIpv6LeavesOutCpsv) {
  if (!HostSupportsIpv6()) GTEST_SKIP() << "no IPv6 on this host";
  engine_.SetDefaultPort(0);  // no binding: the wildcard addresses of both families
  // With kIpv6 set the engine also listens on IPv6; the loop picks that endpoint and aims at ::1
  // on its port.
  engine_.SetSettings(testing::SettingsOf({{ConfigKey::kIpv6, "1"}}));
  engine_.SetActive(true);
  Endpoint v6;
  for (const Endpoint& endpoint : engine_.ListeningEndpoints())
    if (endpoint.family == AF_INET6) v6 = Endpoint{"::1", endpoint.port, AF_INET6};
  ASSERT_NE(v6.port, 0);
  std::optional<Client> client;
  // A host may have IPv6 and still refuse ::1; the test is skipped rather than failed.
  try {
    client.emplace(v6);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "::1 does not accept connections here";
  }
  client->ReadReply();
  const std::string feat = client->Command("FEAT");
  EXPECT_EQ(feat.find("CPSV"), std::string::npos) << feat;
  // CCC and EPRT appear next to each other in the list, each indented by one space.
  EXPECT_NE(feat.find("\r\n CCC\r\n EPRT\r\n"), std::string::npos) << feat;
}

TEST_F(ControlSessionTest, ConnectionsOverTheLimitGet421AndAreClosed) {
  engine_.SetSettings(testing::SettingsOf({{ConfigKey::kMaxConnections, "2"}}));
  const Endpoint server = Start();
  // With a limit of 2, both first connections are greeted.
  Client first(server), second(server);
  EXPECT_EQ(first.ReadReply(), "220 Service ready.\r\n");
  EXPECT_EQ(second.ReadReply(), "220 Service ready.\r\n");
  // Waiting until the engine counts both ensures the third is judged over the limit.
  ASSERT_TRUE(ConnectionsBecome(2));
  {
    Client third(server);
    EXPECT_EQ(third.ReadReply(), "421 Service not available, closing control connection.\r\n");
    EXPECT_TRUE(third.ClosedByPeer());
  }
  EXPECT_EQ(first.Command("QUIT"), "221 Goodbye.\r\n");
  EXPECT_TRUE(first.ClosedByPeer());
  // The count must drop before the fourth connects, or it could still be refused.
  ASSERT_TRUE(ConnectionsBecome(1));
  Client fourth(server);
  EXPECT_EQ(fourth.ReadReply(), "220 Service ready.\r\n");
  // The surviving connection is served normally after the refusals.
  EXPECT_EQ(second.Command("NOOP"), "200 NOOP Command successful.\r\n");
}

TEST_F(ControlSessionTest, ConnectionsOverThePerAddressLimitGet421AndOthersAreServed) {
  engine_.SetSettings(testing::SettingsOf({{ConfigKey::kMaxPerAddress, "2"}}));
  const Endpoint server = Start();
  const std::string kGreeting = "220 Service ready.\r\n";
  const std::string kFull = "421 Service not available, closing control connection.\r\n";
  // Optional so the first connection can be closed and reopened in the loop below.
  std::optional<Client> first(std::in_place, server, "127.0.0.2");
  Client second(server, "127.0.0.2");
  EXPECT_EQ(first->ReadReply(), kGreeting);
  EXPECT_EQ(second.ReadReply(), kGreeting);
  {
    Client third(server, "127.0.0.2");
    // ReadToEnd shows the 421 reply is all that is sent before the close.
    EXPECT_EQ(third.ReadToEnd(), kFull);
  }
  // Another source address has its own count and is served.
  Client other(server, "127.0.0.3");
  EXPECT_EQ(other.ReadReply(), kGreeting);
  ASSERT_TRUE(ConnectionsBecome(3));

  // Connections closing as others open: each freed slot is served again, never more.
  for (int round = 0; round < 20; ++round) {
    // Closing first and waiting until the count drops to 2 frees the slot before reconnecting.
    first.reset();
    ASSERT_TRUE(ConnectionsBecome(2)) << round;
    first.emplace(server, "127.0.0.2");
    EXPECT_EQ(first->ReadReply(), kGreeting) << round;
    Client over(server, "127.0.0.2");
    // The extra connection is refused in each round, so the count stays at the limit.
    EXPECT_EQ(over.ReadToEnd(), kFull) << round;
  }
  EXPECT_EQ(second.Command("NOOP"), "200 NOOP Command successful.\r\n");
}

TEST_F(ControlSessionTest, TheLoginTimeLimitClosesConnectionsThatDoNotLogIn) {
  engine_.SetSettings(testing::SettingsOf({{ConfigKey::kLoginTimeout, "1"}}));  // one second
  const Endpoint server = Start();
  const std::string kTimeout = "421 Login time limit reached, closing control connection.\r\n";
  // Taken before connecting, so the measured wait covers the whole life of the silent client.
  const auto started = std::chrono::steady_clock::now();
  Client silent(server), chatty(server), half_line(server), logged_in(server);
  for (Client* client : {&silent, &chatty, &half_line, &logged_in}) client->ReadReply();
  EXPECT_EQ(logged_in.Command("USER ann"), "331 User name okay, need password.\r\n");
  EXPECT_EQ(logged_in.Command("PASS secret"), "230 User logged in, proceed.\r\n");
  // No CR LF is sent, so a partial command is pending when the limit runs out.
  half_line.Send("USER slo");
  // A client that keeps talking, even refused, does not push the limit back.
  chatty.Command("USER ann");
  for (const char* line : {"PASS wrong", "NOOP", "PASS wrong", "NOOP"}) chatty.Command(line);

  // The silent client is closed after about one second; 950 ms leaves room for timer rounding and
  // 4 s bounds a slow host.
  EXPECT_EQ(silent.ReadToEnd(), kTimeout);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(half_line.ReadToEnd(), kTimeout);
  EXPECT_EQ(chatty.ReadToEnd(), kTimeout);
  // Only the logged-in connection remains.
  ASSERT_TRUE(ConnectionsBecome(1));  // their threads and descriptors are gone

  // No limit once logged in, as written.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(logged_in.Command("NOOP"), "200 NOOP Command successful.\r\n");
  // Sending USER again after login does not bring the limit back, as the next sleep and NOOP show.
  EXPECT_EQ(logged_in.Command("USER ann"), "331 User name okay, need password.\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(logged_in.Command("NOOP"), "200 NOOP Command successful.\r\n");
  ASSERT_TRUE(ConnectionsBecome(1));
}

TEST_F(ControlSessionTest, RequiredTlsRefusesLoginsInPlainText) {
  // FEAT and HELP without any TLS requirement, compared below to show the requirement leaves them
  // unchanged.
  const std::string feat_before = [this] {
    Client client(Start());
    client.ReadReply();
    return client.Command("FEAT") + client.Command("HELP");
  }();
  // Stopped so new settings are in force when the engine starts again.
  engine_.SetActive(false);
  for (const char* requirement : {"1", "2"}) {
    engine_.SetSettings(testing::SettingsOf({{ConfigKey::kRequireTls, requirement}}));
    engine_.SetActive(true);
    Client client(engine_.ListeningEndpoints().front());
    client.ReadReply();
    const std::string refused = "530 Not logged in: TLS required, use AUTH TLS first.\r\n";
    EXPECT_EQ(client.Command("USER ann"), refused);
    EXPECT_EQ(client.Command("PASS secret"), refused);
    // Without a login, other commands get the plain 530.
    EXPECT_EQ(client.Command("PWD"), "530 Not logged in.\r\n");
    EXPECT_EQ(client.Command("FEAT") + client.Command("HELP"), feat_before);
    engine_.SetActive(false);
  }
}

TEST_F(ControlSessionTest, DeactivationClosesIdleConnections) {
  const Endpoint server = Start();
  Client idle(server), half_line(server), mid_telnet(server);
  for (Client* client : {&idle, &half_line, &mid_telnet}) client->ReadReply();
  half_line.Send("USER someb");
  mid_telnet.Send("\xff\xfa\x18");  // inside a subnegotiation
  ASSERT_TRUE(ConnectionsBecome(3));
  // When SetActive(false) returns the count is already 0, even for connections holding partial
  // input.
  engine_.SetActive(false);
  EXPECT_EQ(engine_.ConnectionCount(), 0u);
  for (Client* client : {&idle, &half_line, &mid_telnet}) EXPECT_TRUE(client->ClosedByPeer());
}

}  // namespace
}  // namespace corvane
