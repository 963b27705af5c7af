// The choice of a session's data rate from the server's and the user's limits, and the login that
// sets it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "service/ftp/ftp_engine.h"
#include "service/ftpserver.h"
#include "service/mycontext.h"
#include "tests/support/server_directory.h"

namespace corvane {
namespace {

constexpr std::int32_t kMaxRate = std::numeric_limits<std::int32_t>::max();

TEST(DataRateTest, TheUserLimitReplacesTheGlobalOneAndZeroIsFullSpeed) {
  const struct {
    std::int32_t global, user, bits_per_sec;  // 0: full speed
  } cases[] = {
      {0, 0, 0},
      {-1, 0, 0},
      {0, -5, 0},
      {10, 0, 81920},  // a machine account has no limit of its own
      {10, -3, 81920},
      {10, 50, 409600},  // above the global value: replaced, not combined
      {50, 10, 81920},   // below it as well
      {0, 1, 8192},
      {262143, 0, 262143 * 8192},
      {262144, 0, kMaxRate},  // 2^31 bits per second does not fit: the largest rate
      {kMaxRate, 0, kMaxRate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataBitsPerSecond(c.global, c.user), c.bits_per_sec) << c.global << " " << c.user;
  }
}

TEST(DataRateTest, EachLoginSetsTheRateOfItsAccount) {
  testing::ServerDirectory dir;
  testing::WriteFile(dir.File("users.xml"),
                     "<users><user><username>slow</username><password>pw</password>"
                     "<homedir>" +
                         dir.Path() +
                         "</homedir><bandwidth>20</bandwidth><status>1</status></user>"
                         "<user><username>plain</username><password>pw</password><homedir>" +
                         dir.Path() + "</homedir><status>1</status></user></users>");
  TFTPServer server(dir.Path());
  server.SetLogDir(dir.File("logs"));
  server.SetCertFile(dir.File("default.cer"));
  server.SetKeyFile(dir.File("default.key"));
  server.SetBandwidth(10);
  server.AddFtpBinding("127.0.0.1", 0);
  server.AddManagementBinding("127.0.0.1", 0);
  server.Activate();
  TMyContext context;
  ASSERT_TRUE(server.Engine().OnUserLogin(context, "slow", "pw")) << dir.MainLog();
  EXPECT_EQ(context.DataBitsPerSecond, 20 * 8192);
  // A later login of another account on the same connection gets that account's rate.
  ASSERT_TRUE(server.Engine().OnUserLogin(context, "plain", "pw"));
  EXPECT_EQ(context.DataBitsPerSecond, 10 * 8192);
}

}  // namespace
}  // namespace corvane
