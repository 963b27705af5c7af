// The record of each file transfer that the engine hands to OnTransferEnd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_data_support.h"

namespace corvane {
namespace {

using datatest::FtpClient;
using datatest::Pattern;
using datatest::TestServer;
using datatest::WriteFile;

constexpr const char* kClosing = "226 Closing data connection.";
constexpr const char* kAbnormal = "426 Data connection closed abnormally.";

// Sends a transfer command over a fresh passive connection, moves the data, returns the final
// reply.
std::string PassiveTransfer(FtpClient& client, const std::string& command,
                            const std::string& upload = "") {
  TcpSocket data = client.OpenPassive();
  client.Send(command);
  const std::string preliminary = client.ReadReply();
  if (preliminary.rfind("1", 0) != 0) return preliminary;
  if (command.rfind("STOR", 0) == 0 || command.rfind("APPE", 0) == 0) {
    data.SendAll(upload);
    data.Close();
  } else {
    FtpClient::ReadAll(data);
  }
  return client.ReadReply();
}

class TransferRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }
  TestServer server_;
};

TEST_F(TransferRecordTest, EveryFileTransferIsReportedOnceBeforeItsFinalReply) {
  const std::string content = Pattern(3 * 102400 + 777);
  WriteFile(server_.Local("/down.bin"), content);
  WriteFile(server_.Local("/a.txt"), "0123456789");
  for (const bool throttled : {false, true}) {
    // Unthrottled, plain data goes through sendfile and splice; throttled through buffers.
    SCOPED_TRACE(throttled ? "throttled" : "plain");
    server_.throttle_bits = throttled ? 0x7fffffff : 0;
    server_.records.clear();
    FtpClient client(server_.Address());
    client.Login();
    EXPECT_EQ(PassiveTransfer(client, "RETR down.bin"), kClosing);
    client.Command("REST 100");
    EXPECT_EQ(PassiveTransfer(client, "RETR down.bin"), kClosing);
    EXPECT_EQ(PassiveTransfer(client, "STOR up.bin", Pattern(600013)), kClosing);
    EXPECT_EQ(PassiveTransfer(client, "APPE a.txt", "abc"), kClosing);
    // Neither a listing nor a file the handler refuses is a transfer.
    EXPECT_EQ(PassiveTransfer(client, "NLST"), kClosing);
    EXPECT_EQ(PassiveTransfer(client, "RETR missing.bin").substr(0, 4), "550 ");
    // The record is there as soon as the final reply is.
    const std::vector<TTransferRecord> records = server_.Records();
    ASSERT_EQ(records.size(), 4u);
    const struct {
      const char* path;
      TTransferDirection direction;
      std::uint64_t bytes;
    } expected[] = {
        {"/down.bin", TTransferDirection::Outgoing, content.size()},
        {"/down.bin", TTransferDirection::Outgoing, content.size() - 100},
        {"/up.bin", TTransferDirection::Incoming, 600013},
        {"/a.txt", TTransferDirection::Incoming, 3},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(records[i].path, expected[i].path);
      EXPECT_EQ(records[i].direction, expected[i].direction);
      EXPECT_EQ(records[i].bytes, expected[i].bytes);
      EXPECT_TRUE(records[i].completed);
      EXPECT_LT(records[i].elapsed, std::chrono::seconds(30));
    }
  }
}

TEST_F(TransferRecordTest, FailedAndAbortedTransfersAreIncomplete) {
  WriteFile(server_.Local("/big.bin"), Pattern(2 * 1024 * 1024));
  WriteFile(server_.Local("/huge.bin"), Pattern(16 * 1024 * 1024));
  WriteFile(server_.Local("/f.txt"), "data");
  server_.engine.PassiveAcceptTimeoutMs = 300;
  FtpClient client(server_.Address());
  client.Login();

  // The data connection never comes.
  client.Command("EPSV");
  client.Send("STOR f.txt");
  client.ReadReply();
  EXPECT_EQ(client.ReadReply(), kAbnormal);

  // ABOR during a slow download.
  server_.throttle_bits = 32768 * 8 * 10;
  TcpSocket data = client.OpenPassive();
  client.Send("RETR big.bin");
  client.ReadReply();
  char first[1];
  ASSERT_EQ(data.Receive(first, 1), 1u);
  client.Send("ABOR");
  EXPECT_EQ(client.ReadReply(), "226 Closing data connection.");
  EXPECT_EQ(client.ReadReply(), kAbnormal);
  server_.throttle_bits = 0;

  // The client drops the data connection of a download larger than the sockets' buffers.
  data = client.OpenPassive();
  client.Send("RETR huge.bin");
  client.ReadReply();
  ASSERT_EQ(data.Receive(first, 1), 1u);
  data.Close();
  EXPECT_EQ(client.ReadReply(), kAbnormal);

  const std::vector<TTransferRecord> records = server_.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].path, "/f.txt");
  EXPECT_EQ(records[0].direction, TTransferDirection::Incoming);
  EXPECT_EQ(records[0].bytes, 0u);
  for (const TTransferRecord& record : records) EXPECT_FALSE(record.completed) << record.path;
  // Each counts what went out before it ended.
  EXPECT_GT(records[1].bytes, 0u);
  EXPECT_LT(records[1].bytes, 2u * 1024 * 1024);
  EXPECT_LT(records[2].bytes, 16u * 1024 * 1024);
}

}  // namespace
}  // namespace corvane
