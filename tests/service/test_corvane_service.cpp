/*
 * Checks TCorvaneService: ServiceStart reads gc.xml from the program directory, gets a server
 * object from the factory, hands it the configuration, then activates it. Stop and reload are
 * passed on to that server object. Events from the service and calls on the server object go into
 * one journal, so each test compares a single ordered list. The expected lines fix the order of
 * events, set lines, bindings and activation, and they fix which values stay at their defaults.
 */
#include "formats/server_config.h"
#include "service/host/corvane_service.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using corvane::testing::TempDir;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Writes every event and every call on the server object into one journal, in order.
class Journal : public EventSink {
 public:
  // Each event kind gets its own prefix in the shared list, so events and server calls can be
  // checked against one another in order.
  void Information(const std::string& text) override { lines.push_back("event " + text); }
  void Error(const std::string& text) override { lines.push_back("error " + text); }
  void Audit(const std::string& text) override { lines.push_back("audit " + text); }
  Lines lines;
};

// Journals what the server object is handed: each value that differs from the defaults, then the
// bindings, then the fallback ports.
class RecordingServer : public ServiceServer {
 public:
  // defaults_ is a ServerConfig built from the directory alone, the baseline each set line is
  // compared against.
  RecordingServer(Lines& lines, std::string directory)
      : lines_(lines), defaults_(std::move(directory)) {}

  void Configure(const ServerConfig& config) override {
    // Set lines follow the order of kConfigElements, not document order: the document gives
    // bandwidth before port, but "set port" comes first. The FTP and Management ports each make a
    // line named "port".
    for (const ConfigElement& element : kConfigElements) {
      if (config.Text(element.key) != defaults_.Text(element.key)) {
        Add("set " + std::string(element.name) + " " + config.TextOr(element.key));
      }
    }
    // Bindings come after all set lines, FTP ones before management ones, each in document order.
    for (const ConfigBinding& b : config.ftp_bindings) {
      Add("ftp " + b.address + " " + std::to_string(b.port));
    }
    for (const ConfigBinding& b : config.management_bindings) {
      Add("management " + b.address + " " + std::to_string(b.port));
    }
  }
  void Activate() override { Add("Activate"); }
  void Drain() override { Add("Drain"); }
  void Deactivate() override { Add("Deactivate"); }
  void ReloadCertificates() override { Add("ReloadCertificates"); }

 private:
  void Add(const std::string& line) { lines_.push_back(line); }

  // A reference to the journal's own vector, so server calls interleave with events in one
  // sequence.
  Lines& lines_;
  const ServerConfig defaults_;
};

class CorvaneServiceTest : public ::testing::Test {
 protected:
  // dir_ is initialized from program_, which is declared before it, and service_ is declared last
  // so that dir_ and journal_ already exist when it is built. The factory journals "create
  // <directory>" before handing back a new RecordingServer.
  CorvaneServiceTest()
      : dir_(program_.Path()), service_(dir_, journal_, [this](const std::string& directory) {
          journal_.lines.push_back("create " + directory);
          return std::make_unique<RecordingServer>(journal_.lines, directory);
        }) {}

  // std::ofstream truncates, so each call replaces the previous configuration.
  void WriteConfig(const std::string& xml) { std::ofstream(dir_ + "/gc.xml") << xml; }

  // The journal of a start, without the two lines every start begins with.
  Lines StartAfterCreate() {
    // Every start journals the starting event and the factory call first; only what follows those
    // two lines is returned.
    service_.ServiceStart();
    const Lines& lines = journal_.lines;
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2),
              (Lines{"event Starting Corvane service", "create " + dir_}));
    return Lines(lines.begin() + 2, lines.end());
  }
  // Returns the text of the runtime_error a failed start throws, or "(started)" when the start
  // succeeds.
  std::string StartError() {
    try {
      service_.ServiceStart();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(started)";
  }

  TempDir program_;
  const std::string dir_;
  Journal journal_;
  TCorvaneService service_;
};

TEST_F(CorvaneServiceTest, WithoutConfigurationBindsLoopbackAndCreatesNoLogDirectory) {
  // No server object exists before the first start.
  EXPECT_EQ(service_.Server(), nullptr);
  EXPECT_EQ(StartAfterCreate(), (Lines{"ftp 127.0.0.1 21", "management 127.0.0.1 1010", "Activate",
                                       "event Corvane Service started"}));
  EXPECT_NE(service_.Server(), nullptr);
  // With no file to read, no log directory is created.
  EXPECT_FALSE(fs::exists(dir_ + "/logs"));
}

TEST_F(CorvaneServiceTest, DirectoryNamedLikeTheConfigurationCountsAsMissing) {
  // A directory at the configuration path is treated as no file, so the loopback defaults apply.
  fs::create_directory(dir_ + "/gc.xml");
  EXPECT_EQ(StartAfterCreate()[0], "ftp 127.0.0.1 21");
}

TEST_F(CorvaneServiceTest, ReadsEveryValueAndBindsEachIpAtItsSectionsPort) {
  const std::string logs = dir_ + "/ftplogs";
  WriteConfig(
      "<global><FTP><IP>10.0.0.1</IP><bandwidth>10</bandwidth><key>/k.pem</key>"
      "<cert>/c.pem</cert><logdir>" +
      logs +
      "</logdir><authoption>win</authoption><maxcon>5</maxcon><port>2121</port>"
      "<pasvportmin>50000</pasvportmin><pasvportmax>50009</pasvportmax>"
      "<pasvaddress>ftp.example.com</pasvaddress><pasvlocal>0</pasvlocal>"
      "<IP>127.0.0.1</IP></FTP>"
      "<Management><IP>127.0.0.1</IP><password>secret</password><port>1111</port></Management>"
      "</global>");
  EXPECT_EQ(StartAfterCreate(),
            (Lines{"event Configuring Corvane Service on IP: 10.0.0.1:2121",
                   "event Configuring Corvane Service on IP: 127.0.0.1:2121",
                   "event Configuring Corvane Management Service on IP: 127.0.0.1:1111",
                   "set port 2121",
                   "set maxcon 5",
                   "set authoption win",
                   "set logdir " + logs,
                   "set cert /c.pem",
                   "set key /k.pem",
                   "set bandwidth 10",
                   "set pasvportmin 50000",
                   "set pasvportmax 50009",
                   "set pasvaddress ftp.example.com",
                   "set pasvlocal 0",
                   "set port 1111",
                   "set password secret",
                   "ftp 10.0.0.1 2121",
                   "ftp 127.0.0.1 2121",
                   "management 127.0.0.1 1111",
                   "Activate",
                   "event Corvane Service started"}));
  // The configured log directory is created during the start.
  EXPECT_TRUE(fs::is_directory(logs));
}

TEST_F(CorvaneServiceTest, ManagementBeforeFtpWorksAlike) {
  WriteConfig(
      "<global><Management><port>1111</port><IP>127.0.0.1</IP></Management>"
      "<FTP><port>2121</port><IP>127.0.0.1</IP></FTP></global>");
  // Events follow document order, management first, but the set lines keep the element table's
  // order, with the FTP port first.
  EXPECT_EQ(StartAfterCreate(),
            (Lines{"event Configuring Corvane Management Service on IP: 127.0.0.1:1111",
                   "event Configuring Corvane Service on IP: 127.0.0.1:2121", "set port 2121",
                   "set port 1111", "ftp 127.0.0.1 2121", "management 127.0.0.1 1111", "Activate",
                   "event Corvane Service started"}));
}

TEST_F(CorvaneServiceTest, NamesAreCaseSensitiveAndOthersAreSkipped) {
  WriteConfig(
      "<anything><ftp><IP>10.9.9.9</IP></ftp><management><IP>10.9.9.9</IP></management>"
      "<Other/><FTP><ip>10.8.8.8</ip><Port>99</Port><note>x</note><IP>127.0.0.2</IP></FTP>"
      "</anything>");
  EXPECT_EQ(StartAfterCreate(),
            (Lines{"event Configuring Corvane Service on IP: 127.0.0.2:21", "ftp 127.0.0.2 21",
                   "Activate", "event Corvane Service started"}));
}

TEST_F(CorvaneServiceTest, RepeatedSectionsApplyInDocumentOrder) {
  const std::string first_logs = dir_ + "/first";
  WriteConfig("<global><FTP><port>2121</port><logdir>" + first_logs +
              "</logdir><IP>127.0.0.1</IP></FTP>"
              "<Management><port>1111</port></Management>"
              "<FTP><IP>127.0.0.2</IP></FTP>"
              "<Management><IP>127.0.0.1</IP></Management></global>");
  // A later FTP section keeps the earlier port but puts the default log directory back; each
  // section makes the log directory in force when it is read.
  EXPECT_EQ(StartAfterCreate(),
            (Lines{"event Configuring Corvane Service on IP: 127.0.0.1:2121",
                   "event Configuring Corvane Service on IP: 127.0.0.2:2121",
                   "event Configuring Corvane Management Service on IP: 127.0.0.1:1111",
                   "set port 2121", "set port 1111", "ftp 127.0.0.1 2121", "ftp 127.0.0.2 2121",
                   "management 127.0.0.1 1111", "Activate", "event Corvane Service started"}));
  EXPECT_TRUE(fs::is_directory(first_logs));
  EXPECT_TRUE(fs::is_directory(dir_ + "/logs"));
}

TEST_F(CorvaneServiceTest, EmptyValuesKeepTheDefaults) {
  WriteConfig(
      "<global><FTP><port/><maxcon></maxcon><authoption/><logdir/><cert/><key/>"
      "<bandwidth/><pasvportmin/><pasvaddress/><pasvlocal/></FTP>"
      "<Management><port/><password/></Management></global>");
  // Sections with no IP give no bindings at all; the loopback defaults apply only when gc.xml is
  // missing.
  EXPECT_EQ(StartAfterCreate(), (Lines{"Activate", "event Corvane Service started"}));
  // Reading an FTP section puts its log directory in force, here the default one, so it is
  // created, unlike a start without a file.
  EXPECT_TRUE(fs::is_directory(dir_ + "/logs"));
}

TEST_F(CorvaneServiceTest, OnlyTheLastLogDirectoryComponentIsCreated) {
  WriteConfig("<global><FTP><logdir>" + dir_ + "/missing/logs</logdir></FTP></global>");
  // The start still succeeds and the value is passed on even though its directory cannot be made.
  EXPECT_EQ(StartAfterCreate(), (Lines{"set logdir " + dir_ + "/missing/logs", "Activate",
                                       "event Corvane Service started"}));
  // The missing parent is not created, so the log directory itself cannot be made either.
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(CorvaneServiceTest, UnusableValuesFailTheStartAndKeepWhatWasReadBefore) {
  const struct {
    std::string xml;
    std::string message;    // a part of the failure's text
    std::string last_line;  // the last line journaled before the failure
  } cases[] = {
      {"<global><FTP><port>21", "is not well-formed", "create " + dir_},
      {"<global><FTP><port>abc</port></FTP></global>",
       "Element FTP/port holds \"abc\", which is not a valid integer value", "create " + dir_},
      {"<global><FTP><maxcon>1.5</maxcon></FTP></global>", "FTP/maxcon", "create " + dir_},
      {"<global><FTP><key>/k</key><bandwidth>ten</bandwidth></FTP></global>", "FTP/bandwidth",
       "set key /k"},
      {"<global><FTP><IP>127.0.0.1</IP><IP/></FTP></global>", "Element IP holds no address",
       "ftp 127.0.0.1 21"},
      {"<global><Management><port>99999999999</port></Management></global>", "Management/port",
       "create " + dir_},
      {"<global><Management><password><b/></password></Management></global>",
       "holds other elements", "create " + dir_},
      {"<global><FTP><pasvportmin>-5</pasvportmin></FTP></global>",
       "Element FTP/pasvportmin holds \"-5\", which is not a port number from 1 to 65535",
       "create " + dir_},
      {"<global><FTP><pasvportmin>50000</pasvportmin><pasvportmax>99999999999999999999"
       "</pasvportmax></FTP></global>",
       "FTP/pasvportmax", "set pasvportmin 50000"},
      {"<global><FTP><pasvportmin>50010</pasvportmin><pasvportmax>50000</pasvportmax>"
       "</FTP></global>",
       "The passive port range 50010-50000 is empty", "set pasvportmax 50000"},
      {"<global><FTP><pasvportmax>50000</pasvportmax></FTP></global>",
       "A passive port range needs both", "set pasvportmax 50000"},
      {"<global><FTP><pasvaddress>not an address!</pasvaddress></FTP></global>",
       "which is neither an IPv4 address nor a host name", "create " + dir_},
      {"<global><FTP><pasvlocal>yes</pasvlocal></FTP></global>", "which is neither 0 nor 1",
       "create " + dir_},
  };
  // All cases reuse one service, so each failed start creates a new server object (its "create"
  // line) before reading.
  for (const auto& c : cases) {
    // Clearing first makes the last line belong to this start only.
    journal_.lines.clear();
    WriteConfig(c.xml);
    EXPECT_NE(StartError().find(c.message), std::string::npos) << c.xml;
    ASSERT_FALSE(journal_.lines.empty());
    // The last line shows what was applied before the failure. For example, "set key /k" means the
    // key read ahead of the bad bandwidth reached the server, and a passive range is checked only
    // after both bounds are set.
    EXPECT_EQ(journal_.lines.back(), c.last_line) << c.xml;
  }
}

TEST_F(CorvaneServiceTest, StopDrainsAndDeactivatesBetweenItsTwoEvents) {
  service_.ServiceStart();
  journal_.lines.clear();
  service_.ServiceStop();
  // Drain comes before Deactivate, and both fall between the two events, whose texts are matched
  // exactly as written.
  EXPECT_EQ(journal_.lines, (Lines{"event Stoping Corvane service", "Drain", "Deactivate",
                                   "event Corvane service is stoped"}));
}

// With an implicit FTPS port, every FTP binding is also an event at that port.
TEST_F(CorvaneServiceTest, EachFtpBindingAlsoConfiguresTheImplicitPort) {
  WriteConfig(
      "<global><FTP><port>2121</port><implicitport>9990</implicitport><IP>10.0.0.1</IP>"
      "<IP>::1</IP></FTP><Management><port>1111</port><IP>127.0.0.1</IP></Management></global>");
  const Lines started = StartAfterCreate();
  // Each FTP address gets a second event at the implicit port, right after its plain one. An IPv6
  // address is written in brackets, and only the first five lines are compared.
  EXPECT_EQ(Lines(started.begin(), started.begin() + 5),
            (Lines{"event Configuring Corvane Service on IP: 10.0.0.1:2121",
                   "event Configuring Corvane implicit FTPS on IP: 10.0.0.1:9990",
                   "event Configuring Corvane Service on IP: [::1]:2121",
                   "event Configuring Corvane implicit FTPS on IP: [::1]:9990",
                   "event Configuring Corvane Management Service on IP: 127.0.0.1:1111"}));
}

// The reload request reaches the server object once it exists, and nothing else happens.
TEST_F(CorvaneServiceTest, ReloadAsksTheServerToReadItsCertificateAgain) {
  service_.ServiceReload();
  // Before any start there is no server object, and a reload journals nothing.
  EXPECT_TRUE(journal_.lines.empty());
  service_.ServiceStart();
  journal_.lines.clear();
  service_.ServiceReload();
  // After a start, a reload makes exactly one call and logs no event.
  EXPECT_EQ(journal_.lines, (Lines{"ReloadCertificates"}));
}

}  // namespace
}  // namespace corvane
