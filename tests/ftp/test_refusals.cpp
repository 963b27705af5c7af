// Refusals by the program's rules (TRefused) and uploads limited by a quota, against an
// in-process engine: the refusal's reply whatever the command's error code, nothing used of a
// prepared data connection, and an upload past its limit cut with 552 and taken back.
#include <gtest/gtest.h>

#include <string>

#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_output.h"
#include "service/ftp/refusal.h"
#include "test_data_support.h"

namespace corvane {
namespace {

using datatest::FtpClient;
using datatest::Pattern;
using datatest::ReadFile;
using datatest::TestServer;

constexpr const char* kDenied = "550 Permission denied.";
constexpr const char* kExceeded = "552 Quota exceeded.";

// A completion that lets the file grow by `limit` bytes and records
// whether the transfer took the upload back.
class LimitedGrowth final : public FileCompletion {
 public:
  LimitedGrowth(std::uint64_t limit, bool& discarded) : left_(limit), discarded_(discarded) {}
  void Complete(int) override {}
  bool Limited() const override { return true; }
  std::uint64_t Grant(std::uint64_t wanted) override {
    const std::uint64_t granted = std::min(wanted, left_);
    left_ -= granted;
    return granted;
  }
  void Discard(int fd) override {
    discarded_ = true;
    ASSERT_EQ(::ftruncate(fd, 0), 0);
  }

 private:
  std::uint64_t left_;
  bool& discarded_;
};

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }

  // Sends the command with a passive data connection opened first; its final reply, and
  // whether the data connection was closed in order without a byte.
  std::pair<std::string, bool> Refused(FtpClient& client, const std::string& command) {
    TcpSocket data = client.OpenPassive();
    const std::string reply = client.Command(command);
    if (data.WaitReadable(datatest::kWaitMs) != TcpSocket::WaitResult::Ready) return {reply, false};
    char byte;
    try {
      return {reply, data.Receive(&byte, 1) == 0};
    } catch (const std::exception&) {
      return {reply, false};  // reset
    }
  }

  // Uploads the bytes on a passive connection; the final reply.
  std::string Upload(FtpClient& client, const std::string& command, const std::string& bytes) {
    TcpSocket data = client.OpenPassive();
    client.Send(command);
    EXPECT_EQ(client.ReadReply().substr(0, 4), "150 ");
    try {
      data.SendAll(bytes);
      data.Close();
    } catch (const std::exception&) {
      // a cut upload may reset the connection while the client still sends
    }
    return client.ReadReply();
  }

  TestServer server_;
};

TEST_F(RefusalTest, ARefusalIsAnsweredWithItsOwnReplyBeforeAnyDataMoves) {
  const auto refuse = [](TRefusal refusal) {
    return [refusal](auto&&...) -> std::unique_ptr<FileStream> { throw TRefused(refusal); };
  };
  server_.engine.OnRetrieveFile = refuse(TRefusal::kPermissionDenied);
  server_.engine.OnStoreFile = refuse(TRefusal::kQuotaExceeded);
  server_.engine.OnListDirectory = [](TFtpContext&, const std::string&, const std::string&,
                                      const std::string&, TListOutput&) {
    throw TRefused(TRefusal::kPermissionDenied);
  };
  int renames = 0;
  server_.engine.OnRenameFrom = [](TFtpContext&, const std::string& path) {
    if (path == "/locked") throw TRefused(TRefusal::kPermissionDenied);
  };
  server_.engine.OnRenameFile = [&renames](TFtpContext&, const std::string&, const std::string&) {
    ++renames;
  };
  FtpClient client(server_.Address());
  client.Login();
  // The exception codes of these commands differ (550, 551, 450); a refusal answers alike.
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {{"RETR f", kDenied},   {"STOR f", kExceeded}, {"STOU", kExceeded},
               {"APPE f", kExceeded}, {"LIST", kDenied},     {"NLST /x", kDenied},
               {"MLSD", kDenied}};
  for (const auto& c : cases) {
    const auto [reply, closed_in_order] = Refused(client, c.command);
    EXPECT_EQ(reply, c.reply) << c.command;
    EXPECT_TRUE(closed_in_order) << c.command;
  }
  EXPECT_EQ(client.Command("STAT /x"), kDenied);
  EXPECT_EQ(client.Command("RNFR /locked"), kDenied);
  EXPECT_EQ(client.Command("RNTO /y").substr(0, 4), "550 ");  // the refused RNFR kept nothing
  EXPECT_EQ(client.Command("RNFR /free").substr(0, 4), "350 ");
  EXPECT_EQ(client.Command("RNTO /y").substr(0, 4), "250 ");
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(server_.Records().empty());  // nothing was transferred
}

TEST_F(RefusalTest, TooManySessionsClosesTheConnection) {
  server_.engine.OnUserLogin = [](TFtpContext&, const std::string&, const std::string&) -> bool {
    throw TRefused(TRefusal::kTooManySessions);
  };
  FtpClient client(server_.Address());
  client.Command("USER ann");
  EXPECT_EQ(client.Command("PASS pw"), "421 Too many sessions for this account.");
  EXPECT_EQ(client.Control().WaitReadable(datatest::kWaitMs), TcpSocket::WaitResult::Ready);
  char byte;
  EXPECT_EQ(client.Control().Receive(&byte, 1), 0u);
}

TEST_F(RefusalTest, AnUploadPastItsLimitIsCutAndTakenBack) {
  for (const bool throttled : {false, true}) {
    SCOPED_TRACE(throttled ? "buffered" : "plain");
    server_.throttle_bits = throttled ? 0x7fffffff : 0;
    bool discarded = false;
    std::uint64_t limit = 50000;
    server_.engine.OnStoreFile = [&](TFtpContext&, const std::string& path, bool) {
      std::unique_ptr<FileStream> file = server_.Open(path, O_RDWR | O_CREAT, "Cannot create");
      return std::make_unique<FileStream>(UniqueFd(::dup(file->Fd())),
                                          std::make_unique<LimitedGrowth>(limit, discarded));
    };
    FtpClient client(server_.Address());
    client.Login();
    EXPECT_EQ(Upload(client, "STOR over.bin", Pattern(300000)), kExceeded);
    EXPECT_TRUE(discarded);
    EXPECT_EQ(ReadFile(server_.Local("/over.bin")), "");
    EXPECT_FALSE(server_.Records().back().completed);
    // Exactly the limit fits.
    discarded = false;
    EXPECT_EQ(Upload(client, "STOR fits.bin", Pattern(50000)), "226 Closing data connection.");
    EXPECT_FALSE(discarded);
    EXPECT_TRUE(ReadFile(server_.Local("/fits.bin")) == Pattern(50000));
    EXPECT_EQ(client.Command("NOOP"), "200 NOOP Command successful.");
  }
}

}  // namespace
}  // namespace corvane
