/*
 * Loads, checks and saves the server configuration shown in the configuration pages, and keeps the
 * shared management endpoint (host, port, password) in step with what was loaded or saved.
 * LoadConfiguration first puts the defaults into the widgets, then reads gc.xml through a
 * PageLoader observer, which passes each section and address binding to ShowFtpSection,
 * ShowManagementSection or the address lists as it is read. Saving is two calls in order:
 * CheckBeforeSave, then SaveConfiguration. SaveConfiguration builds a ServerConfig from the
 * widgets with FromPages and writes it. CheckBeforeSave also calls FromPages, so the table-made
 * settings are judged on the same config that would be written.
 */
#include "desktop/configuration_page.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "desktop/field_helpers.h"
#include "desktop/message_boxes.h"
#include "formats/server_config.h"
#include "platform/decimal.h"

namespace corvane {
namespace {

std::string Text(const QLineEdit* field) {
  return field->text().toStdString();
}
QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// A whole decimal number within [low, high]; std::nullopt for anything else, the empty text too.
std::optional<long long> DecimalIn(const QString& text, long long low, long long high) {
  return ParseDecimal(text.toStdString(), {.low = low, .high = high});
}

// Reads a port field and throws std::runtime_error naming the text when it is not a whole number
// from 0 to 65535. For example, "70000" and the empty text both throw. Callers let the exception
// propagate.
std::uint16_t PortValue(const QLineEdit* field) {
  const std::optional<long long> port = DecimalIn(field->text(), 0, 65535);
  if (!port) throw std::runtime_error("'" + Text(field) + "' is not a valid port number");
  return static_cast<std::uint16_t>(*port);
}

}  // namespace

// Shows each section in the pages as soon as it is read, so that the sections read before a
// failure stay applied.
class PageLoader : public ConfigReadObserver {
 public:
  explicit PageLoader(TConfigurationPage& page) : page_(page) {}

  // Any section other than kFtp is treated as the management section. management_read records that
  // the endpoint port has already come from the file, so LoadConfiguration does not overwrite it
  // afterwards.
  void SectionRead(ConfigSection section, const ServerConfig& config) override {
    if (section == ConfigSection::kFtp) {
      page_.ShowFtpSection(config);
    } else {
      page_.ShowManagementSection(config);
      management_read = true;
    }
  }

  // Each binding ticks its address in the matching list. For management bindings the endpoint host
  // is overwritten each time, so the last binding read becomes the host.
  void BindingRead(ConfigSection section, const ConfigBinding& binding) override {
    const QString address = FromStd(binding.address);
    if (section == ConfigSection::kFtp) {
      page_.w_.ftpAddresses->Choose(address);
    } else {
      page_.w_.managementAddresses->Choose(address);
      page_.endpoint_.host = binding.address;
    }
  }

  // Read by LoadConfiguration once ReadServerConfig returns or throws.
  bool management_read = false;

 private:
  TConfigurationPage& page_;
};

// defaults_ is built from program_directory_, so program_directory_ must stay declared before
// defaults_ in the class; otherwise defaults_ would be built before the string exists.
TConfigurationPage::TConfigurationPage(const ConfigurationWidgets& widgets,
                                       ManagementEndpoint& endpoint, std::string program_directory,
                                       QWidget* owner)
    : w_(widgets),
      endpoint_(endpoint),
      program_directory_(std::move(program_directory)),
      defaults_(program_directory_),
      owner_(owner) {}

void TConfigurationPage::LoadConfiguration() {
  // Defaults go in first so that any key gc.xml lacks keeps its default text. The password goes
  // into both fields, so that the confirmation check passes, and into the endpoint.
  const std::string password = defaults_.TextOr(ConfigKey::kManagementPassword);
  w_.serverPassword->setText(FromStd(password));
  w_.confirmServerPassword->setText(FromStd(password));
  endpoint_.password = password;
  w_.logFolder->setText(FromStd(defaults_.TextOr(ConfigKey::kLogDir)));
  w_.certFile->setText(FromStd(defaults_.TextOr(ConfigKey::kCertFile)));
  w_.keyFile->setText(FromStd(defaults_.TextOr(ConfigKey::kKeyFile)));
  // The default bandwidth means no limit, so the box starts unticked and the field disabled;
  // ShowFtpSection may change both.
  w_.limitBandwidth->setChecked(false);
  SetFieldEnabled(w_.bandwidthLimit, false);
  w_.userList->show();
  w_.userListHint->show();
  w_.settings.Show(defaults_);

  const std::string path = program_directory_ + "/gc.xml";
  PageLoader loader(*this);
  // The local config is only the read target; the widgets are filled through the loader's
  // callbacks. A throw propagates to the caller, and any section shown before it stays shown.
  if (std::filesystem::exists(path)) {
    ServerConfig config(program_directory_);
    ReadServerConfig(path, config, ConfigReading::kDesktop, &loader);
  } else {
    // A file written from these pages gets the recommended values of every newer setting.
    w_.settings.Show(ServerConfig::Recommended(program_directory_));
    // Without a file, both listeners start on the loopback address, and the endpoint host matches
    // it.
    const QString loopback = QStringLiteral("127.0.0.1");
    w_.ftpAddresses->Choose(loopback);
    w_.managementAddresses->Choose(loopback);
    endpoint_.host = "127.0.0.1";
  }
  // When no management section was read, the endpoint port comes from the management port field as
  // it stands, which is its starting text if nothing set it. That text must still be a valid port,
  // or this throws.
  if (!loader.management_read) endpoint_.port = PortValue(w_.managementPort);
}

void TConfigurationPage::ShowFtpSection(const ServerConfig& config) {
  w_.ftpPort->setText(FromStd(config.TextOr(ConfigKey::kFtpPort)));
  // An absent maxcon shows the value the field starts with (no limit).
  const std::string_view unlimited = DescribeConfig(ConfigKey::kMaxConnections).recommended;
  // config.Text gives no value when the key is absent, and value_or then shows the recommended
  // text, the same text the field is built with.
  w_.maxConnections->setText(
      FromStd(config.Text(ConfigKey::kMaxConnections).value_or(std::string(unlimited))));

  // A bandwidth other than the default (none) is a limit.
  const std::string bandwidth = config.TextOr(ConfigKey::kBandwidth);
  w_.bandwidthLimit->setText(FromStd(bandwidth));
  // The test compares text with the default. For example, a file whose bandwidth text equals the
  // default leaves the box unticked and the field disabled, though the field still shows that
  // text.
  const bool limited = bandwidth != defaults_.TextOr(ConfigKey::kBandwidth);
  w_.limitBandwidth->setChecked(limited);
  SetFieldEnabled(w_.bandwidthLimit, limited);

  // Any auth option other than exactly "win", including an absent one, selects the XML users file
  // and shows the user list and hint.
  const bool windows = config.TextOr(ConfigKey::kAuthOption) == "win";
  w_.windowsAuthentication->setChecked(windows);
  w_.xmlUsersFile->setChecked(!windows);
  w_.userList->setVisible(!windows);
  w_.userListHint->setVisible(!windows);

  w_.logFolder->setText(FromStd(config.TextOr(ConfigKey::kLogDir)));
  w_.certFile->setText(FromStd(config.TextOr(ConfigKey::kCertFile)));
  w_.keyFile->setText(FromStd(config.TextOr(ConfigKey::kKeyFile)));
  w_.settings.Show(config);
}

void TConfigurationPage::ShowManagementSection(const ServerConfig& config) {
  w_.managementPort->setText(FromStd(config.TextOr(ConfigKey::kManagementPort)));
  const QString password = FromStd(config.TextOr(ConfigKey::kManagementPassword));
  w_.serverPassword->setText(password);
  w_.confirmServerPassword->setText(password);
  // The port is parsed from the field just set, so a file port that is not a valid port throws
  // here, after the fields have already been updated.
  endpoint_.port = PortValue(w_.managementPort);
  endpoint_.password = Text(w_.serverPassword);
}

bool TConfigurationPage::CheckBeforeSave() {
  // QT_TR_NOOP only marks each string for translation extraction; the lambda translates it at run
  // time with QObject::tr.
  const auto fail = [this](const char* message) {
    ShowValidationError(owner_, QObject::tr(message));
    return false;
  };
  if (w_.serverPassword->text().isEmpty()) return fail(QT_TR_NOOP("Invalid password"));
  if (w_.confirmServerPassword->text() != w_.serverPassword->text()) {
    return fail(QT_TR_NOOP("Password confirmation failed"));
  }
  // This fills the field even when a later check fails, so the default log directory stays in the
  // field afterwards.
  if (w_.logFolder->text().isEmpty()) {
    w_.logFolder->setText(FromStd(defaults_.TextOr(ConfigKey::kLogDir)));
  }
  if (!QFileInfo(w_.logFolder->text()).isDir()) {
    return fail(QT_TR_NOOP("Specified log directory dont exist"));
  }
  // The key and certificate are optional: an empty field passes, and a non-empty one must name an
  // existing file.
  if (!w_.keyFile->text().isEmpty() && !QFileInfo(w_.keyFile->text()).isFile()) {
    return fail(QT_TR_NOOP("Specified key file dont exist"));
  }
  if (!w_.certFile->text().isEmpty() && !QFileInfo(w_.certFile->text()).isFile()) {
    return fail(QT_TR_NOOP("Specified certificate file dont exist"));
  }
  // The number fields take only typed digits, but a paste can still leave anything in them; a
  // gc.xml with such a value would keep the service from starting.
  if (!DecimalIn(w_.ftpPort->text(), 1, 65535)) return fail(QT_TR_NOOP("Invalid FTP port"));
  if (!DecimalIn(w_.managementPort->text(), 1, 65535)) {
    return fail(QT_TR_NOOP("Invalid management port"));
  }
  // For example, "2147483647" passes and "2147483648" fails. Maximum connections may be 0.
  const long long int_max = std::numeric_limits<std::int32_t>::max();
  if (!DecimalIn(w_.maxConnections->text(), 0, int_max)) {
    return fail(QT_TR_NOOP("Invalid maximum connections"));
  }
  // The bandwidth field is checked only when ticked, because FromPages writes it only then.
  if (w_.limitBandwidth->isChecked() && !DecimalIn(w_.bandwidthLimit->text(), 0, int_max)) {
    return fail(QT_TR_NOOP("Invalid bandwidth limit"));
  }
  if (const std::optional<QString> problem = w_.settings.Problem(FromPages())) {
    ShowValidationError(owner_, *problem);
    return false;
  }
  return true;
}

// Starts from the same construction as defaults_, so any key the pages do not set keeps that
// value.
ServerConfig TConfigurationPage::FromPages() const {
  ServerConfig config(program_directory_);
  config.SetText(ConfigKey::kFtpPort, Text(w_.ftpPort));
  config.SetText(ConfigKey::kMaxConnections, Text(w_.maxConnections));
  // "win" and "xml" are the values that ShowFtpSection tells apart.
  config.SetText(ConfigKey::kAuthOption, w_.windowsAuthentication->isChecked() ? "win" : "xml");
  config.SetText(ConfigKey::kLogDir, Text(w_.logFolder));
  config.SetText(ConfigKey::kCertFile, Text(w_.certFile));
  config.SetText(ConfigKey::kKeyFile, Text(w_.keyFile));
  // Unticked, the bandwidth stays at its default: none.
  if (w_.limitBandwidth->isChecked()) {
    config.SetText(ConfigKey::kBandwidth, Text(w_.bandwidthLimit));
  }
  config.SetText(ConfigKey::kManagementPort, Text(w_.managementPort));
  config.SetText(ConfigKey::kManagementPassword, Text(w_.serverPassword));
  w_.settings.Store(config);
  // The pages keep no port per address: the writer needs the addresses only.
  for (const QString& address : w_.ftpAddresses->Chosen()) {
    config.ftp_bindings.push_back({address.toStdString(), 0});
  }
  for (const QString& address : w_.managementAddresses->Chosen()) {
    config.management_bindings.push_back({address.toStdString(), 0});
  }
  return config;
}

void TConfigurationPage::SaveConfiguration() {
  const ServerConfig config = FromPages();
  // The port is parsed before anything is written, so an invalid port throws before gc.xml is
  // touched.
  const std::uint16_t port = PortValue(w_.managementPort);

  WriteServerConfig(program_directory_ + "/gc.xml", config);

  // The host and password are updated only after a successful write and only when at least one
  // management address is chosen; the last chosen address becomes the host. The port is updated
  // whenever the write succeeds.
  if (!config.management_bindings.empty()) {
    endpoint_.host = config.management_bindings.back().address;
    endpoint_.password = config.TextOr(ConfigKey::kManagementPassword);
  }
  endpoint_.port = port;
}

}  // namespace corvane
