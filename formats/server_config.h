#pragma once

// The one model of gc.xml, shared by the service and the desktop.
//
// Every setting is one row of kConfigElements: its section, element name, kind (how its text is
// read and checked), the value in force when it is absent, and the value a new gc.xml gets. The
// IP bindings are the only elements outside the table. To add a setting:
//   1. add its key to ConfigKey and its row to kConfigElements (same position, same order; the
//      desktop writes the elements of a section in table order, before the IP bindings);
//   2. hand the value to its user where the service applies the model (TFTPServer::Configure);
//   3. give it a widget on a desktop page and bind it to its key with `w.settings.Bind(key,
//      widget)` in desktop/configuration_pages.cpp (a line edit or a check box); the desktop then
//      loads, checks (showing `invalid_message`) and saves it.
// When an element is absent, the server must behave exactly as it does without the setting:
// choose `absent` so. `recommended` goes into a gc.xml the desktop writes from scratch, and the
// README example and the demo show it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The management password in force when gc.xml names none, and the desktop's initial one.
inline constexpr char kBuiltInManagementPassword[] = "62#%8152@7&&";

// The recommended TLS 1.2 suites: ECDHE key exchange and AEAD ciphers only.
inline constexpr char kRecommendedCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

enum class ConfigSection { kFtp, kManagement };

// How an element's text is read.
enum class ConfigKind {
  kText,         // any text
  kInteger,      // a decimal 32-bit integer with an optional sign (port, maxcon, bandwidth)
  kUnsigned,     // a decimal number from the element's `low` to its `high`
  kCipherList,   // an OpenSSL cipher list: suite names, aliases and operators, no blanks
  kPort,         // a decimal number from 1 to 65535
  kFlag,         // "0" or "1"
  kHost,         // an IPv4 address in dotted form, or a host name
  kAddressList,  // IPv4 and IPv6 addresses and CIDR blocks, separated by commas or blanks
};

// Every setting of gc.xml but the IP bindings, in the order the desktop writes them.
enum class ConfigKey : std::size_t {
  kFtpPort,
  kMaxConnections,
  kAuthOption,
  kLogDir,
  kCertFile,
  kKeyFile,
  kBandwidth,
  kPasvPortMin,
  kPasvPortMax,
  kPasvAddress,
  kPasvLocal,
  kIpv6,
  kLoginDelay,
  kBanFailures,
  kBanWindow,
  kBanDuration,
  kMaxPerAddress,
  kLoginTimeout,
  kRequireTls,
  kCiphers,
  kRunAs,
  kExtensions,
  kTransferLog,
  kProxyFrom,
  kAtomicUpload,
  kManagementPort,
  kManagementPassword,
  kCount
};
inline constexpr std::size_t kConfigKeyCount = static_cast<std::size_t>(ConfigKey::kCount);

struct ConfigElement {
  ConfigKey key = ConfigKey::kCount;
  ConfigSection section = ConfigSection::kFtp;
  std::string_view name = {};
  ConfigKind kind = ConfigKind::kText;
  // The range of a kUnsigned value.
  std::int32_t low = 0;
  std::int32_t high = INT32_MAX;
  // The value in force when no section gives one; "" for none (the server object's own initial
  // value stays).
  std::string_view absent = {};
  // `absent` (and `recommended`) name a file under the program directory.
  bool in_program_directory = false;
  // A section without the element puts `absent` back; otherwise an earlier section's value stays.
  bool absent_resets = false;
  // The value of a gc.xml written from scratch (desktop, README example, demo).
  std::string_view recommended = {};
  // The desktop's Save message for a value the service could not use, where a widget bound to the
  // element is checked by the table ("" for the written elements, whose pages check them).
  std::string_view invalid_message = {};
};

// clang-format off
inline constexpr std::array<ConfigElement, kConfigKeyCount> kConfigElements{{
    {.key = ConfigKey::kFtpPort, .section = ConfigSection::kFtp, .name = "port",
     .kind = ConfigKind::kInteger, .absent = "21", .recommended = "21"},
    {.key = ConfigKey::kMaxConnections, .section = ConfigSection::kFtp, .name = "maxcon",
     .kind = ConfigKind::kInteger, .absent = "", .recommended = "0"},
    {.key = ConfigKey::kAuthOption, .section = ConfigSection::kFtp, .name = "authoption",
     .kind = ConfigKind::kText, .absent = "xml", .recommended = "xml"},
    {.key = ConfigKey::kLogDir, .section = ConfigSection::kFtp, .name = "logdir",
     .kind = ConfigKind::kText, .absent = "logs", .in_program_directory = true,
     .absent_resets = true, .recommended = "logs"},
    {.key = ConfigKey::kCertFile, .section = ConfigSection::kFtp, .name = "cert",
     .kind = ConfigKind::kText, .absent = "default.cer", .in_program_directory = true,
     .recommended = "default.cer"},
    {.key = ConfigKey::kKeyFile, .section = ConfigSection::kFtp, .name = "key",
     .kind = ConfigKind::kText, .absent = "default.key", .in_program_directory = true,
     .recommended = "default.key"},
    {.key = ConfigKey::kBandwidth, .section = ConfigSection::kFtp, .name = "bandwidth",
     .kind = ConfigKind::kInteger, .absent = "0", .recommended = "0"},
    {.key = ConfigKey::kPasvPortMin, .section = ConfigSection::kFtp, .name = "pasvportmin",
     .kind = ConfigKind::kPort, .absent = "", .recommended = "",
     .invalid_message = "Invalid passive port range"},
    {.key = ConfigKey::kPasvPortMax, .section = ConfigSection::kFtp, .name = "pasvportmax",
     .kind = ConfigKind::kPort, .absent = "", .recommended = "",
     .invalid_message = "Invalid passive port range"},
    {.key = ConfigKey::kPasvAddress, .section = ConfigSection::kFtp, .name = "pasvaddress",
     .kind = ConfigKind::kHost, .absent = "", .recommended = "",
     .invalid_message = "Invalid passive address"},
    {.key = ConfigKey::kPasvLocal, .section = ConfigSection::kFtp, .name = "pasvlocal",
     .kind = ConfigKind::kFlag, .absent = "1", .recommended = "1"},
    {.key = ConfigKey::kIpv6, .section = ConfigSection::kFtp, .name = "ipv6",
     .kind = ConfigKind::kFlag, .absent = "0", .recommended = "1"},
    {.key = ConfigKey::kLoginDelay, .section = ConfigSection::kFtp, .name = "logindelay",
     .kind = ConfigKind::kUnsigned, .high = 60000, .absent = "", .recommended = "1000",
     .invalid_message = "Invalid login delay"},
    {.key = ConfigKey::kBanFailures, .section = ConfigSection::kFtp, .name = "banfailures",
     .kind = ConfigKind::kUnsigned, .high = 1000, .absent = "", .recommended = "10",
     .invalid_message = "Invalid number of refused logins before a ban"},
    {.key = ConfigKey::kBanWindow, .section = ConfigSection::kFtp, .name = "banwindow",
     .kind = ConfigKind::kUnsigned, .low = 1, .high = 604800, .absent = "", .recommended = "600",
     .invalid_message = "Invalid ban window"},
    {.key = ConfigKey::kBanDuration, .section = ConfigSection::kFtp, .name = "banduration",
     .kind = ConfigKind::kUnsigned, .low = 1, .high = 31536000, .absent = "",
     .recommended = "900", .invalid_message = "Invalid ban duration"},
    {.key = ConfigKey::kMaxPerAddress, .section = ConfigSection::kFtp, .name = "maxperip",
     .kind = ConfigKind::kUnsigned, .absent = "", .recommended = "10",
     .invalid_message = "Invalid maximum connections per address"},
    {.key = ConfigKey::kLoginTimeout, .section = ConfigSection::kFtp, .name = "logintimeout",
     .kind = ConfigKind::kUnsigned, .high = 86400, .absent = "", .recommended = "60",
     .invalid_message = "Invalid login timeout"},
    {.key = ConfigKey::kRequireTls, .section = ConfigSection::kFtp, .name = "requiretls",
     .kind = ConfigKind::kUnsigned, .high = 2, .absent = "", .recommended = "1",
     .invalid_message = "Invalid TLS requirement"},
    {.key = ConfigKey::kCiphers, .section = ConfigSection::kFtp, .name = "ciphers",
     .kind = ConfigKind::kCipherList, .absent = "", .recommended = kRecommendedCiphers,
     .invalid_message = "Invalid cipher list"},
    // The system account users.xml sessions act as on files; absent: the service itself.
    {.key = ConfigKey::kRunAs, .section = ConfigSection::kFtp, .name = "runas",
     .kind = ConfigKind::kText, .absent = "", .recommended = "corvane"},
    {.key = ConfigKey::kExtensions, .section = ConfigSection::kFtp, .name = "extensions",
     .kind = ConfigKind::kFlag, .absent = "0", .recommended = "1"},
    // The transfer log: one line per download or upload, in the xferlog format; absent: none.
    {.key = ConfigKey::kTransferLog, .section = ConfigSection::kFtp, .name = "xferlog",
     .kind = ConfigKind::kText, .absent = "", .in_program_directory = true,
     .recommended = "logs/xferlog"},
    {.key = ConfigKey::kProxyFrom, .section = ConfigSection::kFtp, .name = "proxyfrom",
     .kind = ConfigKind::kAddressList, .absent = "", .recommended = "",
     .invalid_message = "Invalid load balancer address"},
    {.key = ConfigKey::kAtomicUpload, .section = ConfigSection::kFtp, .name = "atomicupload",
     .kind = ConfigKind::kFlag, .absent = "0", .recommended = "1"},
    {.key = ConfigKey::kManagementPort, .section = ConfigSection::kManagement, .name = "port",
     .kind = ConfigKind::kInteger, .absent = "1010", .recommended = "1010"},
    {.key = ConfigKey::kManagementPassword, .section = ConfigSection::kManagement,
     .name = "password", .kind = ConfigKind::kText, .absent = kBuiltInManagementPassword,
     .recommended = kBuiltInManagementPassword},
}};
// clang-format on

const ConfigElement& DescribeConfig(ConfigKey key);
std::string_view SectionName(ConfigSection section);

// One listening address of a listener, at the working port of its section.
struct ConfigBinding {
  std::string address;
  int port = 0;
  bool operator==(const ConfigBinding&) const = default;
};

// A value the service could not use: the element, and what is wrong with it in a sentence.
struct ConfigProblem {
  ConfigKey key;
  std::string text;
};

// The settings of gc.xml after its sections were read in document order: each value as the text
// that is in force (absent: no text), and the IP bindings of both listeners in order.
class ServerConfig {
 public:
  // Every value at its `absent` default, no bindings.
  explicit ServerConfig(std::string program_directory);
  // Every value at its `recommended` value, FTP and management on 127.0.0.1.
  static ServerConfig Recommended(std::string program_directory);

  const std::string& ProgramDirectory() const { return program_directory_; }

  // The text in force; std::nullopt when the element is absent and has no default.
  const std::optional<std::string>& Text(ConfigKey key) const;
  // The text, "" when absent.
  std::string TextOr(ConfigKey key) const { return Text(key).value_or(""); }
  // Sets the text; "" and std::nullopt both make the element absent (written as an empty element).
  void SetText(ConfigKey key, std::optional<std::string> text);
  // Puts the element's `absent` default back.
  void ResetText(ConfigKey key);

  // The value read as its kind says; std::nullopt when absent. Throws std::runtime_error with the
  // problem's text when the text cannot be read so.
  std::optional<std::int32_t> Number(ConfigKey key) const;
  // A kFlag value, with its default when absent; throws as Number.
  bool Flag(ConfigKey key) const;

  std::vector<ConfigBinding> ftp_bindings;
  std::vector<ConfigBinding> management_bindings;

 private:
  std::string program_directory_;
  std::array<std::optional<std::string>, kConfigKeyCount> texts_;
};

// The problem with a text for an element, std::nullopt when the element can take it ("" is
// absent, which every element takes).
std::optional<ConfigProblem> CheckConfigText(ConfigKey key, const std::string& text);
// The first value of the configuration the service could not use, each value checked in table
// order, then the settings that must agree (a passive port range needs both bounds, the lower one
// not above the upper).
std::optional<ConfigProblem> FindConfigProblem(const ServerConfig& config);

// How ReadServerConfig treats the texts.
enum class ConfigReading {
  // As the service starts: every value is checked when its section is read, in table order, and
  // the whole configuration once more at the end; an IP that is not an IPv4 or IPv6 address (an
  // IPv6 one may name its interface: "fe80::1%eth0") fails.
  kService,
  // As the desktop loads its pages: texts are taken as they are; a section without a port, or an
  // IP without text, fails.
  kDesktop,
};

// Learns of the reading as it goes, so that a caller can act in the written order: a section's
// values are in force when SectionRead is called, before its IP bindings are read.
class ConfigReadObserver {
 public:
  virtual ~ConfigReadObserver() = default;
  virtual void SectionRead(ConfigSection /*section*/, const ServerConfig& /*config*/) {}
  virtual void BindingRead(ConfigSection /*section*/, const ConfigBinding& /*binding*/) {}
};

// Reads gc.xml into config: the children FTP and Management of the root (any root name; exact
// element names; any order; a repeated section applied again; other children skipped). Within a
// section the values are read in table order, then its IP elements in document order, each bound
// at the section's working port (the port of its own section, else the one left by an earlier
// section). An empty element counts as absent. Throws std::runtime_error for a file that cannot
// be read or is not well-formed XML, and for a value that cannot be read (see ConfigReading);
// config then keeps everything read before.
void ReadServerConfig(const std::string& path, ServerConfig& config, ConfigReading reading,
                      ConfigReadObserver* observer = nullptr);

// Writes config to gc.xml. An existing file is kept but for what the desktop edits: in the first
// FTP and Management sections, every element of the table and every IP is replaced by the values
// of config (in table order, every element written even when empty, then the IP bindings), ahead
// of the children the table does not know, which keep their order; later FTP and Management
// sections give their unknown children to the first and are removed; other children of the root,
// comments and the root's name stay. Without a readable file a new one is written with the root
// "global". Throws std::runtime_error when the file cannot be written; it then keeps its content.
void WriteServerConfig(const std::string& path, const ServerConfig& config);

}  // namespace corvane
