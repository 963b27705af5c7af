#pragma once

// The one model of gc.xml, shared by the service and the desktop.
//
// Every setting is one row of CORVANE_CONFIG_ELEMENTS below: its key, section, element name,
// kind (how its text is read and checked), the value in force when it is absent, the value a new
// gc.xml gets, and where the desktop shows it. The row makes the key of ConfigKey and the entry of
// kConfigElements, so the two cannot drift apart. The IP bindings are the only elements outside
// the table. To add a setting:
//   1. add its row (the desktop writes the elements of a section in table order, before the IP
//      bindings, and places the widgets of a page in table order);
//   2. hand the value to its user where the service applies the model (TFTPServer::Configure).
// The desktop then makes its widget from the row and loads, checks (showing `invalid_message`)
// and saves it.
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
  kEndpoint,     // an address and a port: "a.b.c.d:port" or "[IPv6]:port"
};

// The desktop page that shows an element.
enum class ConfigPage {
  kMadeByHand,  // the original elements: their pages build, load and check their own widgets
  kGeneral,
  kAuthentication,
  kFtpService,
  kManagementService,
  kSsl,
  kPassiveMode,
  kLoginDefence,
};

// The widget the desktop makes for an element.
enum class ConfigWidget {
  kLineEdit,     // the element's text; `label`, when given, stands before it on the same line
  kCheckBox,     // `label` is its text; ticked stands for "1", unticked for "0"
  kChoice,       // a combo box of `choices`; an absent element shows the first one
  kNumberField,  // a short field, a row of its group's form: `label`, the field, then `unit`
  kFileField,    // a line edit with a button that chooses a file; `label`, when given, before it
};

// One item of a kChoice widget: the text it stands for in gc.xml and what the item shows.
struct ConfigChoice {
  std::string_view text = {};
  std::string_view item = {};
};

// Every setting of gc.xml but the IP bindings, one ROW(key, designated initialisers of
// ConfigElement) each, in the order the desktop writes them; the initialisers follow the order of
// ConfigElement's members and may use the enumerators above unqualified.
// clang-format off
#define CORVANE_CONFIG_ELEMENTS(ROW)                                                               \
  ROW(kFtpPort, .section = kFtp, .name = "port", .kind = kInteger, .absent = "21",                 \
      .recommended = "21")                                                                         \
  ROW(kMaxConnections, .section = kFtp, .name = "maxcon", .kind = kInteger, .recommended = "0")    \
  ROW(kAuthOption, .section = kFtp, .name = "authoption", .kind = kText, .absent = "xml",          \
      .recommended = "xml")                                                                        \
  ROW(kLogDir, .section = kFtp, .name = "logdir", .kind = kText, .absent = "logs",                 \
      .in_program_directory = true, .absent_resets = true, .recommended = "logs")                  \
  ROW(kCertFile, .section = kFtp, .name = "cert", .kind = kText, .absent = "default.cer",          \
      .in_program_directory = true, .recommended = "default.cer")                                  \
  ROW(kKeyFile, .section = kFtp, .name = "key", .kind = kText, .absent = "default.key",            \
      .in_program_directory = true, .recommended = "default.key")                                  \
  ROW(kBandwidth, .section = kFtp, .name = "bandwidth", .kind = kInteger, .absent = "0",           \
      .recommended = "0")                                                                          \
  ROW(kPasvPortMin, .section = kFtp, .name = "pasvportmin", .kind = kPort,                         \
      .invalid_message = "Invalid passive port range",                                             \
      .page = kPassiveMode, .widget = kLineEdit, .object_name = "PasvPortMin_txt",                 \
      .group = "Passive Port Range (empty: any port)", .label = "From", .digits_only = true)       \
  ROW(kPasvPortMax, .section = kFtp, .name = "pasvportmax", .kind = kPort,                         \
      .invalid_message = "Invalid passive port range",                                             \
      .page = kPassiveMode, .widget = kLineEdit, .object_name = "PasvPortMax_txt",                 \
      .group = "Passive Port Range (empty: any port)", .label = "to", .digits_only = true)         \
  ROW(kPasvAddress, .section = kFtp, .name = "pasvaddress", .kind = kHost,                         \
      .invalid_message = "Invalid passive address",                                                \
      .page = kPassiveMode, .widget = kLineEdit, .object_name = "PasvAddress_txt",                 \
      .group = "External Address (empty: the local address)")                                     \
  ROW(kPasvLocal, .section = kFtp, .name = "pasvlocal", .kind = kFlag, .absent = "1",              \
      .recommended = "1",                                                                          \
      .page = kPassiveMode, .widget = kCheckBox, .object_name = "PasvLocal_chk",                   \
      .group = "External Address (empty: the local address)",                                     \
      .label = "Give clients on local networks the local address")                                 \
  ROW(kIpv6, .section = kFtp, .name = "ipv6", .kind = kFlag, .absent = "0", .recommended = "1",    \
      .page = kFtpService, .widget = kCheckBox, .object_name = "Ipv6_chk",                         \
      .label = "Serve IPv6 clients (\"Activate on all Ips\" adds ::)")                             \
  ROW(kLoginDelay, .section = kFtp, .name = "logindelay", .kind = kUnsigned, .high = 60000,        \
      .recommended = "1000", .invalid_message = "Invalid login delay",                             \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "LoginDelay_txt",              \
      .group = "Refused Logins", .label = "Delay each refusal by", .unit = "ms",                   \
      .digits_only = true)                                                                         \
  ROW(kBanFailures, .section = kFtp, .name = "banfailures", .kind = kUnsigned, .high = 1000,       \
      .recommended = "10", .invalid_message = "Invalid number of refused logins before a ban",     \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "BanFailures_txt",             \
      .group = "Refused Logins", .label = "Ban an address after",                                  \
      .unit = "refused logins (0: never)", .digits_only = true)                                    \
  ROW(kBanWindow, .section = kFtp, .name = "banwindow", .kind = kUnsigned, .low = 1,               \
      .high = 604800, .absent = "600", .recommended = "600",                                       \
      .invalid_message = "Invalid ban window",                                                     \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "BanWindow_txt",               \
      .group = "Refused Logins", .label = "within", .unit = "seconds", .digits_only = true)        \
  ROW(kBanDuration, .section = kFtp, .name = "banduration", .kind = kUnsigned, .low = 1,           \
      .high = 31536000, .absent = "900", .recommended = "900",                                     \
      .invalid_message = "Invalid ban duration",                                                   \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "BanDuration_txt",             \
      .group = "Refused Logins", .label = "for", .unit = "seconds", .digits_only = true)           \
  ROW(kMaxPerAddress, .section = kFtp, .name = "maxperip", .kind = kUnsigned,                      \
      .recommended = "10", .invalid_message = "Invalid maximum connections per address",           \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "MaxPerIp_txt",                \
      .group = "Connections", .label = "Connections per address",                                  \
      .unit = "at most (0: no limit)", .digits_only = true)                                        \
  ROW(kLoginTimeout, .section = kFtp, .name = "logintimeout", .kind = kUnsigned, .high = 86400,    \
      .recommended = "60", .invalid_message = "Invalid login timeout",                             \
      .page = kLoginDefence, .widget = kNumberField, .object_name = "LoginTimeout_txt",            \
      .group = "Connections", .label = "Time to log in", .unit = "seconds (0: no limit)",          \
      .digits_only = true)                                                                         \
  ROW(kRequireTls, .section = kFtp, .name = "requiretls", .kind = kUnsigned, .high = 2,            \
      .recommended = "1", .invalid_message = "Invalid TLS requirement",                            \
      .page = kSsl, .widget = kChoice, .object_name = "RequireTls_cmb",                            \
      .group = "Required Protection",                                                              \
      .choices = {{{"0", "TLS offered, not required"}, {"1", "TLS required for logins"},           \
                   {"2", "TLS required for logins and all data"}}})                                \
  ROW(kCiphers, .section = kFtp, .name = "ciphers", .kind = kCipherList,                           \
      .recommended = kRecommendedCiphers, .invalid_message = "Invalid cipher list",                \
      .page = kSsl, .widget = kLineEdit, .object_name = "Ciphers_txt",                             \
      .group = "TLS 1.2 Cipher List (empty: SSLv3)")                                               \
  /* The system account users.xml sessions act as on files; absent: the service itself. */        \
  ROW(kRunAs, .section = kFtp, .name = "runas", .kind = kText, .recommended = "corvane",           \
      .page = kAuthentication, .widget = kLineEdit, .object_name = "RunAs_txt",                    \
      .group = "XML users act on files as account",                                                \
      .tip = "The system account (runas) whose identity XML users take for every file "            \
             "operation; empty: the service's own. Machine accounts act as themselves.")           \
  ROW(kExtensions, .section = kFtp, .name = "extensions", .kind = kFlag, .absent = "0",            \
      .recommended = "1",                                                                          \
      .page = kGeneral, .widget = kCheckBox, .object_name = "Extensions_chk",                      \
      .group = "Client Extensions",                                                                \
      .label = "Offer SIZE, MDTM, MFMT, MLST, patterns and UTF-8 names to modern clients")         \
  /* The transfer log: one line per download or upload, in the xferlog format; absent: none. */  \
  ROW(kTransferLog, .section = kFtp, .name = "xferlog", .kind = kText,                             \
      .in_program_directory = true, .recommended = "logs/xferlog",                                 \
      .page = kGeneral, .widget = kLineEdit, .object_name = "TransferLog_txt",                     \
      .group = "Transfer Log (xferlog; empty: none)")                                              \
  ROW(kProxyFrom, .section = kFtp, .name = "proxyfrom", .kind = kAddressList,                      \
      .invalid_message = "Invalid load balancer address",                                          \
      .page = kFtpService, .widget = kLineEdit, .object_name = "ProxyFrom_txt",                    \
      .group = "Load balancers sending the PROXY protocol (addresses and CIDR blocks)",            \
      .placeholder = "none, e.g. 10.0.0.5, 2001:db8::/64")                                         \
  ROW(kAtomicUpload, .section = kFtp, .name = "atomicupload", .kind = kFlag, .absent = "0",        \
      .recommended = "1",                                                                          \
      .page = kGeneral, .widget = kCheckBox, .object_name = "AtomicUpload_chk",                    \
      .group = "Uploads",                                                                          \
      .label = "Atomic uploads (a new file replaces the old one only when whole)")                 \
  /* The HTTP endpoint of /metrics and /health; absent: none. */                                  \
  ROW(kMetrics, .section = kFtp, .name = "metrics", .kind = kEndpoint,                             \
      .recommended = "127.0.0.1:9721", .invalid_message = "Invalid metrics address",               \
      .page = kFtpService, .widget = kLineEdit, .object_name = "Metrics_txt",                      \
      .group = "Metrics and Health Checks (HTTP)", .label = "Serve on",                            \
      .tip = "The address and port of GET /metrics (Prometheus) and GET /health (load "           \
             "balancers), e.g. 127.0.0.1:9721 or [::1]:9721; empty: no endpoint.",               \
      .placeholder = "none, e.g. 127.0.0.1:9721")                                                 \
  /* A directory on the sessions' storage that the health check writes into; absent: none. */   \
  ROW(kHealthPath, .section = kFtp, .name = "healthpath", .kind = kText,                           \
      .page = kFtpService, .widget = kLineEdit, .object_name = "HealthPath_txt",                   \
      .group = "Metrics and Health Checks (HTTP)", .label = "Check storage in",                   \
      .tip = "A directory on the storage the sessions use (on a cluster, the shared volume): "     \
             "a small file is written, synced, read and removed there every second, and "         \
             "/health fails while that fails or hangs; empty: no storage check.",                \
      .placeholder = "none, e.g. /srv/shared/health")                                             \
  /* How long a stop lets running transfers finish; absent: stop at once. */                     \
  ROW(kDrainSeconds, .section = kFtp, .name = "drainseconds", .kind = kUnsigned, .high = 86400,    \
      .recommended = "60", .invalid_message = "Invalid drain time",                                \
      .page = kFtpService, .widget = kNumberField, .object_name = "DrainSeconds_txt",              \
      .group = "Stopping the Service", .label = "Let running transfers finish for",               \
      .unit = "seconds (empty: stop at once)", .digits_only = true)                               \
  /* Refused logins and bans kept in one file per client for every node; absent: per node. */    \
  ROW(kBanDir, .section = kFtp, .name = "bandir", .kind = kText,                                   \
      .page = kLoginDefence, .widget = kLineEdit, .object_name = "BanDir_txt",                     \
      .group = "Bans Shared by Every Node", .label = "Directory",                                 \
      .tip = "A directory on the volume every node mounts: refused logins and bans counted "       \
             "there hold for all nodes; empty: each node counts on its own.",                     \
      .placeholder = "none: bans per node, e.g. /srv/shared/bans")                                \
  /* Implicit FTPS: every FTP binding also listens here, TLS from the first byte; absent: none. */ \
  ROW(kImplicitPort, .section = kFtp, .name = "implicitport", .kind = kPort,                       \
      .recommended = "990", .invalid_message = "Invalid implicit FTPS port",                       \
      .page = kFtpService, .widget = kLineEdit, .object_name = "ImplicitPort_txt",                 \
      .group = "Implicit FTPS Port (TLS from the first byte; empty: none)",                       \
      .digits_only = true)                                                                         \
  /* Client certificates: the CAs whose certificates every handshake asks for and verifies, and */ \
  /* their revocation lists; absent: no certificate is asked for, no revocation check. */         \
  ROW(kClientCa, .section = kFtp, .name = "clientca", .kind = kText,                               \
      .page = kSsl, .widget = kFileField, .object_name = "ClientCa_txt",                           \
      .group = "Client Certificates (empty: none asked for)", .label = "Accepted CAs",             \
      .tip = "A PEM file of the certificate authorities whose client certificates are "            \
             "accepted (clientca)")                                                                \
  ROW(kClientCrl, .section = kFtp, .name = "clientcrl", .kind = kText,                             \
      .invalid_message = "Revocation lists need a file of accepted CAs",                           \
      .page = kSsl, .widget = kFileField, .object_name = "ClientCrl_txt",                          \
      .group = "Client Certificates (empty: none asked for)", .label = "Revocation lists",         \
      .tip = "A PEM file of revocation lists for those authorities (clientcrl); empty: no "        \
             "revocation check")                                                                   \
  ROW(kManagementPort, .section = kManagement, .name = "port", .kind = kInteger,                   \
      .absent = "1010", .recommended = "1010")                                                     \
  ROW(kManagementPassword, .section = kManagement, .name = "password", .kind = kText,              \
      .absent = kBuiltInManagementPassword, .recommended = kBuiltInManagementPassword)
// clang-format on

#define CORVANE_CONFIG_KEY(key, ...) key,
enum class ConfigKey : std::size_t { CORVANE_CONFIG_ELEMENTS(CORVANE_CONFIG_KEY) kCount };
#undef CORVANE_CONFIG_KEY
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
  // The desktop's Save message for a value the service could not use, where the widget is made
  // from the row ("" for the original elements, whose pages check them).
  std::string_view invalid_message = {};

  // Where and how the desktop shows the element (the texts are translated there).
  ConfigPage page = ConfigPage::kMadeByHand;
  ConfigWidget widget = ConfigWidget::kLineEdit;
  std::string_view object_name = {};
  // The title of the group box on the page; the rows of one page with the same title share one
  // box, placed where the first of them comes. "": the widget stands on the page itself.
  std::string_view group = {};
  std::string_view label = {};
  // The text after a kNumberField.
  std::string_view unit = {};
  std::string_view tip = {};
  std::string_view placeholder = {};
  // The field takes only typed digits.
  bool digits_only = false;
  // The items of a kChoice, in order; the unused ones have no item text.
  std::array<ConfigChoice, 4> choices = {};
};

namespace config_table {
using enum ConfigSection;
using enum ConfigKind;
using enum ConfigPage;
using enum ConfigWidget;
#define CORVANE_CONFIG_ROW(key_name, ...) ConfigElement{.key = ConfigKey::key_name, __VA_ARGS__},
inline constexpr std::array kRows{CORVANE_CONFIG_ELEMENTS(CORVANE_CONFIG_ROW)};
#undef CORVANE_CONFIG_ROW
}  // namespace config_table
#undef CORVANE_CONFIG_ELEMENTS

// The rows in ConfigKey order.
inline constexpr const std::array<ConfigElement, kConfigKeyCount>& kConfigElements =
    config_table::kRows;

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
// not above the upper; the implicit FTPS port is not the port of a plain FTP binding; revocation
// lists need the CAs they belong to).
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

// Learns of the reading as it goes, so that a caller can act in the file's order: a section's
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
