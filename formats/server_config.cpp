/*
 * Reads, checks and writes the gc.xml settings held in ServerConfig, with every step driven by the
 * rows of kConfigElements. ReadServerConfig walks the root's FTP and Management children in
 * document order. For each one, ReadSection stores the table elements' texts, tells the observer,
 * then appends the IP children as bindings at the section's working port. ServerConfig keeps one
 * optional text per ConfigKey, and Number and Flag check that text again before converting it.
 * FindConfigProblem checks each value, then the rules between values. WriteServerConfig merges
 * repeated sections into the first one, then rewrites the table elements and IPs ahead of the
 * children the table does not know.
 */
#include "formats/server_config.h"

#include <sys/socket.h>

#include <limits>
#include <stdexcept>

#include "formats/xml_document.h"
#include "platform/decimal.h"
#include "platform/ip_address.h"

namespace corvane {
namespace {

// Both the keys and the rows come from the same row list, so a key's underlying value is its row's
// index in kConfigElements and in texts_.
constexpr std::size_t Index(ConfigKey key) {
  return static_cast<std::size_t>(key);
}

ConfigKey PortKey(ConfigSection section) {
  return section == ConfigSection::kFtp ? ConfigKey::kFtpPort : ConfigKey::kManagementPort;
}

// A decimal number with an optional sign ("+" or "-"), nothing else around it.
std::optional<long long> ParseSignedDecimal(const std::string& text) {
  return ParseDecimal(text, {.sign = true});
}

// Unlike ParseSignedDecimal, this leaves `.sign` unset, so kUnsigned and kPort texts are read with
// ParseDecimal's default options.
std::optional<long long> ParseDigits(const std::string& text) {
  return ParseDecimal(text, {});
}

// Dotted-decimal IPv4 (an IPv6 text never is, even one that maps an IPv4 address).
bool IsIpv4Address(std::string_view text) {
  return text.find(':') == std::string_view::npos && ParseIpAddress(text);
}

// An IPv6 address (an IPv4-mapped one too), optionally followed by "%" and the interface it
// belongs to.
bool IsIpv6Binding(std::string_view text) {
  // Without a "%", zone is npos and substr takes the whole text; "fe80::1%eth0" is checked as
  // "fe80::1", while "fe80::1%" is refused because the interface name is empty.
  const std::size_t zone = text.find('%');
  if (zone != std::string_view::npos && zone + 1 == text.size()) return false;
  const std::string_view address = text.substr(0, zone);
  return address.find(':') != std::string_view::npos && ParseIpAddress(address);
}

// A host name as the resolver takes it: dot-separated labels of letters, digits and hyphens, no
// label empty, longer than 63 or beginning or ending with a hyphen; 253 characters at most.
bool IsHostName(const std::string& text) {
  std::string name = text;
  // Only one trailing dot is dropped, so "a.." becomes "a." and then fails on its empty last
  // label.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  // After the last label, end equals the size and start becomes size + 1, which ends the loop; a
  // label between two dots is never skipped.
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view label(name.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      // Letters are compared as ASCII ranges, so the check does not depend on the locale.
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

// IPv4 and IPv6 addresses and CIDR blocks, separated by commas or blanks: read by the parser the
// server uses, so that whatever gc.xml takes the server can use.
bool IsAddressList(const std::string& text) {
  try {
    // A text that parses to an empty list fails as well; only std::runtime_error from the parser
    // is turned into false.
    return !TIpNetworkList::Parse(text).Empty();
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string ElementPath(const ConfigElement& element) {
  return std::string(SectionName(element.section)) + "/" + std::string(element.name);
}

// Builds, for example, `Element FTP/port holds "x", which is not a valid integer value`.
ConfigProblem Problem(const ConfigElement& element, const std::string& text, const char* what) {
  return {element.key,
          "Element " + ElementPath(element) + " holds \"" + text + "\", which " + what};
}

// The port of a section's bindings as far as its text can be read; 0 otherwise (the desktop reads
// texts unchecked and never uses the number).
int WorkingPort(const ServerConfig& config, ConfigSection section) {
  const std::optional<std::string>& text = config.Text(PortKey(section));
  if (!text) return 0;
  // "+2121" gives 2121, while "abc" or "99999999999" gives 0; the text may be left over from an
  // earlier section, because port does not reset when absent.
  const std::optional<long long> value = ParseSignedDecimal(*text);
  return value && *value >= std::numeric_limits<std::int32_t>::min() &&
                 *value <= std::numeric_limits<std::int32_t>::max()
             ? static_cast<int>(*value)
             : 0;
}

void ReadSection(const XmlElement& section_element, ConfigSection section, ServerConfig& config,
                 ConfigReading reading, ConfigReadObserver* observer) {
  for (const ConfigElement& element : kConfigElements) {
    if (element.section != section) continue;
    std::optional<std::string> text = section_element.ChildValue(std::string(element.name));
    if (text) {
      if (reading == ConfigReading::kService) {
        // In service reading, a bad value throws before SetText, so config keeps whatever was read
        // before it.
        if (auto problem = CheckConfigText(element.key, *text)) {
          throw std::runtime_error(problem->text);
        }
      }
      config.SetText(element.key, std::move(text));
    } else if (element.key == PortKey(section) && reading == ConfigReading::kDesktop) {
      throw std::runtime_error("gc.xml: the " + section_element.Name() + " section has no port");
    } else if (element.absent_resets) {
      config.ResetText(element.key);
    }
  }
  // Called before the bindings are read, so the observer sees the values that fix this section's
  // port.
  if (observer) observer->SectionRead(section, config);

  // Computed once, so every IP of this section gets the same port.
  const int port = WorkingPort(config, section);
  std::vector<ConfigBinding>& bindings =
      section == ConfigSection::kFtp ? config.ftp_bindings : config.management_bindings;
  for (const XmlElement& child : section_element.Children()) {
    if (child.Name() != "IP") continue;
    std::optional<std::string> address = child.Text();
    // An IP element without text throws in both readings.
    if (!address) throw std::runtime_error("Element " + child.Name() + " holds no address");
    if (reading == ConfigReading::kService && !IsIpv4Address(*address) &&
        !IsIpv6Binding(*address)) {
      throw std::runtime_error("Element " + std::string(SectionName(section)) + "/IP holds \"" +
                               *address + "\", which is neither an IPv4 nor an IPv6 address");
    }
    // Bindings are appended, so a repeated section adds to the bindings of the earlier one.
    bindings.push_back({std::move(*address), port});
    if (observer) observer->BindingRead(section, bindings.back());
  }
}

std::optional<ConfigSection> SectionNamed(const std::string& name) {
  if (name == "FTP") return ConfigSection::kFtp;
  if (name == "Management") return ConfigSection::kManagement;
  return std::nullopt;
}

// Replaces what the desktop edits in one section: the table's elements and the IPs go first, in
// their fixed order; the children the table does not know follow in their order.
void WriteSection(XmlElement& section_element, ConfigSection section, const ServerConfig& config) {
  // "IP" is listed along with the table names, so every old binding is removed before the new ones
  // are inserted.
  std::vector<std::string> edited{"IP"};
  for (const ConfigElement& element : kConfigElements) {
    if (element.section == section) edited.emplace_back(element.name);
  }
  section_element.DeleteChildrenNamed(edited);

  // Counting from 0 puts the table elements at the front in table order, then the IPs, ahead of
  // the unknown children; TextOr writes an absent value as an empty element.
  std::size_t position = 0;
  for (const ConfigElement& element : kConfigElements) {
    if (element.section != section) continue;
    section_element.InsertChild(position++, std::string(element.name))
        .SetText(config.TextOr(element.key));
  }
  const std::vector<ConfigBinding>& bindings =
      section == ConfigSection::kFtp ? config.ftp_bindings : config.management_bindings;
  for (const ConfigBinding& binding : bindings) {
    section_element.InsertChild(position++, "IP").SetText(binding.address);
  }
}

XmlDocument LoadOrCreate(const std::string& path) {
  try {
    XmlDocument document = XmlDocument::Load(path);
    // A document without a root element takes the same path as a missing file.
    document.DocumentElement();  // throws when there is none
    return document;
  } catch (const std::runtime_error&) {
    // Missing or unreadable: a new file, as the desktop has always written one.
    XmlDocument document = XmlDocument::Create();
    document.AddDocumentElement("global");
    return document;
  }
}

}  // namespace

const ConfigElement& DescribeConfig(ConfigKey key) {
  // at() throws std::out_of_range for ConfigKey::kCount.
  return kConfigElements.at(Index(key));
}

std::string_view SectionName(ConfigSection section) {
  return section == ConfigSection::kFtp ? "FTP" : "Management";
}

ServerConfig::ServerConfig(std::string program_directory)
    : program_directory_(std::move(program_directory)) {
  // Resetting every key fills texts_ with the `absent` defaults, so a fresh config behaves as a
  // gc.xml without the elements.
  for (const ConfigElement& element : kConfigElements) ResetText(element.key);
}

ServerConfig ServerConfig::Recommended(std::string program_directory) {
  ServerConfig config(std::move(program_directory));
  for (const ConfigElement& element : kConfigElements) {
    std::string text(element.recommended);
    // For example, "logs/xferlog" becomes the program directory, "/", then "logs/xferlog".
    if (element.in_program_directory) text = config.program_directory_ + "/" + text;
    config.SetText(element.key, std::move(text));
  }
  // Number reads the port texts just set from the table ("21" and "1010"), which pass its check,
  // so the dereference has a value.
  config.ftp_bindings = {{"127.0.0.1", *config.Number(ConfigKey::kFtpPort)}};
  config.management_bindings = {{"127.0.0.1", *config.Number(ConfigKey::kManagementPort)}};
  return config;
}

const std::optional<std::string>& ServerConfig::Text(ConfigKey key) const {
  return texts_.at(Index(key));
}

void ServerConfig::SetText(ConfigKey key, std::optional<std::string> text) {
  // An empty string is stored as nullopt, so Text never returns an empty string.
  if (text && text->empty()) text.reset();
  texts_.at(Index(key)) = std::move(text);
}

void ServerConfig::ResetText(ConfigKey key) {
  const ConfigElement& element = DescribeConfig(key);
  // An empty `absent` leaves the element without a value; a file default is joined to the program
  // directory just as Recommended does.
  if (element.absent.empty()) {
    SetText(key, std::nullopt);
  } else if (element.in_program_directory) {
    SetText(key, program_directory_ + "/" + std::string(element.absent));
  } else {
    SetText(key, std::string(element.absent));
  }
}

std::optional<std::int32_t> ServerConfig::Number(ConfigKey key) const {
  const ConfigKind kind = DescribeConfig(key).kind;
  // Asking for the number of a non-numeric element is treated as a programming error rather than a
  // bad file.
  if (kind != ConfigKind::kInteger && kind != ConfigKind::kUnsigned && kind != ConfigKind::kPort) {
    throw std::logic_error("Element " + ElementPath(DescribeConfig(key)) + " is not a number");
  }
  const std::optional<std::string>& text = Text(key);
  if (!text) return std::nullopt;
  // The check rejects out-of-range texts first, so the parse below succeeds and the value fits in
  // 32 bits.
  if (auto problem = CheckConfigText(key, *text)) throw std::runtime_error(problem->text);
  return static_cast<std::int32_t>(*ParseSignedDecimal(*text));
}

bool ServerConfig::Flag(ConfigKey key) const {
  const std::optional<std::string>& text = Text(key);
  if (!text) return false;
  if (auto problem = CheckConfigText(key, *text)) throw std::runtime_error(problem->text);
  // Only "1" is true; an element with no text reads as false.
  return *text == "1";
}

std::optional<ConfigProblem> CheckConfigText(ConfigKey key, const std::string& text) {
  const ConfigElement& element = DescribeConfig(key);
  // An empty text means absent, which every kind accepts.
  if (text.empty()) return std::nullopt;
  constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
  switch (element.kind) {
    case ConfigKind::kText:
      return std::nullopt;
    case ConfigKind::kInteger: {
      const std::optional<long long> value = ParseSignedDecimal(text);
      // Bounds are the int32 ends, so "2147483648" fails while "-5" passes.
      if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > kInt32Max) {
        return Problem(element, text, "is not a valid integer value");
      }
      return std::nullopt;
    }
    case ConfigKind::kUnsigned: {
      const std::optional<long long> value = ParseDigits(text);
      // Each row gives its own range; banwindow runs from 1 to 604800, so "0" fails there.
      if (!value || *value < element.low || *value > element.high) {
        const std::string range = "is not a number from " + std::to_string(element.low) + " to " +
                                  std::to_string(element.high);
        return Problem(element, text, range.c_str());
      }
      return std::nullopt;
    }
    case ConfigKind::kCipherList:
      // Only the characters are checked, not the suite names; "HIGH:!aNULL" passes, and a blank
      // fails.
      if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 "0123456789-_+!:@=.,") != std::string::npos) {
        return Problem(element, text, "is not a cipher list");
      }
      return std::nullopt;
    case ConfigKind::kPort: {
      const std::optional<long long> value = ParseDigits(text);
      if (!value || *value < 1 || *value > 65535) {
        return Problem(element, text, "is not a port number from 1 to 65535");
      }
      return std::nullopt;
    }
    case ConfigKind::kFlag:
      if (text != "0" && text != "1") return Problem(element, text, "is neither 0 nor 1");
      return std::nullopt;
    case ConfigKind::kHost:
      if (!IsIpv4Address(text) && !IsHostName(text)) {
        return Problem(element, text, "is neither an IPv4 address nor a host name");
      }
      return std::nullopt;
    case ConfigKind::kEndpoint:
      if (!ParseEndpointText(text)) {
        return Problem(element, text,
                       "is not an address and a port (a.b.c.d:port, or [IPv6 address]:port)");
      }
      return std::nullopt;
    case ConfigKind::kAddressList:
      if (!IsAddressList(text)) {
        return Problem(element, text,
                       "is not a list of IPv4 and IPv6 addresses and CIDR blocks "
                       "separated by commas or blanks");
      }
      return std::nullopt;
  }
  // Reached only for a kind value outside the enumerators.
  return std::nullopt;
}

std::optional<ConfigProblem> FindConfigProblem(const ServerConfig& config) {
  // Values are checked in table order, so the first bad one in that order is returned before any
  // rule between values is checked.
  for (const ConfigElement& element : kConfigElements) {
    if (const std::optional<std::string>& text = config.Text(element.key)) {
      if (auto problem = CheckConfigText(element.key, *text)) return problem;
    }
  }
  // These cannot throw here, since the loop above already returned any problem with their texts.
  const std::optional<std::int32_t> low = config.Number(ConfigKey::kPasvPortMin);
  const std::optional<std::int32_t> high = config.Number(ConfigKey::kPasvPortMax);
  if (low.has_value() != high.has_value()) {
    // The problem names the bound that is missing.
    return ConfigProblem{low ? ConfigKey::kPasvPortMax : ConfigKey::kPasvPortMin,
                         "A passive port range needs both FTP/pasvportmin and FTP/pasvportmax"};
  }
  // A range of 5000 to 4000, for example, is reported as empty.
  if (low && *low > *high) {
    return ConfigProblem{ConfigKey::kPasvPortMin, "The passive port range " + std::to_string(*low) +
                                                      "-" + std::to_string(*high) +
                                                      " is empty: FTP/pasvportmin is above " +
                                                      "FTP/pasvportmax"};
  }
  if (const std::optional<std::int32_t> implicit = config.Number(ConfigKey::kImplicitPort)) {
    // Compares the implicit port with the FTP working port and with the port of each FTP binding.
    bool plain = WorkingPort(config, ConfigSection::kFtp) == *implicit;
    for (const ConfigBinding& binding : config.ftp_bindings) plain |= binding.port == *implicit;
    if (plain) {
      return ConfigProblem{
          ConfigKey::kImplicitPort,
          "FTP/implicitport " + std::to_string(*implicit) + " is the port of a plain FTP binding"};
    }
  }
  if (config.Text(ConfigKey::kClientCrl) && !config.Text(ConfigKey::kClientCa)) {
    return ConfigProblem{ConfigKey::kClientCrl, "FTP/clientcrl needs FTP/clientca"};
  }
  return std::nullopt;
}

void ReadServerConfig(const std::string& path, ServerConfig& config, ConfigReading reading,
                      ConfigReadObserver* observer) {
  const XmlDocument document = XmlDocument::Load(path);
  const XmlElement root = document.DocumentElement();
  // Sections are applied in document order, and a repeated section is applied again on top of the
  // earlier one.
  for (const XmlElement& child : root.Children()) {
    if (const std::optional<ConfigSection> section = SectionNamed(child.Name())) {
      ReadSection(child, *section, config, reading, observer);
    }
  }
  // The cross-value check runs only for the service, after every section has been read.
  if (reading == ConfigReading::kService) {
    if (auto problem = FindConfigProblem(config)) throw std::runtime_error(problem->text);
  }
}

void WriteServerConfig(const std::string& path, const ServerConfig& config) {
  XmlDocument document = LoadOrCreate(path);
  XmlElement root = document.DocumentElement();

  // Indexed by the section's enum value, kFtp first, then kManagement.
  std::optional<XmlElement> first[2];
  // position does not advance after DeleteChild, because the next child moves into the deleted
  // one's place.
  for (std::size_t position = 0; position < root.ChildCount();) {
    XmlElement child = root.Child(position);
    const std::optional<ConfigSection> section = SectionNamed(child.Name());
    if (!section) {
      ++position;
      continue;
    }
    std::optional<XmlElement>& kept = first[static_cast<int>(*section)];
    if (!kept) {
      kept = child;
      ++position;
      continue;
    }
    // A repeated section would apply its values again at the next start: the pages stand for one.
    child.MoveContentTo(*kept);
    root.DeleteChild(position);
  }
  for (ConfigSection section : {ConfigSection::kFtp, ConfigSection::kManagement}) {
    std::optional<XmlElement>& element = first[static_cast<int>(section)];
    // A section the file lacks is appended at the end of the root.
    if (!element) element = root.AddChild(std::string(SectionName(section)));
    WriteSection(*element, section, config);
  }
  document.Save(path);
}

}  // namespace corvane
