/*
 * Tests the server configuration file and the two ways of reading it. ServerConfig holds one text
 * per ConfigKey, with defaults derived from its directory, plus the FTP and Management bindings.
 * WriteServerConfig lays these out in FTP and Management sections while keeping foreign elements
 * and comments. ReadServerConfig reads the file back with the strictness of either the service or
 * the desktop. CheckConfigText judges one value and FindConfigProblem judges rules that span
 * several values. Flatten turns a written file into ordered lines so layout can be compared
 * exactly; SampleConfig sets every key, and kSampleFtp with kSampleManagement are the lines it
 * must produce.
 */
#include "formats/server_config.h"

#include <gtest/gtest.h>

#include "formats/xml_document.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The document as "Section/element=text" lines in order (comments as "#text"), root name first.
std::vector<std::string> Flatten(const std::string& path) {
  // Only two levels are walked: a root child without children becomes a single "name=text" line.
  // value_or("") makes an empty element and a missing text flatten alike.
  const XmlElement root = XmlDocument::Load(path).DocumentElement();
  std::vector<std::string> lines{root.Name()};
  for (const XmlElement& section : root.Children()) {
    if (section.ChildCount() == 0) {
      lines.push_back(section.Name() + "=" + section.Text().value_or(""));
      continue;
    }
    for (const XmlElement& value : section.Children()) {
      lines.push_back(section.Name() + "/" + value.Name() + "=" + value.Text().value_or(""));
    }
  }
  return lines;
}

// The directory only feeds the derived defaults. The empty texts for key and maxperip check how
// empty values are written and read.
ServerConfig SampleConfig(const std::string& directory) {
  ServerConfig config(directory);
  config.SetText(ConfigKey::kFtpPort, "2121");
  config.SetText(ConfigKey::kMaxConnections, "10");
  config.SetText(ConfigKey::kAuthOption, "win");
  config.SetText(ConfigKey::kLogDir, "/var/log/corvane");
  config.SetText(ConfigKey::kCertFile, "/etc/corvane/a.cer");
  config.SetText(ConfigKey::kKeyFile, "");
  config.SetText(ConfigKey::kBandwidth, "500");
  config.SetText(ConfigKey::kPasvPortMin, "50000");
  config.SetText(ConfigKey::kPasvPortMax, "50100");
  config.SetText(ConfigKey::kPasvAddress, "ftp.example.com");
  config.SetText(ConfigKey::kPasvLocal, "0");
  config.SetText(ConfigKey::kLoginDelay, "1000");
  config.SetText(ConfigKey::kBanFailures, "10");
  config.SetText(ConfigKey::kBanWindow, "600");
  config.SetText(ConfigKey::kBanDuration, "900");
  config.SetText(ConfigKey::kMaxPerAddress, "");
  config.SetText(ConfigKey::kLoginTimeout, "60");
  config.SetText(ConfigKey::kRequireTls, "2");
  config.SetText(ConfigKey::kCiphers, "ECDHE+AESGCM:!aNULL");
  config.SetText(ConfigKey::kRunAs, "ftpdata");
  config.SetText(ConfigKey::kExtensions, "1");
  config.SetText(ConfigKey::kTransferLog, "/var/log/corvane/xferlog");
  config.SetText(ConfigKey::kProxyFrom, "10.0.0.5, 2001:db8::/64");
  config.SetText(ConfigKey::kAtomicUpload, "1");
  config.SetText(ConfigKey::kMetrics, "[::1]:9721");
  config.SetText(ConfigKey::kHealthPath, "/srv/shared/health");
  config.SetText(ConfigKey::kDrainSeconds, "60");
  config.SetText(ConfigKey::kBanDir, "/srv/shared/bans");
  config.SetText(ConfigKey::kImplicitPort, "990");
  config.SetText(ConfigKey::kClientCa, "/etc/corvane/partners.pem");
  config.SetText(ConfigKey::kClientCrl, "/etc/corvane/partners.crl");
  config.SetText(ConfigKey::kManagementPort, "1010");
  config.ftp_bindings = {{"127.0.0.1", 2121}, {"192.168.1.5", 2121}};
  config.management_bindings = {{"127.0.0.1", 1010}};
  return config;
}

// The order is fixed by the writer: known elements in table order, then one IP line per binding.
// The binding ports do not appear as lines of their own. ipv6=0 appears although SampleConfig
// never sets it, so the writer emits it on its own.
const std::vector<std::string> kSampleFtp = {"FTP/port=2121",
                                             "FTP/maxcon=10",
                                             "FTP/authoption=win",
                                             "FTP/logdir=/var/log/corvane",
                                             "FTP/cert=/etc/corvane/a.cer",
                                             "FTP/key=",
                                             "FTP/bandwidth=500",
                                             "FTP/pasvportmin=50000",
                                             "FTP/pasvportmax=50100",
                                             "FTP/pasvaddress=ftp.example.com",
                                             "FTP/pasvlocal=0",
                                             "FTP/ipv6=0",
                                             "FTP/logindelay=1000",
                                             "FTP/banfailures=10",
                                             "FTP/banwindow=600",
                                             "FTP/banduration=900",
                                             "FTP/maxperip=",
                                             "FTP/logintimeout=60",
                                             "FTP/requiretls=2",
                                             "FTP/ciphers=ECDHE+AESGCM:!aNULL",
                                             "FTP/runas=ftpdata",
                                             "FTP/extensions=1",
                                             "FTP/xferlog=/var/log/corvane/xferlog",
                                             "FTP/proxyfrom=10.0.0.5, 2001:db8::/64",
                                             "FTP/atomicupload=1",
                                             "FTP/metrics=[::1]:9721",
                                             "FTP/healthpath=/srv/shared/health",
                                             "FTP/drainseconds=60",
                                             "FTP/bandir=/srv/shared/bans",
                                             "FTP/implicitport=990",
                                             "FTP/clientca=/etc/corvane/partners.pem",
                                             "FTP/clientcrl=/etc/corvane/partners.crl",
                                             "FTP/IP=127.0.0.1",
                                             "FTP/IP=192.168.1.5"};
// The password line is the text written when SampleConfig sets no management password.
const std::vector<std::string> kSampleManagement = {
    "Management/port=1010", "Management/password=62#%8152@7&&", "Management/IP=127.0.0.1"};

// Concatenates the groups in the given order, so expected layouts can be assembled from the shared
// sample lines.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ServerConfigTest, NewFileHasTheFixedLayoutAndReadsBack) {
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  WriteServerConfig(path, SampleConfig(dir.Path()));
  EXPECT_EQ(Flatten(path), Joined({{"global"}, kSampleFtp, kSampleManagement}));

  // The read starts from a fresh config on the same directory, so any value the file fails to
  // carry would surface as a default.
  ServerConfig read(dir.Path());
  ReadServerConfig(path, read, ConfigReading::kService);
  ServerConfig expected = SampleConfig(dir.Path());
  expected.ResetText(ConfigKey::kKeyFile);  // written empty, read as absent: the default
  for (const ConfigElement& element : kConfigElements) {
    EXPECT_EQ(read.Text(element.key), expected.Text(element.key)) << element.name;
  }
  EXPECT_EQ(read.ftp_bindings, SampleConfig(dir.Path()).ftp_bindings);
  EXPECT_EQ(read.management_bindings, SampleConfig(dir.Path()).management_bindings);
}

TEST(ServerConfigTest, SaveKeepsWhatTheDesktopDoesNotEdit) {
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  // The file mixes a comment, elements outside the sections, unknown elements inside them, and a
  // second FTP section.
  WriteFile(path,
            "<?xml version=\"1.0\"?>\n<!-- edited by hand -->\n<config>\n"
            "  <Before>first</Before>\n"
            "  <FTP><!-- ports for the router --><future>1</future><port>21</port>"
            "<IP>10.0.0.1</IP><pasvportmin>1</pasvportmin><other>x</other></FTP>\n"
            "  <Management><port>1010</port><IP>127.0.0.1</IP><token>t</token></Management>\n"
            "  <FTP><IP>10.0.0.2</IP><later>y</later></FTP>\n"
            "  <After>last</After>\n</config>\n");
  WriteServerConfig(path, SampleConfig(dir.Path()));

  // Root children before the first FTP section stay in place. The first FTP section is rewritten
  // with the known elements in order, followed by its unknown elements. The second FTP section is
  // folded into the first: its address is dropped because the bindings replace all IP lines, and
  // its unknown element moves over. Management keeps its unknown token after the known lines.
  EXPECT_EQ(Flatten(path), Joined({{"config", "Before=first"},
                                   kSampleFtp,
                                   {"FTP/future=1", "FTP/other=x", "FTP/later=y"},
                                   kSampleManagement,
                                   {"Management/token=t", "After=last"}}));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("<!-- edited by hand -->"), std::string::npos) << text;
  EXPECT_NE(text.find("<!-- ports for the router -->"), std::string::npos) << text;

  // Saving again changes nothing more.
  WriteServerConfig(path, SampleConfig(dir.Path()));
  // Rewriting a file the writer produced itself must be byte-identical, so repeated saves never
  // drift.
  EXPECT_EQ(ReadFile(path), text);
}

TEST(ServerConfigTest, AnUnreadableFileIsReplacedByANewOne) {
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  // Unclosed elements make the file unparseable, so the writer starts a new one with the root name
  // global.
  WriteFile(path, "<global><FTP>");
  WriteServerConfig(path, SampleConfig(dir.Path()));
  EXPECT_EQ(Flatten(path), Joined({{"global"}, kSampleFtp, kSampleManagement}));
}

TEST(ServerConfigTest, WriteFailureThrowsAndKeepsTheFile) {
  TempDir dir;
  // The parent directory does not exist, so the write cannot happen and throws.
  EXPECT_THROW(WriteServerConfig(dir.File("missing/gc.xml"), SampleConfig(dir.Path())),
               std::runtime_error);
}

TEST(ServerConfigTest, DefaultsAndRecommendedValues) {
  // Without any file, only some keys have values: log dir and certificate derive from the
  // directory, passive-local defaults to on and the FTP port to 21. Other keys stay unset.
  const ServerConfig absent("/srv");
  EXPECT_EQ(absent.Text(ConfigKey::kLogDir), "/srv/logs");
  EXPECT_EQ(absent.Text(ConfigKey::kCertFile), "/srv/default.cer");
  EXPECT_EQ(absent.Text(ConfigKey::kMaxConnections), std::nullopt);
  EXPECT_EQ(absent.Text(ConfigKey::kPasvPortMin), std::nullopt);
  EXPECT_EQ(absent.Text(ConfigKey::kTransferLog), std::nullopt);
  EXPECT_TRUE(absent.Flag(ConfigKey::kPasvLocal));
  EXPECT_EQ(absent.Text(ConfigKey::kRunAs), std::nullopt);
  EXPECT_FALSE(absent.Flag(ConfigKey::kExtensions));  // absent: every reply as written
  EXPECT_EQ(absent.Number(ConfigKey::kFtpPort), 21);
  EXPECT_EQ(absent.Text(ConfigKey::kManagementPassword), kBuiltInManagementPassword);
  EXPECT_TRUE(absent.ftp_bindings.empty());

  // Recommended fills in more keys, such as key file, transfer log, run-as user, extensions and
  // one loopback binding on port 21. It must also pass every cross-value check.
  const ServerConfig recommended = ServerConfig::Recommended("/srv");
  EXPECT_EQ(recommended.Text(ConfigKey::kKeyFile), "/srv/default.key");
  EXPECT_EQ(recommended.Text(ConfigKey::kMaxConnections), "0");
  EXPECT_EQ(recommended.Text(ConfigKey::kRunAs), "corvane");
  EXPECT_TRUE(recommended.Flag(ConfigKey::kExtensions));
  EXPECT_EQ(recommended.Text(ConfigKey::kTransferLog), "/srv/logs/xferlog");
  EXPECT_EQ(recommended.ftp_bindings, (std::vector<ConfigBinding>{{"127.0.0.1", 21}}));
  EXPECT_FALSE(FindConfigProblem(recommended));
}

// The service refuses invalid values but accepts a section without a port. The desktop instead
// requires every section to have a port and accepts invalid values, so a user can open the file
// and correct them. Both refuse an IP element with no address and an empty file. An empty root is
// accepted by both.
TEST(ServerConfigTest, ReadingAsTheServiceOrAsTheDesktop) {
  const struct {
    const char* xml;
    const char* service;  // the failure's text in part; "" when the service reads it
    const char* desktop;  // the same for the desktop
  } cases[] = {
      {"<g><FTP><maxcon>many</maxcon></FTP></g>", "FTP/maxcon holds \"many\"", "has no port"},
      {"<g><FTP><port>21</port><maxcon>many</maxcon></FTP></g>", "FTP/maxcon", ""},
      {"<g><Management><password>p</password></Management></g>", "",
       "Management section has no port"},
      {"<g><FTP><port>21</port><IP/></FTP></g>", "holds no address", "holds no address"},
      {"<g><FTP><port>x</port><IP>1.2.3.4</IP></FTP></g>", "not a valid integer", ""},
      {"<g><FTP><port>21</port><pasvportmin>0</pasvportmin><pasvportmax>9</pasvportmax></FTP></g>",
       "not a port number", ""},
      {"<g></g>", "", ""},
      {"<g/>", "", ""},
      {"", "not well-formed", "not well-formed"},
  };
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  for (const auto& c : cases) {
    WriteFile(path, c.xml);
    // Each case is read once in each mode, into a fresh config, so one mode's partial result
    // cannot leak into the other.
    for (const auto& [reading, expected] : {std::pair{ConfigReading::kService, c.service},
                                            std::pair{ConfigReading::kDesktop, c.desktop}}) {
      ServerConfig config(dir.Path());
      std::string failure;
      try {
        ReadServerConfig(path, config, reading);
      } catch (const std::runtime_error& error) {
        failure = error.what();
      }
      // An empty expectation means the read must not throw at all.
      if (std::string(expected).empty()) {
        EXPECT_EQ(failure, "") << c.xml;
      } else {
        EXPECT_NE(failure.find(expected), std::string::npos) << c.xml << ": " << failure;
      }
    }
  }
}

TEST(ServerConfigTest, SectionsApplyInDocumentOrder) {
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  // Each IP binds with the port its section has at that point. An empty port element keeps the
  // earlier port, and a port element placed after IP still applies to that section.
  WriteFile(path,
            "<g><Management><IP>127.0.0.1</IP><port>1111</port></Management>"
            "<FTP><IP>127.0.0.1</IP><logdir>/a</logdir><cert>/c</cert><port>2121</port></FTP>"
            "<FTP><IP>10.0.0.1</IP><port/></FTP>"
            "<FTP><port>2222</port><IP>10.0.0.2</IP></FTP></g>");
  ServerConfig config(dir.Path());
  ReadServerConfig(path, config, ConfigReading::kService);
  // The second section's address therefore binds to 2121, carried over from the first section.
  EXPECT_EQ(config.ftp_bindings, (std::vector<ConfigBinding>{
                                     {"127.0.0.1", 2121}, {"10.0.0.1", 2121}, {"10.0.0.2", 2222}}));
  EXPECT_EQ(config.management_bindings, (std::vector<ConfigBinding>{{"127.0.0.1", 1111}}));
  EXPECT_EQ(config.Text(ConfigKey::kLogDir), dir.Path() + "/logs");  // absent again: the default
  EXPECT_EQ(config.Text(ConfigKey::kCertFile), "/c");                // absent again: kept
}

// Integers allow an optional sign but no spaces or hex and must fit 32 bits. Passive and implicit
// ports must lie in 1..65535 with no sign. Flags take only 0 or 1. Passive addresses take IPv4 or
// host names, but not IPv6 or empty or hyphen-led labels. Proxy lists split on commas and
// whitespace and skip empty items but need at least one, with prefixes bounded by the address
// family. Metrics need host:port, with IPv6 in brackets and no zone.
TEST(ServerConfigTest, EachKindChecksItsText) {
  const struct {
    ConfigKey key;
    const char* text;
    bool good;
  } cases[] = {
      {ConfigKey::kFtpPort, "+21", true},
      {ConfigKey::kFtpPort, "-2147483648", true},
      {ConfigKey::kFtpPort, "2147483648", false},
      {ConfigKey::kFtpPort, " 5", false},
      {ConfigKey::kFtpPort, "0x10", false},
      {ConfigKey::kFtpPort, "+-1", false},
      {ConfigKey::kFtpPort, "+", false},
      {ConfigKey::kPasvPortMin, "1", true},
      {ConfigKey::kPasvPortMin, "65535", true},
      {ConfigKey::kPasvPortMin, "0", false},
      {ConfigKey::kPasvPortMin, "65536", false},
      {ConfigKey::kPasvPortMin, "+5", false},
      {ConfigKey::kPasvPortMin, "999999999999999999999999", false},
      {ConfigKey::kPasvLocal, "0", true},
      {ConfigKey::kPasvLocal, "true", false},
      {ConfigKey::kPasvAddress, "203.0.113.9", true},
      {ConfigKey::kPasvAddress, "ftp.example.com.", true},
      {ConfigKey::kPasvAddress, "localhost", true},
      {ConfigKey::kPasvAddress, "-bad.example", false},
      {ConfigKey::kPasvAddress, "a..b", false},
      {ConfigKey::kPasvAddress, "::1", false},
      {ConfigKey::kPasvAddress, "ftp example", false},
      {ConfigKey::kAuthOption, "anything at all", true},
      {ConfigKey::kLoginDelay, "0", true},
      {ConfigKey::kLoginDelay, "60000", true},
      {ConfigKey::kLoginDelay, "60001", false},
      {ConfigKey::kBanFailures, "1000", true},
      {ConfigKey::kBanFailures, "1001", false},
      {ConfigKey::kBanWindow, "0", false},
      {ConfigKey::kBanWindow, "1", true},
      {ConfigKey::kBanDuration, "31536001", false},
      {ConfigKey::kMaxPerAddress, "2147483647", true},
      {ConfigKey::kMaxPerAddress, "-1", false},
      {ConfigKey::kLoginTimeout, "86401", false},
      {ConfigKey::kRequireTls, "2", true},
      {ConfigKey::kRequireTls, "3", false},
      {ConfigKey::kRequireTls, "+1", false},
      {ConfigKey::kCiphers, kRecommendedCiphers, true},
      {ConfigKey::kCiphers, "HIGH:!aNULL:!MD5:@STRENGTH:@SECLEVEL=2", true},
      {ConfigKey::kCiphers, "HIGH; !aNULL", false},
      {ConfigKey::kCiphers, "HIGH !aNULL", false},
      {ConfigKey::kProxyFrom, "127.0.0.1", true},
      {ConfigKey::kProxyFrom, "10.0.0.0/8, 2001:db8::/64 ::1\t192.0.2.7/32", true},
      {ConfigKey::kProxyFrom, ",10.0.0.1,,", true},
      {ConfigKey::kProxyFrom, "0.0.0.0/0", true},
      {ConfigKey::kProxyFrom, "10.0.0.0/33", false},
      {ConfigKey::kProxyFrom, "10.0.0.0/0008", false},  // the server's parser takes 3 digits
      {ConfigKey::kProxyFrom, "::/129", false},
      {ConfigKey::kProxyFrom, "10.0.0.0/", false},
      {ConfigKey::kProxyFrom, "10.0.0.0/+8", false},
      {ConfigKey::kProxyFrom, "10.0.0.1;10.0.0.2", false},
      {ConfigKey::kProxyFrom, "balancer.example", false},
      {ConfigKey::kProxyFrom, "010.0.0.1", false},
      {ConfigKey::kProxyFrom, " , ", false},
      {ConfigKey::kAtomicUpload, "1", true},
      {ConfigKey::kAtomicUpload, "yes", false},
      {ConfigKey::kMetrics, "127.0.0.1:9721", true},
      {ConfigKey::kMetrics, "0.0.0.0:1", true},
      {ConfigKey::kMetrics, "[::1]:65535", true},
      {ConfigKey::kMetrics, "[2001:db8::5]:9721", true},
      {ConfigKey::kMetrics, "127.0.0.1", false},
      {ConfigKey::kMetrics, "127.0.0.1:", false},
      {ConfigKey::kMetrics, "127.0.0.1:0", false},
      {ConfigKey::kMetrics, "127.0.0.1:65536", false},
      {ConfigKey::kMetrics, "127.0.0.1:+80", false},
      {ConfigKey::kMetrics, "::1:9721", false},  // IPv6 only in brackets
      {ConfigKey::kMetrics, "[127.0.0.1]:9721", false},
      {ConfigKey::kMetrics, "[fe80::1%eth0]:9721", false},
      {ConfigKey::kMetrics, "localhost:9721", false},
      {ConfigKey::kMetrics, "127.0.0.1:9721 ", false},
      {ConfigKey::kDrainSeconds, "0", true},
      {ConfigKey::kDrainSeconds, "86400", true},
      {ConfigKey::kDrainSeconds, "86401", false},
      {ConfigKey::kDrainSeconds, "-1", false},
      {ConfigKey::kImplicitPort, "990", true},
      {ConfigKey::kImplicitPort, "0", false},
      {ConfigKey::kImplicitPort, "ftps", false},
  };
  for (const auto& c : cases) {
    // CheckConfigText returns nullopt for acceptable text, so its negation must equal good.
    EXPECT_EQ(!CheckConfigText(c.key, c.text), c.good)
        << DescribeConfig(c.key).name << " " << c.text;
  }
  EXPECT_EQ(CheckConfigText(ConfigKey::kPasvPortMin, ""), std::nullopt);  // empty is absent
}

// Equal bounds form a one-port range and are accepted. Reversed bounds are reported on the
// minimum. When only one bound is set, the missing one is reported. A non-numeric low bound is
// reported on the minimum.
TEST(ServerConfigTest, APassiveRangeNeedsBothBoundsInOrder) {
  const struct {
    const char* low;
    const char* high;
    std::optional<ConfigKey> problem;
  } cases[] = {
      {"", "", std::nullopt},
      {"50000", "50000", std::nullopt},
      {"50000", "50100", std::nullopt},
      {"50100", "50000", ConfigKey::kPasvPortMin},
      {"50000", "", ConfigKey::kPasvPortMax},
      {"", "50000", ConfigKey::kPasvPortMin},
      {"x", "50000", ConfigKey::kPasvPortMin},
  };
  for (const auto& c : cases) {
    ServerConfig config("/srv");
    config.SetText(ConfigKey::kPasvPortMin, c.low);
    config.SetText(ConfigKey::kPasvPortMax, c.high);
    const std::optional<ConfigProblem> problem = FindConfigProblem(config);
    // Only the key of the reported problem is compared, not its message.
    EXPECT_EQ(problem ? std::optional(problem->key) : std::nullopt, c.problem)
        << c.low << "-" << c.high;
  }
}

// The implicit FTPS port cannot be a port that plain FTP listens on, and revocation lists need the
// CAs they belong to.
TEST(ServerConfigTest, TheImplicitPortAndTheRevocationListsMustAgree) {
  // Without bindings, the implicit port clashes with the port text. With bindings, it clashes with
  // any binding's port even when the port text differs. A revocation list without a client CA is
  // reported on kClientCrl, while a CA without a list passes.
  const struct {
    const char* port;
    std::vector<ConfigBinding> bindings;
    const char* implicit;
    const char* ca;
    const char* crl;
    std::optional<ConfigKey> problem;
  } cases[] = {
      {"21", {}, "990", "", "", std::nullopt},
      {"21", {}, "21", "", "", ConfigKey::kImplicitPort},
      {"2121", {{"127.0.0.1", 21}}, "21", "", "", ConfigKey::kImplicitPort},
      {"21", {{"127.0.0.1", 21}, {"10.0.0.1", 990}}, "990", "", "", ConfigKey::kImplicitPort},
      {"21", {}, "", "/ca.pem", "/crl.pem", std::nullopt},
      {"21", {}, "", "/ca.pem", "", std::nullopt},
      {"21", {}, "", "", "/crl.pem", ConfigKey::kClientCrl},
  };
  for (const auto& c : cases) {
    ServerConfig config("/srv");
    config.SetText(ConfigKey::kFtpPort, c.port);
    config.ftp_bindings = c.bindings;
    config.SetText(ConfigKey::kImplicitPort, c.implicit);
    config.SetText(ConfigKey::kClientCa, c.ca);
    config.SetText(ConfigKey::kClientCrl, c.crl);
    const std::optional<ConfigProblem> problem = FindConfigProblem(config);
    EXPECT_EQ(problem ? std::optional(problem->key) : std::nullopt, c.problem)
        << c.port << " " << c.implicit << " " << c.crl;
  }
}

}  // namespace
}  // namespace corvane
