// PORT, EPRT, PASV, SPSV, EPSV and the file commands against an in-process engine.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "service/ftp/ftp_engine.h"
#include "service/net/endpoint.h"
#include "test_data_support.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

using datatest::FtpClient;
using datatest::kWaitMs;
using datatest::TestServer;

class DataCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }

  TestServer server_;
};

TEST_F(DataCommandsTest, PortAndEprtAnswerAsWritten) {
  // The replies for the protocol-2 EPRT and for EPSV foo or EPSV 2 differ depending on whether the
  // host has IPv6.
  const bool ipv6 = HostSupportsIpv6();
  const std::pair<std::string, std::string> cases[] = {
      {"PORT 127,0,0,1,0,21", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"PORT 127,0,0,1,4,0", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"PORT 127,0,0,2,19,137",
       "504 Data port can only be used by the same IP address used by the control connection."},
      {"PORT 127,0,0,1,x,1", "501 Syntax: PORT <sp> h1,h2,h3,h4,p1,p2 (each a number 0 to 255)"},
      {"EPRT |1|127.0.0.1|98505|", "501 Syntax: EPRT <sp> |proto|addr|port| (port 0 to 65535)"},
      {"PORT 127,0,0,1,19,137", "200 PORT Command successful."},
      {"EPRT", "501 Invalid number of arguments EPRT"},
      {"EPRT |3|127.0.0.1|5000|", "522 Network protocol mismatch, use (1)"},
      {"EPRT |2|::1|5000|", ipv6 ? "522 Network protocol mismatch, use (1)"
                                 : "522 Network protocol not supported, use (1)"},
      {"EPRT |1|127.0.0.1|0|", "500 Invalid port number"},
      {"EPRT |1|127.0.0.1|1024|",
       "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"EPRT |1||5000|", "500 Invalid IP Address"},
      {"EPRT |1|127.0.0.2|5000|",
       "504 Data port can only be used by the same IP address used by the control connection."},
      {"EPRT |1|127.0.0.1|5000|", "200 EPRT Command successful."},
      {"EPSV 3", "522 Protocol not supported, use (1)"},
      {"EPSV foo", ipv6 ? "522 Network protocol not supported, use (1,2)"
                        : "522 Network protocol not supported, use (1)"},
      {"EPSV 2", ipv6 ? "522 Network protocol mismatch, use (1)"
                      : "522 Network protocol not supported, use (1)"},
  };
  FtpClient client(server_.Address());
  // This is sent before Login, so it checks that data commands need a session.
  EXPECT_EQ(client.Command("PORT 127,0,0,1,19,137"), "530 Not logged in.");
  client.Login();
  // Streaming the command names the failing case in the test output.
  for (const auto& [command, reply] : cases) EXPECT_EQ(client.Command(command), reply) << command;
}

// A refused PORT or EPRT drops the channel that PASV prepared, so RETR and STOR get 425 until SPSV
// prepares a new one.
TEST_F(DataCommandsTest, ARefusedPortBlocksTransfersUntilAChannelIsPreparedAgain) {
  FtpClient client(server_.Address());
  client.Login();
  EXPECT_EQ(client.Command("RETR a.txt"), "425 Can't open data connection.");
  // ASSERT stops the test here, because every later expectation needs a prepared channel.
  ASSERT_EQ(client.Command("PASV").substr(0, 4), "227 ");
  EXPECT_EQ(client.Command("PORT 127,0,0,1,0,21").substr(0, 4), "504 ");
  EXPECT_EQ(client.Command("RETR a.txt"), "425 Can't open data connection.");
  EXPECT_EQ(client.Command("EPRT |1|127.0.0.2|5000|").substr(0, 4), "504 ");
  EXPECT_EQ(client.Command("STOR a.txt"), "425 Can't open data connection.");
  ASSERT_EQ(client.Command("SPSV").substr(0, 4), "227 ");
  // The channel is usable again: the handler runs (and fails on the missing file).
  EXPECT_EQ(client.Command("RETR a.txt").substr(0, 20), "550 Cannot open file");
}

TEST_F(DataCommandsTest, EpsvAllRefusesEveryOtherWayButEprtAndEpsv) {
  FtpClient client(server_.Address());
  client.Login();
  // The doubled space after 200 is part of the expected text.
  EXPECT_EQ(client.Command("EPSV all"), "200  EPSV ALL sent, now only accepting EPSV connections");
  // P@SW is refused like PASV. Only PORT gets an argument, so its refusal can't come from a
  // missing argument.
  for (const std::string word : {"PASV", "P@SW", "SPSV", "PORT"}) {
    const std::string argument = word == "PORT" ? " 127,0,0,1,19,137" : "";
    EXPECT_EQ(client.Command(word + argument), "501 " + word + " not allowed after EPSV ALL");
  }
  // EPRT is still accepted after EPSV ALL.
  EXPECT_EQ(client.Command("EPRT |1|127.0.0.1|5000|"), "200 EPRT Command successful.");
  EXPECT_EQ(client.Command("EPSV").substr(0, 4), "229 ");
  // REIN forgets EPSV ALL.
  EXPECT_EQ(client.Command("REIN").substr(0, 4), "220 ");
  // REIN ends the login, so the session must log in again before PASV.
  client.Login();
  EXPECT_EQ(client.Command("PASV").substr(0, 4), "227 ");
}

// Each passive command must bind exactly one listener. OnDataPortAfterBind counts these binds in
// server_.binds.
TEST_F(DataCommandsTest, PassiveRepliesNameAListeningPort) {
  struct Case {
    const char* command;
    const char* pattern;  // the port's high and low parts, or the whole port
  };
  const Case cases[] = {
      {"PASV", R"(227 Entering Passive Mode \(127,0,0,1,(\d+),(\d+)\)\.)"},
      {"P@SW", R"(227 Entering Passive Mode \(127,0,0,1,(\d+),(\d+)\)\.)"},
      {"SPSV", R"(227 (\d+))"},
      {"EPSV", R"(229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\))"},
      {"EPSV 1", R"(229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\))"},
  };
  FtpClient client(server_.Address());
  client.Login();
  for (const Case& c : cases) {
    // The count is read before the command, so the check below sees the bind made by this command
    // alone.
    const int binds = server_.binds;
    const std::string reply = client.Command(c.command);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reply, match, std::regex(c.pattern)))
        << c.command << ": " << reply;
    // The PASV and P@SW patterns have two groups, so the match size is 3 and 19,137 gives 5001.
    // SPSV and EPSV have one group and give the port directly.
    const int port =
        match.size() == 3 ? std::stoi(match[1]) * 256 + std::stoi(match[2]) : std::stoi(match[1]);
    EXPECT_GT(port, 1024) << c.command;  // a port of the system's choice, never 20
    EXPECT_EQ(server_.binds, binds + 1) << c.command;
    // Connecting within kWaitMs (10000 ms) shows that the named port really listens.
    TcpSocket data = TcpSocket::Open(AF_INET, nullptr);
    EXPECT_NO_THROW(data.Connect(Endpoint{"127.0.0.1", static_cast<std::uint16_t>(port)}, kWaitMs))
        << c.command;
  }
}

// This test builds its own TestServer, because the settings must be applied before Start.
TEST(DataPortRange, PassiveListenersTakeTheFirstFreePortOfTheRange) {
  // A port that was free a moment ago, and the one above it.
  TcpSocket probe = TcpSocket::Open(AF_INET, nullptr);
  probe.Bind(Endpoint{"127.0.0.1", 0, AF_INET}, false);
  const std::uint16_t low = probe.LocalEndpoint().port;
  probe.Close();
  TestServer server;
  // Setting the minimum and maximum to the same port makes a range of one port.
  server.engine.SetSettings(testing::SettingsOf({{ConfigKey::kPasvPortMin, std::to_string(low)},
                                                 {ConfigKey::kPasvPortMax, std::to_string(low)}}));
  server.Start();
  FtpClient first(server.Address());
  first.Login();
  // SPSV answers 227 followed by the bare port number.
  EXPECT_EQ(first.Command("SPSV"), "227 " + std::to_string(low));
  FtpClient second(server.Address());
  second.Login();
  const std::string range = std::to_string(low) + " - " + std::to_string(low);
  // The port is held by the first session's listener, so binding fails and the reply prints the
  // range as "low - low".
  EXPECT_EQ(second.Command("SPSV"), "500 Can not bind in port range (" + range + ")");
  // A failed SPSV leaves no channel behind.
  EXPECT_EQ(second.Command("RETR x"), "425 Can't open data connection.");
  // Freed by ABOR, the port serves the next listener.
  EXPECT_EQ(first.Command("ABOR"), "226 Closing data connection.");
  // ABOR on the first session closed its listener, so the same port can be bound again.
  EXPECT_EQ(second.Command("SPSV"), "227 " + std::to_string(low));
}

// Each handler records "name path" before it can fail, so the calls list shows the canonical path
// the engine passed on. The engine turns the thrown message into the reply text.
TEST_F(DataCommandsTest, FileCommandsHandCanonicalPathsToTheHandlers) {
  std::vector<std::string> calls;
  // record builds a handler that throws the failure message only when the path equals the failing
  // one.
  auto record = [&calls](const char* name, const char* failing, const char* failure) {
    return [&calls, name, failing, failure](TFtpContext&, const std::string& path) {
      calls.push_back(std::string(name) + " " + path);
      if (path == failing) throw std::runtime_error(failure);
    };
  };
  // After CWD /a, "missing" resolves to /a/missing and triggers this handler's failure.
  server_.engine.OnDeleteFile = record("delete", "/a/missing", "File dont exist");
  server_.engine.OnMakeDirectory = record("mkdir", "/a/bad", "Failed to create dir");
  server_.engine.OnRemoveDirectory = record("rmdir", "/a/bad", "Failed to remove dir");
  server_.engine.OnRenameFile = [&calls](TFtpContext&, const std::string& from,
                                         const std::string& to) {
    calls.push_back("rename " + from + " " + to);
    if (to == "/a/taken") throw std::runtime_error("Failed to rename");
  };
  // "..\\b.txt" from /a resolves to /b.txt, and "new/" keeps its trailing slash as /a/new/. MKD
  // and RMD answer 550 for a failure where XMKD and XRMD answer 551. The first RNTO has no RNFR
  // before it, so it is refused without calling the rename handler.
  const std::pair<std::string, std::string> cases[] = {
      {"RNTO y", "550 Failed to rename"},  // no RNFR yet
      {"CWD /a", "250 CWD Command successful."},
      {"DELE ..\\b.txt", "250 Requested file action okay, completed."},
      {"DELE missing", "550 File dont exist"},
      {"MKD new/", "257 Requested file action okay, completed."},
      {"MKD bad", "550 Failed to create dir"},
      {"XMKD bad", "551 Failed to create dir"},
      {"RMD /a/old", "250 Requested file action okay, completed."},
      {"RMD bad", "550 Failed to remove dir"},
      {"XRMD bad", "551 Failed to remove dir"},
      {"RNFR x", "350 Requested file action pending further information."},
      {"RNTO y", "250 Ok"},
      {"RNTO taken", "550 Failed to rename"},  // RNFR stays set
  };
  FtpClient client(server_.Address());
  client.Login();
  for (const auto& [command, reply] : cases) EXPECT_EQ(client.Command(command), reply) << command;
  // Failing calls are listed as well, once for each command. There is no entry for the RNTO sent
  // before RNFR. The last rename still starts from /a/x, because RNFR stays set after a failed
  // RNTO.
  const std::vector<std::string> expected = {
      "delete /b.txt",    "delete /a/missing",   "mkdir /a/new/", "mkdir /a/bad",
      "mkdir /a/bad",     "rmdir /a/old",        "rmdir /a/bad",  "rmdir /a/bad",
      "rename /a/x /a/y", "rename /a/x /a/taken"};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace corvane
