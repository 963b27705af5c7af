// The extension rows of the command table (SIZE, MDTM, MFMT, MLST of one entry, MKD naming its
// directory, OPTS UTF8) and how the switch changes HELP, FEAT, listing paths and encodings,
// driven through a control session whose peer end the test reads.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/ftp/control_session.h"
#include "service/ftp/fact_time.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_output.h"
#include "service/net/tcp_socket.h"
#include "tests/support/pending_bytes.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

using namespace std::chrono;

constexpr sys_seconds kGuideTime = sys_days{2011y / January / 5} + 8h + 7min + 1s;

// The fixture joins a socketpair: one end becomes the server's TcpSocket, and the test reads
// replies from the other. The engine callbacks answer from the entries_ map and record what they
// were asked in times_set_, made_ and listed_.
class ExtensionCommandsTest : public ::testing::Test {
 protected:
  ExtensionCommandsTest() {
    int fds[2];
    // SOCK_NONBLOCK lets a read of the client end return, rather than wait, when a command wrote
    // nothing.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair failed");
    server_ = TcpSocket(UniqueFd(fds[0]), nullptr);
    client_ = UniqueFd(fds[1]);
    // Keys are absolute paths without a trailing slash. The kinds cover a file, directories,
    // something that is neither, and a name whose last byte is not UTF-8.
    entries_["/work/guide.txt"] = {TFileInfo::TKind::File, 1234, kGuideTime};
    entries_["/work"] = {TFileInfo::TKind::Directory, 0, kGuideTime};
    entries_["/work/docs"] = {TFileInfo::TKind::Directory, 0, kGuideTime};
    entries_["/work/fifo"] = {TFileInfo::TKind::Other, 0, kGuideTime};
    entries_["/work/caf\xE9"] = {TFileInfo::TKind::File, 7, kGuideTime};
    // One trailing slash is stripped before lookup, so "/work/docs/" finds "/work/docs". The size
    // check keeps "/" as it is. A miss throws, and the tests expect that message after a 550 code.
    engine_.OnGetFileInfo = [this](TFtpContext&, const std::string& path) {
      const auto found = entries_.find(
          path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path);
      if (found == entries_.end())
        throw std::runtime_error("\"" + path + "\": No such file or directory");
      return found->second;
    };
    engine_.OnSetModifiedTime = [this](TFtpContext&, const std::string& path, sys_seconds when) {
      if (path == "/work/busy") throw std::runtime_error("\"/work/busy\": File in use.");
      times_set_.push_back({path, when});
    };
    // The path is recorded exactly as it arrived, trailing slash included, which lets the MKD test
    // compare it with the quoted reply.
    engine_.OnMakeDirectory = [this](TFtpContext&, const std::string& path) {
      if (path == "/work/exists") throw std::runtime_error("Failed to create dir");
      made_.push_back(path);
    };
    // Only the path is recorded and nothing is written to the output. That is why the listing
    // replies in these tests carry no entries.
    engine_.OnListDirectory = [this](TFtpContext&, const std::string& path, const std::string&,
                                     const std::string&, TListOutput&) { listed_.push_back(path); };
    // Extensions start on for every test; only TheSwitchChangesOnlyItsRows turns them off.
    engine_.SetSettings(testing::SettingsOf({{ConfigKey::kExtensions, "1"}}));
    NewSession();
  }

  // TheSwitchChangesOnlyItsRows calls this again after each SetSettings, replacing the session and
  // its context.
  void NewSession() {
    session_ = std::make_unique<ControlSession>(engine_, server_);
    engine_.ResetEncoding(session_->Context());
    // Login is skipped, and relative names resolve against "/work": "SIZE guide.txt" looks up
    // "/work/guide.txt".
    session_->Context().Authenticated = true;
    session_->Context().CurrentDir = "/work";
  }

  // Runs one command line and returns everything it wrote to the control connection.
  std::string Run(const std::string& line) {
    session_->ExecuteLine(line);
    return testing::ReadPending(client_.Get());
  }

  TFtpEngine engine_;
  TcpSocket server_;
  UniqueFd client_;
  std::unique_ptr<ControlSession> session_;
  std::map<std::string, TFileInfo> entries_;
  std::vector<std::pair<std::string, sys_seconds>> times_set_;
  std::vector<std::string> made_;
  std::vector<std::string> listed_;
};

// Backslashes act as separators: "..\\work\\guide.txt" climbs from /work to / and then back down
// to /work/guide.txt. A bare SIZE names the working directory, which is not a regular file.
TEST_F(ExtensionCommandsTest, SizeAndMdtmAnswerForRegularFilesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SIZE guide.txt", "213 1234\r\n"},
      {"SIZE /work/guide.txt", "213 1234\r\n"},
      {"size ..\\work\\guide.txt", "213 1234\r\n"},
      {"MDTM guide.txt", "213 20110105080701\r\n"},
      {"SIZE docs", "550 \"/work/docs\": Not a regular file.\r\n"},
      {"SIZE", "550 \"/work\": Not a regular file.\r\n"},
      {"MDTM fifo", "550 \"/work/fifo\": Not a regular file.\r\n"},
      {"SIZE missing", "550 \"/work/missing\": No such file or directory\r\n"},
      {"MDTM missing", "550 \"/work/missing\": No such file or directory\r\n"},
      // The two-argument form that sets a time is not offered: it names a file.
      {"MDTM 20200101000000 guide.txt",
       "550 \"/work/20200101000000 guide.txt\": No such file or directory\r\n"},
  };
  // Streaming the line into each failure shows which case broke.
  for (const auto& [line, reply] : cases) EXPECT_EQ(Run(line), reply) << line;
  // With the session logged out, both commands answer 530 before any lookup.
  session_->Context().Authenticated = false;
  EXPECT_EQ(Run("SIZE guide.txt"), "530 Not logged in.\r\n");
  EXPECT_EQ(Run("MDTM guide.txt"), "530 Not logged in.\r\n");
}

// 20200229 is a leap day, so it is accepted. The reply echoes the path as typed, while the
// callback receives it resolved against /work.
TEST_F(ExtensionCommandsTest, MfmtSetsWellFormedTimesAndRefusesTheRest) {
  EXPECT_EQ(Run("MFMT 20200229235959 guide.txt"), "213 Modify=20200229235959; guide.txt\r\n");
  // A fraction of a second is allowed by the draft and dropped: times are set to the second.
  EXPECT_EQ(Run("MFMT 19700101000000.999 sub/a b.txt"),
            "213 Modify=19700101000000; sub/a b.txt\r\n");
  ASSERT_EQ(times_set_.size(), 2u);
  EXPECT_EQ(times_set_[0].first, "/work/guide.txt");
  EXPECT_EQ(times_set_[0].second, sys_days{2020y / February / 29} + 23h + 59min + 59s);
  EXPECT_EQ(times_set_[1].first, "/work/sub/a b.txt");
  // 19700101000000 is the epoch itself, which equals a default sys_seconds.
  EXPECT_EQ(times_set_[1].second, sys_seconds{});

  const std::string invalid = "501 Invalid time: YYYYMMDDHHMMSS in UTC, years 1970 to 9999.\r\n";
  const std::string syntax = "501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n";
  // The refused cases are a year below 1970, a five-digit year, thirteen digits, letters, month
  // 13, February 30, hour 24, minute 60, second 60, an empty fraction, a ten-digit fraction, a
  // sign, and a doubled space. A missing path gets the syntax reply instead.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"MFMT 19691231235959 f", invalid},  {"MFMT 100000101000000 f", invalid},
      {"MFMT 2020010100000 f", invalid},   {"MFMT 2020010100000x f", invalid},
      {"MFMT abcdefghijklmn f", invalid},  {"MFMT 20201301000000 f", invalid},
      {"MFMT 20200230000000 f", invalid},  {"MFMT 20200101240000 f", invalid},
      {"MFMT 20200101006000 f", invalid},  {"MFMT 20200101000060 f", invalid},
      {"MFMT 20200101000000. f", invalid}, {"MFMT 20200101000000.1234567890 f", invalid},
      {"MFMT -2020010100000 f", invalid},  {"MFMT +2020010100000 f", invalid},
      {"MFMT  20200101000000 f", invalid}, {"MFMT 20200101000000", syntax},
      {"MFMT 20200101000000 ", syntax},    {"MFMT", syntax},
  };
  for (const auto& [line, reply] : refused) EXPECT_EQ(Run(line), reply) << line;
  // No refused line reached OnSetModifiedTime; the count is still the two from above.
  EXPECT_EQ(times_set_.size(), 2u);
  EXPECT_EQ(Run("MFMT 20200101000000 /work/busy"), "550 \"/work/busy\": File in use.\r\n");
}

// MLST answers from OnGetFileInfo for the named entry alone. Directories that resolve to the
// working directory report type=cdir instead of dir.
TEST_F(ExtensionCommandsTest, MlstDescribesTheNamedEntryItself) {
  EXPECT_EQ(Run("MLST guide.txt"),
            "250-Listing /work/guide.txt\r\n"
            " Size=1234;type=file;modify=20110105080701; /work/guide.txt\r\n"
            "250 End\r\n");
  EXPECT_EQ(Run("MLST docs/"),
            "250-Listing /work/docs\r\n Size=0;type=dir;modify=20110105080701; /work/docs\r\n"
            "250 End\r\n");
  // The working directory, named or not, is "cdir".
  for (const char* line : {"MLST", "MLST .", "MLST /work/", "MLST docs/.."})
    EXPECT_EQ(Run(line),
              "250-Listing /work\r\n Size=0;type=cdir;modify=20110105080701; /work\r\n"
              "250 End\r\n")
        << line;
  // After OPTS MLST, only the facts named in the option are printed, so size and modify drop out.
  EXPECT_EQ(Run("OPTS MLST type;"), "200 MLST OPTS type;\r\n");
  EXPECT_EQ(Run("MLST guide.txt"),
            "250-Listing /work/guide.txt\r\n type=file; /work/guide.txt\r\n250 End\r\n");
  EXPECT_EQ(Run("MLST missing"), "550 \"/work/missing\": No such file or directory\r\n");
  // With extensions on, MLST never goes through OnListDirectory.
  EXPECT_TRUE(listed_.empty());
}

// The reply doubles each embedded quote and drops the trailing slash, while made_ keeps the path
// as typed. A failure answers 550 for MKD but 551 for XMKD.
TEST_F(ExtensionCommandsTest, MkdNamesTheDirectoryItMade) {
  EXPECT_EQ(Run("MKD new"), "257 \"/work/new\" created\r\n");
  EXPECT_EQ(Run("XMKD /a \"quoted\" name/"), "257 \"/a \"\"quoted\"\" name\" created\r\n");
  EXPECT_EQ(made_, (std::vector<std::string>{"/work/new", "/a \"quoted\" name/"}));
  EXPECT_EQ(Run("MKD exists"), "550 Failed to create dir\r\n");
  EXPECT_EQ(Run("XMKD exists"), "551 Failed to create dir\r\n");
}

// Every accepted OPTS form leaves the encoding and NLSTUtf8 unchanged. An unknown word after UTF8
// or UTF-8 is echoed in a 501.
TEST_F(ExtensionCommandsTest, NamesAreUtf8FromTheStartAndOptsChangesNothing) {
  TFtpContext& context = session_->Context();
  EXPECT_EQ(context.Encoding, TTextEncoding::Utf8Raw);
  for (const char* line :
       {"OPTS UTF8 OFF", "OPTS UTF8 ON", "OPTS UTF-8", "OPTS UTF-8 NLST", "OPTS utf8 off"}) {
    EXPECT_EQ(Run(line), "200 Ok\r\n") << line;
    EXPECT_EQ(context.Encoding, TTextEncoding::Utf8Raw) << line;
    EXPECT_TRUE(context.NLSTUtf8) << line;
  }
  EXPECT_EQ(Run("OPTS UTF8 MAYBE"), "501 Invalid MAYBE options\r\n");
  EXPECT_EQ(Run("OPTS UTF-8 X"), "501 Invalid X options\r\n");
  // A name that is not UTF-8 is used and echoed byte for byte.
  EXPECT_EQ(Run("SIZE caf\xE9"), "213 7\r\n");
  EXPECT_EQ(Run("MKD caf\xE9-dir"), "257 \"/work/caf\xE9-dir\" created\r\n");
  // REIN does not return the session to any other encoding.
  EXPECT_EQ(Run("REIN"), "220 Service ready for new user.\r\n");
  EXPECT_EQ(context.Encoding, TTextEncoding::Utf8Raw);
  EXPECT_TRUE(context.NLSTUtf8);
}

TEST_F(ExtensionCommandsTest, ListingPathsMayNameFilesAndPatterns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"STAT f00*", "/work/f00*"},   {"STAT -la guide.txt", "/work/guide.txt"},
      {"STAT docs/", "/work/docs/"}, {"STAT -l", "/work/"},
      {"STAT ../*/x*", "/*/x*"},     {"STAT ..\\..\\*", "/*"},
  };
  for (const auto& [line, path] : cases) {
    listed_.clear();
    Run(line);
    EXPECT_EQ(listed_, std::vector<std::string>{path}) << line;
  }
}

// With the switch off, SIZE, MDTM and MFMT are unknown commands and MKD gives a generic 257.
// Listing paths get a trailing slash appended, and MLST hands "/work/guide.txt/" to
// OnListDirectory.
TEST_F(ExtensionCommandsTest, TheSwitchChangesOnlyItsRows) {
  engine_.SetSettings(testing::SettingsOf({}));
  NewSession();
  const std::string help_off = Run("HELP");
  const std::string feat_off = Run("FEAT");
  EXPECT_EQ(session_->Context().Encoding, TTextEncoding::Latin1);
  for (const char* line : {"SIZE guide.txt", "MDTM guide.txt", "MFMT 20200101000000 guide.txt"})
    EXPECT_EQ(Run(line), "500 '" + std::string(line) + "': command not understood.\r\n");
  EXPECT_EQ(Run("MKD new"), "257 Requested file action okay, completed.\r\n");
  EXPECT_EQ(Run("HELP SIZE"), "502 Unknown command SIZE.\r\n");
  Run("STAT f00*");
  EXPECT_EQ(listed_.back(), "/work/f00*/");
  EXPECT_EQ(Run("MLST guide.txt"), "250-Begin\r\n250 End\r\n");
  EXPECT_EQ(listed_.back(), "/work/guide.txt/");

  engine_.SetSettings(testing::SettingsOf({{ConfigKey::kExtensions, "1"}}));
  NewSession();
  const std::string help_on = Run("HELP");
  const std::string feat_on = Run("FEAT");
  EXPECT_EQ(Run("HELP size"), "214 Syntax: SIZE <sp> file-name\r\n");
  EXPECT_EQ(Run("HELP MDTM"), "214 Syntax: MDTM <sp> file-name\r\n");
  EXPECT_EQ(Run("HELP MFMT"), "214 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n");
  // Three more commands in HELP: 66 in eleven rows.
  for (const char* word : {"SIZE", "MDTM", "MFMT"}) {
    EXPECT_EQ(help_off.find(std::string(" ") + word + " "), std::string::npos) << word;
    EXPECT_NE(help_on.find(std::string(" ") + word + " "), std::string::npos) << word;
  }
  // The three added HELP entries cost exactly one more CRLF-terminated line.
  EXPECT_EQ(std::count(help_on.begin(), help_on.end(), '\r'),
            std::count(help_off.begin(), help_off.end(), '\r') + 1);
  std::string expected_feat = feat_off;
  // FEAT gains only these lines: MDTM and MFMT before MLSD, and SIZE before SPSV. Everything else
  // stays identical.
  expected_feat.insert(expected_feat.find(" MLSD\r\n"), " MDTM\r\n MFMT\r\n");
  expected_feat.insert(expected_feat.find(" SPSV\r\n"), " SIZE\r\n");
  EXPECT_EQ(feat_on, expected_feat);

  // Off again: every row as written once more.
  engine_.SetSettings(testing::SettingsOf({}));
  NewSession();
  // Turning the switch off again gives HELP and FEAT replies byte for byte equal to the first
  // ones.
  EXPECT_EQ(Run("HELP"), help_off);
  EXPECT_EQ(Run("FEAT"), feat_off);
}

}  // namespace
}  // namespace corvane
