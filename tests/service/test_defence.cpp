// The server object's login defence on live loopback connections from several 127.0.0.x
// addresses: the delay after a refused password, bans and their end, the audit events, and
// the management port's delay.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/cmd_server.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"
#include "tests/support/line_client.h"
#include "tests/support/server_directory.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Bound in milliseconds passed to every LineClient and used as the WaitFor limit, so a server that
// never answers fails the test after 5 s instead of hanging it.
constexpr int kWaitMs = 5000;
// Login delay under test. Delayed replies must take at least kDelayMs - 50 (250 ms). Undelayed
// ones must take under kDelayMs, or under kDelayMs / 2 (150 ms) where another session must not be
// held up.
constexpr int kDelayMs = 300;
// First line every accepted control connection must read; a connection from a banned address reads
// "<closed>" instead.
constexpr const char* kGreeting = "220 Corvane Server (https://www.corvane.example)";
// Added to every Start so the management port always has a known password to test against.
constexpr const char* kManagementPassword = "m-pass";

// Collects audit events from any thread; other events are not expected here.
class AuditRecorder : public EventSink {
 public:
  // Only audit events are recorded; information and error messages are dropped.
  void Information(const std::string&) override {}
  void Error(const std::string&) override {}
  // Appends under the lock, then wakes every WaitFor caller so it re-checks the whole list.
  void Audit(const std::string& text) override {
    std::lock_guard lock(mutex_);
    events_.push_back(text);
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, so callers can compare it while server threads go on
  // appending.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (bounded) until an event equal to text has arrived.
  bool WaitFor(const std::string& text, milliseconds limit) {
    // A unique_lock is needed because wait_for releases it while waiting and takes it back before
    // each predicate check.
    std::unique_lock lock(mutex_);
    // The predicate runs once before any waiting, so an event that has already arrived returns
    // true at once, even with a zero limit. False comes back only when the limit passes without a
    // match.
    return changed_.wait_for(lock, limit, [&] {
      for (const std::string& event : events_)
        if (event == text) return true;
      return false;
    });
  }

 private:
  // Guards events_ for Audit on server threads and for Events and WaitFor on the test thread.
  std::mutex mutex_;
  // Notified on each Audit; WaitFor sleeps on it between checks.
  std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// Each test calls Start once with its settings, then talks to the running server through
// LineClient connections bound to chosen loopback addresses.
class DefenceTest : public ::testing::Test {
 protected:
  // Starts a server object with the settings under test.
  void Start(testing::SettingTexts settings = {}, const std::string& rules = "") {
    // The one account every test logs in as: user bob, password right.
    testing::WriteFile(dir_.File("users.xml"),
                       "<users><user><username>bob</username><password>right</password>"
                       "<homedir>/tmp</homedir><status>1</status></user></users>");
    // An empty rules argument writes no rules file at all.
    if (!rules.empty()) testing::WriteFile(dir_.File("rules.txt"), rules);
    // The sink is set before Configure and Activate, so refusals on the very first connection
    // already reach audit_.
    server_ = std::make_unique<TFTPServer>(dir_.Path());
    settings.emplace_back(ConfigKey::kManagementPassword, kManagementPassword);
    server_->SetAuditSink(&audit_);
    server_->Configure(testing::LoopbackConfig(dir_.Path(), settings));
    server_->Activate();
    // On failure the server's main log is printed, which usually says why it could not listen.
    ASSERT_TRUE(server_->Engine().Active()) << dir_.MainLog();
  }

  // Stops the server explicitly before the fixture's members, including the directory and the
  // recorder it writes to, are destroyed.
  void TearDown() override { server_.reset(); }

  testing::LineClient Connect(const std::string& from) {
    // Binds the client to the given source address, so each 127.0.0.x is counted as a separate
    // peer. No line is read, so a banned connection can still be checked for "<closed>".
    return testing::LineClient(server_->Engine().ListeningEndpoints().at(0), kWaitMs, from);
  }

  // A connection from the address past its greeting.
  testing::LineClient Greeted(const std::string& from) {
    // EXPECT rather than ASSERT, so a wrong greeting is reported and the client is still returned
    // to the test.
    testing::LineClient client = Connect(from);
    EXPECT_EQ(client.ReadLine(), kGreeting);
    return client;
  }

  // Expects exactly one reply line per command.
  static std::string Ask(testing::LineClient& client, const std::string& line) {
    client.Send(line + "\r\n");
    return client.ReadLine();
  }

  // Sends a PASS and returns its reply with the time it took.
  static std::pair<std::string, milliseconds> TimedPass(testing::LineClient& client,
                                                        const std::string& password) {
    // Timing starts before the send and ends after the reply is read, so it covers any delay the
    // server adds.
    const auto start = Clock::now();
    std::string reply = Ask(client, "PASS " + password);
    return {reply, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }

  testing::ServerDirectory dir_;
  AuditRecorder audit_;
  std::unique_ptr<TFTPServer> server_;
};

TEST_F(DefenceTest, ARefusedPasswordWaitsAndNothingElseDoes) {
  // Only the delay is configured; no ban settings, so three refusals just close the session.
  Start({{ConfigKey::kLoginDelay, std::to_string(kDelayMs)}});
  testing::LineClient guesser = Greeted("127.0.0.2");
  testing::LineClient other = Greeted("127.0.0.3");
  EXPECT_EQ(Ask(guesser, "USER bob"), "331 User name okay, need password.");
  EXPECT_EQ(Ask(other, "USER bob"), "331 User name okay, need password.");

  // The other session is answered at once while the guesser waits.
  guesser.Send("PASS wrong\r\n");
  // Gives the server time to receive the refused PASS and start its delay before the other session
  // asks anything.
  std::this_thread::sleep_for(milliseconds(50));
  const auto other_start = Clock::now();
  EXPECT_EQ(Ask(other, "NOOP"), "200 NOOP Command successful.");
  // Must answer within 150 ms (300 / 2), well inside the guesser's delay, so the delay holds up
  // only the refused session.
  EXPECT_LT(Clock::now() - other_start, milliseconds(kDelayMs / 2));
  // This reply is released only after the delay.
  EXPECT_EQ(guesser.ReadLine(), "530 Not logged in.");

  const auto [refused, refused_took] = TimedPass(guesser, "wrong");
  EXPECT_EQ(refused, "530 Not logged in.");
  // The second refusal waits at least 250 ms, the 300 ms delay less 50 ms of slack.
  EXPECT_GE(refused_took, milliseconds(kDelayMs - 50));
  const auto [closing, closing_took] = TimedPass(guesser, "wrong");  // the third: 421, delayed
  EXPECT_EQ(closing, "421 Service not available, closing control connection.");
  EXPECT_GE(closing_took, milliseconds(kDelayMs - 50));

  const auto [accepted, accepted_took] = TimedPass(other, "right");
  EXPECT_EQ(accepted, "230 User logged in, proceed.");
  // A correct password is answered without the delay.
  EXPECT_LT(accepted_took, milliseconds(kDelayMs));
}

TEST_F(DefenceTest, BansStartAtTheThresholdSpareOthersAndEndOnTime) {
  // An ACCEPT rule for the address does not lift its ban.
  Start({{ConfigKey::kBanFailures, "3"},
         {ConfigKey::kBanWindow, "60"},
         {ConfigKey::kBanDuration, "1"}},
        "POLICY REJECT\r\nACCEPT 127.0.0.0/8\r\n");
  {
    // The first connection closes at the end of this scope after two refusals.
    testing::LineClient first = Greeted("127.0.0.2");
    Ask(first, "USER bob");
    EXPECT_EQ(Ask(first, "PASS a"), "530 Not logged in.");
    EXPECT_EQ(Ask(first, "PASS b"), "530 Not logged in.");
  }
  // Refusals count per address across connections; a good login counts for nothing.
  testing::LineClient second = Greeted("127.0.0.2");
  Ask(second, "USER bob");
  // The successful login neither resets nor adds to the address's count of two.
  EXPECT_EQ(Ask(second, "PASS right"), "230 User logged in, proceed.");
  // The reply is ignored. This user name appears in the audit event in backslash-escaped form, as
  // the expected list below shows.
  Ask(second, "USER \x1b[2J\x07");
  EXPECT_EQ(Ask(second, "PASS c"), "530 Not logged in.");  // the third: the ban starts

  // Taken right after the third refusal, so the measured ban time is slightly shorter than the
  // real one.
  const auto banned_at = Clock::now();
  // A fresh connection from the banned address is closed before any greeting.
  testing::LineClient refused = Connect("127.0.0.2");
  EXPECT_EQ(refused.ReadLine(), "<closed>");  // no greeting, no reply
  // A different address is still greeted during the ban.
  Greeted("127.0.0.3");
  // The connection open before the ban goes on.
  EXPECT_EQ(Ask(second, "NOOP"), "200 NOOP Command successful.");

  ASSERT_TRUE(audit_.WaitFor("Ban of 127.0.0.2 ended", milliseconds(kWaitMs)));
  const auto ban_took = Clock::now() - banned_at;
  // A 1 s ban: at least 800 ms leaves 200 ms for the late start time, and under 3000 ms catches a
  // ban that never ends.
  EXPECT_GE(ban_took, milliseconds(800));
  EXPECT_LT(ban_took, milliseconds(3000));
  // Once the ban has ended, the address is greeted again.
  Greeted("127.0.0.2");

  // The exact order is three refusals, the ban, one refused connection and the ban's end; the
  // successful login adds no event.
  EXPECT_EQ(audit_.Events(), (std::vector<std::string>{
                                 "Refused login from 127.0.0.2 for user \"bob\"",
                                 "Refused login from 127.0.0.2 for user \"bob\"",
                                 "Refused login from 127.0.0.2 for user \"\\x1b[2J\\x07\"",
                                 "Banned 127.0.0.2 for 1 s after 3 refused logins within 60 s",
                                 "Refused connection from 127.0.0.2: banned",
                                 "Ban of 127.0.0.2 ended",
                             }));
  const std::string log = dir_.MainLog();
  // One rejected connection gives exactly one log line.
  EXPECT_EQ(testing::CountOccurrences(log, " - 127.0.0.2 Rejecting as banned. \r\n"), 1u) << log;
}

TEST_F(DefenceTest, WithoutSettingsNothingIsDelayedOrBanned) {
  // No delay or ban settings at all.
  Start();
  // Five connections of two refusals each, so ten refusals from one address, none of them delayed
  // and none ending in a ban.
  for (int round = 0; round < 5; ++round) {
    testing::LineClient client = Greeted("127.0.0.2");
    Ask(client, "USER bob");
    for (int i = 0; i < 2; ++i) {
      const auto [reply, took] = TimedPass(client, "wrong");
      EXPECT_EQ(reply, "530 Not logged in.");
      EXPECT_LT(took, milliseconds(kDelayMs));
    }
  }
  // Only the audit trail records them.
  EXPECT_EQ(audit_.Events().size(), 10u);
}

TEST_F(DefenceTest, UserNamesInTheAuditTrailAreCut) {
  Start();
  // A context with no connection behind it, so the event's address is empty: note the two spaces
  // in "from  for".
  TMyContext context;
  // The handler is called directly with a 100 KiB user name.
  EXPECT_FALSE(server_->Engine().OnUserLogin(context, std::string(100 * 1024, 'u'), "x"));
  const std::vector<std::string> events = audit_.Events();
  ASSERT_EQ(events.size(), 1u);
  // The name is cut to its first 61 characters followed by "...".
  EXPECT_EQ(events[0], "Refused login from  for user \"" + std::string(61, 'u') + "...\"");
}

TEST_F(DefenceTest, AWrongManagementPasswordWaits) {
  Start({{ConfigKey::kLoginDelay, std::to_string(kDelayMs)}});
  // No source address is given; the audit event below shows the peer as 127.0.0.1.
  testing::LineClient client(server_->ManagementServer().ListeningEndpoints().at(0), kWaitMs);
  EXPECT_EQ(client.ReadLine(), "200 Welcome");
  auto start = Clock::now();
  // A wrong management password waits the same delay as a refused FTP login.
  EXPECT_EQ(Ask(client, "USERSSTATUS wrong"), "201 Authorization failed");
  EXPECT_GE(Clock::now() - start, milliseconds(kDelayMs - 50));
  start = Clock::now();
  // The right password is answered without the delay.
  EXPECT_EQ(Ask(client, std::string("USERSSTATUS ") + kManagementPassword), "200 0");
  EXPECT_LT(Clock::now() - start, milliseconds(kDelayMs));
  // The refusal is audited with the peer's address, as the fail2ban filter reads refused logins.
  EXPECT_EQ(
      audit_.Events(),
      (std::vector<std::string>{"Refused login from 127.0.0.1 for user \"(management port)\""}));
}

TEST_F(DefenceTest, RefusalsOnEveryNodeCountTowardsOneBanThatHoldsAtAll) {
  // The ban directory both nodes share.
  testing::TempDir shared;
  const testing::SettingTexts settings{{ConfigKey::kBanFailures, "4"},
                                       {ConfigKey::kBanWindow, "60"},
                                       {ConfigKey::kBanDuration, "60"},
                                       {ConfigKey::kBanDir, shared.Path()}};
  // Four refusals within 60 s ban for 60 s, counted through the shared directory.
  Start(settings);
  // A second node: a program directory and an audit trail of its own, the same ban directory.
  testing::ServerDirectory other_dir;
  // Same account as the first node, so the same wrong password is refused on both.
  testing::WriteFile(other_dir.File("users.xml"), testing::ReadFile(dir_.File("users.xml")));
  AuditRecorder other_audit;
  // Lives on the stack and is destroyed when the test ends, before TearDown stops the first node.
  TFTPServer other(other_dir.Path());
  other.SetAuditSink(&other_audit);
  other.Configure(testing::LoopbackConfig(other_dir.Path(), settings));
  other.Activate();
  const Endpoint nodes[] = {server_->Engine().ListeningEndpoints().at(0),
                            other.Engine().ListeningEndpoints().at(0)};

  // Refusals alternate between the nodes; the fourth in all bans the client, at the node where
  // it happens.
  for (int refusal = 0; refusal < 4; ++refusal) {
    // refusal % 2 sends refusals 0 and 2 to the first node and 1 and 3 to the second, so the
    // fourth, which bans, lands on the second node.
    testing::LineClient client(nodes[refusal % 2], kWaitMs, "127.0.0.2");
    EXPECT_EQ(client.ReadLine(), kGreeting) << refusal;
    Ask(client, "USER bob");
    EXPECT_EQ(Ask(client, "PASS wrong"), "530 Not logged in.");
  }
  // A zero limit only checks events that have already arrived.
  EXPECT_TRUE(other_audit.WaitFor("Banned 127.0.0.2 for 60 s after 4 refused logins within 60 s",
                                  milliseconds(0)));
  for (const Endpoint& node : nodes) {
    EXPECT_EQ(testing::LineClient(node, kWaitMs, "127.0.0.2").ReadLine(), "<closed>");
    EXPECT_EQ(testing::LineClient(node, kWaitMs, "127.0.0.3").ReadLine(), kGreeting);
  }
  // The first node recorded the refused connection from the first pass of the loop above.
  EXPECT_TRUE(audit_.WaitFor("Refused connection from 127.0.0.2: banned", milliseconds(0)));
  // The ban file is named after the address and holds an "until" line.
  EXPECT_NE(testing::ReadFile(shared.File("ban-127.0.0.2")).find("\nuntil "), std::string::npos);
}

TEST_F(DefenceTest, AnUnusableBanDirectoryLeavesTheNodeToCountAlone) {
  testing::TempDir shared;
  // Never created before the first refusals, so the directory cannot be used at first.
  const std::string directory = shared.File("bans");
  // Two refusals ban, so the node's own count alone reaches the threshold.
  Start({{ConfigKey::kBanFailures, "2"},
         {ConfigKey::kBanWindow, "60"},
         {ConfigKey::kBanDuration, "60"},
         {ConfigKey::kBanDir, directory}});
  // One connection, one refusal.
  const auto refuse = [&](const std::string& from) {
    testing::LineClient client = Greeted(from);
    Ask(client, "USER bob");
    EXPECT_EQ(Ask(client, "PASS wrong"), "530 Not logged in.");
  };
  refuse("127.0.0.2");
  refuse("127.0.0.2");  // the node's own count bans
  EXPECT_EQ(Connect("127.0.0.2").ReadLine(), "<closed>");
  std::string log = dir_.MainLog();
  // Two refusals touched the missing directory, yet the warning appears exactly once.
  EXPECT_EQ(testing::CountOccurrences(log, "Ban directory " + directory + " cannot be used ("), 1u)
      << log;
  EXPECT_NE(log.find("): refused logins and bans are counted by this node alone"),
            std::string::npos);

  // Once the directory is there, refusals are shared again, and the log says so once.
  std::filesystem::create_directory(directory);
  // One refusal from each of two new addresses, each below the threshold of two, so neither is
  // banned.
  refuse("127.0.0.3");
  refuse("127.0.0.4");
  log = dir_.MainLog();
  // Reported once, although two refusals found the directory usable.
  EXPECT_EQ(testing::CountOccurrences(log, "Ban directory " + directory +
                                               " can be used again: refused logins and bans are "
                                               "shared by every node"),
            1u)
      << log;
  // A single refusal, below the threshold, already creates the address's file in the shared
  // directory.
  EXPECT_TRUE(std::filesystem::exists(directory + "/ban-127.0.0.4"));
}

TEST_F(DefenceTest, DeactivationCutsADelayShort) {
  // A 60 s delay, far longer than kWaitMs, so only a cut-short delay can pass the check below.
  Start({{ConfigKey::kLoginDelay, "60000"}});
  testing::LineClient client = Greeted("127.0.0.2");
  Ask(client, "USER bob");
  // Sent without reading the reply, so the delay is still under way when the server is
  // deactivated.
  client.Send("PASS wrong\r\n");
  std::this_thread::sleep_for(milliseconds(100));
  const auto start = Clock::now();
  server_->Deactivate();
  // Deactivate must not wait out the 60 s delay.
  EXPECT_LT(Clock::now() - start, milliseconds(kWaitMs));
}

}  // namespace
}  // namespace corvane
