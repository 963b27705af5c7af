/*
 * Exercises the management port of a running server through real sockets. Each test gets a fixture
 * that starts a server with a management password, opens management and FTP connections to its
 * loopback ports, and checks the one-line replies and the main log. The management tests show that
 * a command name matches in any case and that its first word after any spaces must equal the
 * password exactly. They also cover reloading users and rules, where reloaded rules decide only
 * connections made afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tcp_client.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/cmd_server.h"
#include "service/server/ftpserver.h"
#include "tests/support/server_directory.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

using testing::CountOccurrences;

using std::chrono::milliseconds;

// One bound for connecting, sending and each line read, so a server that stops answering fails the
// test instead of hanging it.
constexpr milliseconds kWait{5000};
constexpr const char* kPassword = "Se#cret%7&";
// The part of the main-log line written for each request whose password is wrong; tests count how
// often it occurs.
constexpr const char* kUnauthorized = " - Unauthorized request received at management port ";

// A server object with an FTP listener and a management listener on loopback ports that the
// system chooses, in a program directory of its own with a fresh certificate.
class ManagementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TFTPServer>(dir_.Path());
    server_->Configure(
        testing::LoopbackConfig(dir_.Path(), {{ConfigKey::kManagementPassword, kPassword}}));
    server_->Activate();
    // Every test needs the management listener, so setup stops here if it did not start; the main
    // log is shown to tell why.
    ASSERT_TRUE(server_->ManagementServer().Active()) << MainLog();
  }

  // Stops the server at the end of each test, while its program directory still exists.
  void TearDown() override { server_.reset(); }

  std::string File(const std::string& name) const { return dir_.File(name); }

  void WriteFile(const std::string& name, const std::string& content) {
    testing::WriteFile(File(name), content);
  }

  std::string MainLog() const { return dir_.MainLog(); }

  TcpClient ConnectTo(const Endpoint& endpoint) {
    return TcpClient::Connect("127.0.0.1", endpoint.port, kWait);
  }

  // A management connection past its greeting.
  TcpClient Management() {
    // Uses the first endpoint the management server listens on; at() throws if it has none.
    TcpClient client = ConnectTo(server_->ManagementServer().ListeningEndpoints().at(0));
    // The server greets before it takes requests, so the greeting is read here and later reads see
    // only replies.
    EXPECT_EQ(client.ReadLine(kWait, 1000), "200 Welcome");
    return client;
  }

  // The FTP greeting is left unread, so callers can check whether a greeting arrives at all.
  TcpClient Ftp() { return ConnectTo(server_->Engine().ListeningEndpoints().at(0)); }

  // Requests end in CRLF; exactly one reply line is read per request.
  std::string Ask(TcpClient& client, const std::string& request) {
    client.SendAll(request + "\r\n", kWait);
    return client.ReadLine(kWait, 1000);
  }

  testing::ServerDirectory dir_;
  std::unique_ptr<TFTPServer> server_;
};

TEST_F(ManagementTest, UsersStatusCountsOpenFtpConnections) {
  TcpClient management = Management();
  EXPECT_EQ(Ask(management, std::string("USERSSTATUS ") + kPassword), "200 0");

  // Neither client logs in; both count once the server has greeted them.
  TcpClient first = Ftp();
  TcpClient second = Ftp();
  // Reading both greetings ensures the server has taken both connections before they are counted.
  EXPECT_EQ(first.ReadLine(kWait, 1000).substr(0, 4), "220 ");
  EXPECT_EQ(second.ReadLine(kWait, 1000).substr(0, 4), "220 ");
  // The command name matches in any case, the password may follow several spaces, and later words
  // are ignored.
  EXPECT_EQ(Ask(management, std::string("usersstatus ") + kPassword), "200 2");
  EXPECT_EQ(Ask(management, std::string("UsersStatus  ") + kPassword + "  and more words"),
            "200 2");
}

TEST_F(ManagementTest, WrongOrMissingPassword) {
  TcpClient management = Management();
  // Each differs from kPassword: the first letter's case, a missing last character, an extra last
  // character, or a word before the password.
  for (const std::string& wrong :
       {std::string("USERSSTATUS se#cret%7&"), std::string("USERSRELOAD Se#cret%7"),
        std::string("RULESRELOAD Se#cret%7&&"), std::string("usersstatus x Se#cret%7&")}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(Ask(management, wrong), "201 Authorization failed");
  }
  // Each failed attempt adds exactly one unauthorized line to the main log.
  EXPECT_EQ(CountOccurrences(MainLog(), kUnauthorized), 4u);

  // No parameter at all: refused without a log line; the connection stays usable throughout.
  for (const char* bare : {"USERSSTATUS", "USERSRELOAD ", "rulesreload    "}) {
    SCOPED_TRACE(bare);
    EXPECT_EQ(Ask(management, bare), "500 Password required");
  }
  EXPECT_EQ(CountOccurrences(MainLog(), kUnauthorized), 4u);
  EXPECT_EQ(Ask(management, std::string("USERSSTATUS ") + kPassword), "200 0");
}

TEST_F(ManagementTest, UsersReload) {
  TcpClient management = Management();
  // No users.xml: nothing to load, still done.
  EXPECT_EQ(Ask(management, std::string("USERSRELOAD ") + kPassword), "200 Done");

  // A users file cut off inside its elements, so loading it fails.
  WriteFile("users.xml", "<users><user><username>a</username>");
  const std::string reply = Ask(management, std::string("USERSRELOAD ") + kPassword);
  EXPECT_EQ(reply.substr(0, 4), "500 ") << reply;
  // The 500 reply carries a reason after its code.
  EXPECT_GT(reply.size(), 4u);
}

TEST_F(ManagementTest, RulesReloadAppliesToNewConnections) {
  // Connected before any rules file exists, so it is greeted.
  TcpClient admitted = Ftp();
  EXPECT_EQ(admitted.ReadLine(kWait, 1000).substr(0, 4), "220 ");

  WriteFile("rules.txt", "POLICY REJECT\r\n");
  TcpClient management = Management();
  // A failed authorization must not load the file written above.
  EXPECT_EQ(Ask(management, "RULESRELOAD wrong"), "201 Authorization failed");
  TcpClient still_admitted = Ftp();
  EXPECT_EQ(still_admitted.ReadLine(kWait, 1000).substr(0, 4), "220 ");

  EXPECT_EQ(Ask(management, std::string("RULESRELOAD ") + kPassword), "200 Done");
  TcpClient refused = Ftp();
  // The rejected connection is closed before a greeting, so reading throws.
  EXPECT_THROW(refused.ReadLine(kWait, 1000), std::runtime_error);  // closed without greeting
  EXPECT_NE(MainLog().find(" - 127.0.0.1 Rejecting as per default policy. "), std::string::npos);

  // A missing rules file leaves no rules and keeps the policy: still refused.
  std::filesystem::remove(File("rules.txt"));
  EXPECT_EQ(Ask(management, std::string("RULESRELOAD ") + kPassword), "200 Done");
  TcpClient refused_again = Ftp();
  EXPECT_THROW(refused_again.ReadLine(kWait, 1000), std::runtime_error);
}

}  // namespace
}  // namespace corvane
