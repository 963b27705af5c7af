#include "desktop/configuration_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/field_helpers.h"
#include "desktop/page_header.h"

namespace corvane {
namespace {

template <typename Widget>
Widget* Named(Widget* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

QLineEdit* Edit(const QString& name, const QString& text, QWidget* parent) {
  auto* edit = Named(new QLineEdit(text, parent), name);
  return edit;
}

QToolButton* BrowseButton(const QString& name, QWidget* parent) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(QStringLiteral("..."));
  return button;
}

// Shows a file-open dialog without a filter; a confirmed choice replaces the field's text.
void BrowseForFile(QLineEdit* field) {
  const QString path = QFileDialog::getOpenFileName(field->window());
  if (!path.isEmpty()) field->setText(path);
}

void BuildGeneralPage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("GeneralPage"), QObject::tr("General Options"),
                    QObject::tr("Configure various startup and general options"));
  QWidget* page = pages->widget(pages->count() - 1);

  auto* connections = new QGroupBox(QObject::tr("Maximum Allowed Connections"), page);
  w.maxConnections = Edit(QStringLiteral("MaxCon_txt"), QStringLiteral("0"), connections);
  (new QHBoxLayout(connections))->addWidget(w.maxConnections);

  auto* log = new QGroupBox(QObject::tr("Log Directory"), page);
  w.logFolder = Edit(QStringLiteral("DefaultLogFolder_txt"), QString(), log);
  auto* log_layout = new QHBoxLayout(log);
  log_layout->addWidget(w.logFolder);
  // The log directory's browse button has no action, as on the original form.
  log_layout->addWidget(BrowseButton(QStringLiteral("SpeedButton5"), log));

  auto* transfers = new QGroupBox(QObject::tr("Transfer Log (xferlog; empty: none)"), page);
  w.transferLog = Edit(QStringLiteral("TransferLog_txt"), QString(), transfers);
  (new QHBoxLayout(transfers))->addWidget(w.transferLog);
  w.settings.Bind(ConfigKey::kTransferLog, w.transferLog);

  auto* bandwidth = new QGroupBox(QObject::tr("Bandwidth Throttling"), page);
  w.limitBandwidth = Named(new QCheckBox(QObject::tr("Limit Bandwidth of Every User"), bandwidth),
                           QStringLiteral("CheckBox1"));
  w.bandwidthLimit = Edit(QStringLiteral("BandwidthLimit_txt"), QStringLiteral("0"), bandwidth);
  SetFieldEnabled(w.bandwidthLimit, false);
  auto* bandwidth_layout = new QHBoxLayout(bandwidth);
  bandwidth_layout->addWidget(w.limitBandwidth);
  bandwidth_layout->addWidget(w.bandwidthLimit);
  bandwidth_layout->addWidget(new QLabel(QObject::tr("Kb"), bandwidth));
  QLineEdit* limit = w.bandwidthLimit;
  QObject::connect(w.limitBandwidth, &QCheckBox::toggled, limit,
                   [limit](bool ticked) { SetFieldEnabled(limit, ticked); });

  auto* clients = new QGroupBox(QObject::tr("Client Extensions"), page);
  w.extensions = Named(new QCheckBox(QObject::tr("Offer SIZE, MDTM, MFMT, MLST, patterns and "
                                                 "UTF-8 names to modern clients"),
                                     clients),
                       QStringLiteral("Extensions_chk"));
  (new QHBoxLayout(clients))->addWidget(w.extensions);

  auto* uploads = new QGroupBox(QObject::tr("Uploads"), page);
  w.atomicUpload = Named(
      new QCheckBox(QObject::tr("Atomic uploads (a new file replaces the old one only when whole)"),
                    uploads),
      QStringLiteral("AtomicUpload_chk"));
  (new QHBoxLayout(uploads))->addWidget(w.atomicUpload);

  content->addWidget(connections);
  content->addWidget(log);
  content->addWidget(transfers);
  content->addWidget(bandwidth);
  content->addWidget(clients);
  content->addWidget(uploads);
  content->addStretch();

  w.settings.Bind(ConfigKey::kExtensions, w.extensions);
  w.settings.Bind(ConfigKey::kAtomicUpload, w.atomicUpload);
}

void BuildAuthenticationPage(QStackedWidget* pages, QWidget* user_list, ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("AuthenticationPage"), QObject::tr("Authentication"),
                    QObject::tr("Configure authentication settings"));
  QWidget* page = pages->widget(pages->count() - 1);

  auto* type = new QGroupBox(QObject::tr("Authentication Type"), page);
  w.windowsAuthentication = Named(new QRadioButton(QObject::tr("Windows Authentication"), type),
                                  QStringLiteral("RadioButton1"));
  w.xmlUsersFile = Named(new QRadioButton(QObject::tr("Create and use XML Users file"), type),
                         QStringLiteral("RadioButton2"));
  w.xmlUsersFile->setChecked(true);
  w.userListHint =
      Named(new QLabel(QObject::tr("(right click on below list box to create new users)"), type),
            QStringLiteral("Label20"));
  auto* type_layout = new QVBoxLayout(type);
  type_layout->addWidget(w.windowsAuthentication);
  type_layout->addWidget(w.xmlUsersFile);
  type_layout->addWidget(w.userListHint);

  w.userList = user_list;
  user_list->setParent(page);
  user_list->hide();
  w.userListHint->hide();

  auto* identity = new QGroupBox(QObject::tr("XML users act on files as account"), page);
  w.runAs = Edit(QStringLiteral("RunAs_txt"), QString(), identity);
  w.runAs->setToolTip(
      QObject::tr("The system account (runas) whose identity XML users take for every file "
                  "operation; empty: the service's own. Machine accounts act as themselves."));
  (new QHBoxLayout(identity))->addWidget(w.runAs);
  w.settings.Bind(ConfigKey::kRunAs, w.runAs);

  content->addWidget(type);
  content->addWidget(identity);
  content->addWidget(user_list, 1);

  QLabel* hint = w.userListHint;
  QRadioButton* xml = w.xmlUsersFile;
  const auto show_list = [hint, xml, user_list] {
    user_list->setVisible(xml->isChecked());
    hint->setVisible(xml->isChecked());
  };
  QObject::connect(w.windowsAuthentication, &QRadioButton::clicked, page, show_list);
  QObject::connect(w.xmlUsersFile, &QRadioButton::clicked, page, show_list);
}

TAddressLists* AddressGroup(QVBoxLayout* content, const QString& title,
                            const AddressListNames& names, const AddressSource& addresses,
                            QWidget* page) {
  auto* group = new QGroupBox(title, page);
  auto* lists = new TAddressLists(names, addresses, group);
  (new QVBoxLayout(group))->addWidget(lists);
  content->addWidget(group, 1);
  return lists;
}

QLineEdit* PortGroup(QVBoxLayout* content, const QString& title, const QString& name,
                     const QString& initial, QWidget* page) {
  auto* group = new QGroupBox(title, page);
  QLineEdit* port = Edit(name, initial, group);
  (new QHBoxLayout(group))->addWidget(port);
  content->addWidget(group);
  return port;
}

void BuildFtpServicePage(QStackedWidget* pages, const AddressSource& addresses,
                         ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("FtpServicePage"), QObject::tr("FTP Service"),
                    QObject::tr("Configure FTP Service options"));
  QWidget* page = pages->widget(pages->count() - 1);
  w.ftpAddresses = AddressGroup(
      content, QObject::tr("FTP Server"),
      {QStringLiteral("SystemIPS"), QStringLiteral("SelectedIPs"), QStringLiteral("SpeedButton1"),
       QStringLiteral("SpeedButton2"), QStringLiteral("ActivateOnAll_chk")},
      addresses, page);
  w.ftpPort = PortGroup(content, QObject::tr("FTP Port"), QStringLiteral("lport"),
                        QStringLiteral("21"), page);
  w.ipv6 = Named(
      new QCheckBox(QObject::tr("Serve IPv6 clients (\"Activate on all Ips\" adds ::)"), page),
      QStringLiteral("Ipv6_chk"));
  content->addWidget(w.ipv6);
  w.settings.Bind(ConfigKey::kIpv6, w.ipv6);

  auto* balancer = new QGroupBox(
      QObject::tr("Load balancers sending the PROXY protocol (addresses and CIDR blocks)"), page);
  w.proxyFrom = Edit(QStringLiteral("ProxyFrom_txt"), QString(), balancer);
  w.proxyFrom->setPlaceholderText(QObject::tr("none, e.g. 10.0.0.5, 2001:db8::/64"));
  (new QHBoxLayout(balancer))->addWidget(w.proxyFrom);
  content->addWidget(balancer);
  w.settings.Bind(ConfigKey::kProxyFrom, w.proxyFrom);
}

void BuildManagementServicePage(QStackedWidget* pages, const AddressSource& addresses,
                                ConfigurationWidgets& w) {
  QVBoxLayout* content = AddHeaderPage(pages, QStringLiteral("ManagementServicePage"),
                                       QObject::tr("Management Service"),
                                       QObject::tr("Configure Management service options"));
  QWidget* page = pages->widget(pages->count() - 1);
  w.managementAddresses = AddressGroup(
      content, QObject::tr("Management Server"),
      {QStringLiteral("SystemIPS2"), QStringLiteral("SelectedIPs2"), QStringLiteral("SpeedButton3"),
       QStringLiteral("SpeedButton4"), QStringLiteral("ActivateOnAll_chk2")},
      addresses, page);
  w.managementPort = PortGroup(content, QObject::tr("Port"), QStringLiteral("mport"),
                               QStringLiteral("1010"), page);

  auto* password = new QGroupBox(QObject::tr("Management Server Password"), page);
  w.serverPassword = Edit(QStringLiteral("ServerPass_txt"), QString(), password);
  w.confirmServerPassword = Edit(QStringLiteral("ConfirmServerPass_txt"), QString(), password);
  auto* form = new QFormLayout(password);
  for (QLineEdit* field : {w.serverPassword, w.confirmServerPassword}) {
    MaskWithAsterisks(field);
  }
  form->addRow(QObject::tr("Password :"), w.serverPassword);
  form->addRow(QObject::tr("Confirm Password :"), w.confirmServerPassword);
  content->addWidget(password);
}

void BuildSecurityPage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content = AddHeaderPage(pages, QStringLiteral("SecurityPage"),
                                       QObject::tr("Security"), QObject::tr("Security Rules"));
  QWidget* page = pages->widget(pages->count() - 1);

  auto* policy = new QGroupBox(QObject::tr("Default Connection Policy"), page);
  w.policyReject = Named(new QRadioButton(QObject::tr("Reject All"), policy),
                         QStringLiteral("PolicyReject_radio"));
  w.policyAccept = Named(new QRadioButton(QObject::tr("Accept All"), policy),
                         QStringLiteral("PolicyAccept_radio"));
  w.policyReject->setChecked(true);
  auto* policy_layout = new QHBoxLayout(policy);
  policy_layout->addWidget(w.policyReject);
  policy_layout->addWidget(w.policyAccept);

  auto* rules = new QGroupBox(QObject::tr("Rules (RuleSet file content)"), page);
  w.rulesList = Named(new QListWidget(rules), QStringLiteral("RulesList"));
  (new QVBoxLayout(rules))->addWidget(w.rulesList);

  w.addRule = Named(new QPushButton(QObject::tr("Add Rule"), page), QStringLiteral("Button2"));
  w.clearRules = Named(new QPushButton(QObject::tr("Clear"), page), QStringLiteral("Button3"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(w.addRule);
  buttons->addWidget(w.clearRules);

  content->addWidget(policy);
  content->addWidget(rules, 1);
  content->addLayout(buttons);
}

QLineEdit* FileGroup(QVBoxLayout* content, const QString& title, const QString& field_name,
                     const QString& button_name, QWidget* page) {
  auto* group = new QGroupBox(title, page);
  QLineEdit* field = Edit(field_name, QString(), group);
  QToolButton* browse = BrowseButton(button_name, group);
  auto* layout = new QHBoxLayout(group);
  layout->addWidget(field);
  layout->addWidget(browse);
  QObject::connect(browse, &QToolButton::clicked, field, [field] { BrowseForFile(field); });
  content->addWidget(group);
  return field;
}

void BuildSslPage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content = AddHeaderPage(pages, QStringLiteral("SslPage"), QObject::tr("SSL Options"),
                                       QObject::tr("Configure SSL options"));
  QWidget* page = pages->widget(pages->count() - 1);
  w.keyFile = FileGroup(content, QObject::tr("Key File"), QStringLiteral("KeyFile_txt"),
                        QStringLiteral("SpeedButton6"), page);
  w.certFile = FileGroup(content, QObject::tr("Certificate File"), QStringLiteral("CertFile_txt"),
                         QStringLiteral("SpeedButton7"), page);

  auto* required = new QGroupBox(QObject::tr("Required Protection"), page);
  w.requireTls = Named(new QComboBox(required), QStringLiteral("RequireTls_cmb"));
  w.requireTls->addItem(QObject::tr("TLS offered, not required"), QStringLiteral("0"));
  w.requireTls->addItem(QObject::tr("TLS required for logins"), QStringLiteral("1"));
  w.requireTls->addItem(QObject::tr("TLS required for logins and all data"), QStringLiteral("2"));
  (new QHBoxLayout(required))->addWidget(w.requireTls);

  auto* ciphers = new QGroupBox(QObject::tr("TLS 1.2 Cipher List (empty: SSLv3)"), page);
  w.ciphers = Edit(QStringLiteral("Ciphers_txt"), QString(), ciphers);
  (new QHBoxLayout(ciphers))->addWidget(w.ciphers);

  content->addWidget(required);
  content->addWidget(ciphers);
  content->addStretch();
  w.settings.Bind(ConfigKey::kRequireTls, w.requireTls);
  w.settings.Bind(ConfigKey::kCiphers, w.ciphers);
}

void BuildPassiveModePage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("PassiveModePage"), QObject::tr("Passive Mode"),
                    QObject::tr("Configure passive data connections behind NAT and firewalls"));
  QWidget* page = pages->widget(pages->count() - 1);

  auto* range = new QGroupBox(QObject::tr("Passive Port Range (empty: any port)"), page);
  w.pasvPortMin = Edit(QStringLiteral("PasvPortMin_txt"), QString(), range);
  w.pasvPortMax = Edit(QStringLiteral("PasvPortMax_txt"), QString(), range);
  auto* range_layout = new QHBoxLayout(range);
  range_layout->addWidget(new QLabel(QObject::tr("From"), range));
  range_layout->addWidget(w.pasvPortMin);
  range_layout->addWidget(new QLabel(QObject::tr("to"), range));
  range_layout->addWidget(w.pasvPortMax);

  auto* address = new QGroupBox(QObject::tr("External Address (empty: the local address)"), page);
  w.pasvAddress = Edit(QStringLiteral("PasvAddress_txt"), QString(), address);
  w.pasvLocal =
      Named(new QCheckBox(QObject::tr("Give clients on local networks the local address"), address),
            QStringLiteral("PasvLocal_chk"));
  auto* address_layout = new QVBoxLayout(address);
  address_layout->addWidget(w.pasvAddress);
  address_layout->addWidget(w.pasvLocal);

  content->addWidget(range);
  content->addWidget(address);
  content->addStretch();

  w.settings.Bind(ConfigKey::kPasvPortMin, w.pasvPortMin);
  w.settings.Bind(ConfigKey::kPasvPortMax, w.pasvPortMax);
  w.settings.Bind(ConfigKey::kPasvAddress, w.pasvAddress);
  w.settings.Bind(ConfigKey::kPasvLocal, w.pasvLocal);
}

// A row of a form: the label, a short number field and the unit after it.
void AddRow(QFormLayout* form, const QString& label, QLineEdit* field, const QString& unit) {
  field->setFixedWidth(70);
  auto* row = new QHBoxLayout;
  row->addWidget(field);
  row->addWidget(new QLabel(unit, form->parentWidget()));
  row->addStretch();
  form->addRow(label, row);
}

void BuildLoginDefencePage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("LoginDefencePage"), QObject::tr("Login Defence"),
                    QObject::tr("Slow down and ban clients that guess passwords (empty: off)"));
  QWidget* page = pages->widget(pages->count() - 1);

  auto* refused = new QGroupBox(QObject::tr("Refused Logins"), page);
  w.loginDelay = Edit(QStringLiteral("LoginDelay_txt"), QString(), refused);
  w.banFailures = Edit(QStringLiteral("BanFailures_txt"), QString(), refused);
  w.banWindow = Edit(QStringLiteral("BanWindow_txt"), QString(), refused);
  w.banDuration = Edit(QStringLiteral("BanDuration_txt"), QString(), refused);
  auto* refused_form = new QFormLayout(refused);
  AddRow(refused_form, QObject::tr("Delay each refusal by"), w.loginDelay, QObject::tr("ms"));
  AddRow(refused_form, QObject::tr("Ban an address after"), w.banFailures,
         QObject::tr("refused logins (0: never)"));
  AddRow(refused_form, QObject::tr("within"), w.banWindow, QObject::tr("seconds"));
  AddRow(refused_form, QObject::tr("for"), w.banDuration, QObject::tr("seconds"));

  auto* connections = new QGroupBox(QObject::tr("Connections"), page);
  w.maxPerAddress = Edit(QStringLiteral("MaxPerIp_txt"), QString(), connections);
  w.loginTimeout = Edit(QStringLiteral("LoginTimeout_txt"), QString(), connections);
  auto* connections_form = new QFormLayout(connections);
  AddRow(connections_form, QObject::tr("Connections per address"), w.maxPerAddress,
         QObject::tr("at most (0: no limit)"));
  AddRow(connections_form, QObject::tr("Time to log in"), w.loginTimeout,
         QObject::tr("seconds (0: no limit)"));

  content->addWidget(refused);
  content->addWidget(connections);
  content->addStretch();
  w.settings.Bind(ConfigKey::kLoginDelay, w.loginDelay);
  w.settings.Bind(ConfigKey::kBanFailures, w.banFailures);
  w.settings.Bind(ConfigKey::kBanWindow, w.banWindow);
  w.settings.Bind(ConfigKey::kBanDuration, w.banDuration);
  w.settings.Bind(ConfigKey::kMaxPerAddress, w.maxPerAddress);
  w.settings.Bind(ConfigKey::kLoginTimeout, w.loginTimeout);
}

}  // namespace

ConfigurationWidgets BuildConfigurationPages(QStackedWidget* pages, QWidget* user_list,
                                             const AddressSource& addresses) {
  ConfigurationWidgets w;
  BuildGeneralPage(pages, w);
  BuildAuthenticationPage(pages, user_list, w);
  BuildFtpServicePage(pages, addresses, w);
  BuildManagementServicePage(pages, addresses, w);
  BuildSecurityPage(pages, w);
  BuildSslPage(pages, w);
  BuildPassiveModePage(pages, w);
  BuildLoginDefencePage(pages, w);
  // One switch serves both listeners.
  for (TAddressLists* lists : {w.ftpAddresses, w.managementAddresses}) {
    QObject::connect(w.ipv6, &QCheckBox::toggled, lists, &TAddressLists::SetAllIncludesIpv6);
  }
  for (QLineEdit* field : {w.ftpPort, w.managementPort, w.maxConnections, w.bandwidthLimit,
                           w.pasvPortMin, w.pasvPortMax, w.loginDelay, w.banFailures, w.banWindow,
                           w.banDuration, w.maxPerAddress, w.loginTimeout}) {
    AcceptDigitsOnly(field);
  }
  return w;
}

}  // namespace corvane
