/*
 * Builds the configuration page stack, one page per Build function. The order of calls in
 * BuildConfigurationPages fixes each page's index, which the main window's tree relies on. Each
 * page is appended by AddHeaderPage and then fetched as the stack's last widget, so its group
 * boxes can be parented to it. The widgets that the load, save and security code need are stored
 * in the ConfigurationWidgets being filled. Rows of the configuration table are then added to each
 * page through PlaceTableSettings. Connections are made with a widget as context object, so each
 * one ends when that widget is destroyed.
 */
#include "desktop/configuration_pages.h"

#include <QCheckBox>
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
#include "desktop/setting_groups.h"

namespace corvane {
namespace {

// Sets the object name and returns the same pointer with its own type, so it can wrap a
// new-expression inside an assignment.
template <typename Widget>
Widget* Named(Widget* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

QLineEdit* Edit(const QString& name, const QString& text, QWidget* parent) {
  auto* edit = Named(new QLineEdit(text, parent), name);
  return edit;
}

// The text a written field starts with: the value of a gc.xml written from scratch.
QString Recommended(ConfigKey key) {
  return QString::fromUtf8(DescribeConfig(key).recommended);
}

void BuildGeneralPage(QStackedWidget* pages, ConfigurationWidgets& w) {
  QVBoxLayout* content =
      AddHeaderPage(pages, QStringLiteral("GeneralPage"), QObject::tr("General Options"),
                    QObject::tr("Configure various startup and general options"));
  // AddHeaderPage has just appended the page, so the page is at count() - 1. This holds only while
  // nothing else adds to the stack in between.
  QWidget* page = pages->widget(pages->count() - 1);

  auto* connections = new QGroupBox(QObject::tr("Maximum Allowed Connections"), page);
  // Starts with the recommended text, the same text ShowFtpSection shows when maxcon is absent.
  w.maxConnections =
      Edit(QStringLiteral("MaxCon_txt"), Recommended(ConfigKey::kMaxConnections), connections);
  (new QHBoxLayout(connections))->addWidget(w.maxConnections);

  auto* log = new QGroupBox(QObject::tr("Log Directory"), page);
  // Starts empty; LoadConfiguration fills it with the default or the file's value.
  w.logFolder = Edit(QStringLiteral("DefaultLogFolder_txt"), QString(), log);
  auto* log_layout = new QHBoxLayout(log);
  log_layout->addWidget(w.logFolder);
  // The log directory's browse button has no action, as on the original form.
  log_layout->addWidget(BrowseButton(QStringLiteral("SpeedButton5"), log));

  auto* bandwidth = new QGroupBox(QObject::tr("Bandwidth Throttling"), page);
  w.limitBandwidth = Named(new QCheckBox(QObject::tr("Limit Bandwidth of Every User"), bandwidth),
                           QStringLiteral("CheckBox1"));
  // Starts disabled, with the recommended text; the check box below enables it.
  w.bandwidthLimit =
      Edit(QStringLiteral("BandwidthLimit_txt"), Recommended(ConfigKey::kBandwidth), bandwidth);
  SetFieldEnabled(w.bandwidthLimit, false);
  auto* bandwidth_layout = new QHBoxLayout(bandwidth);
  bandwidth_layout->addWidget(w.limitBandwidth);
  bandwidth_layout->addWidget(w.bandwidthLimit);
  bandwidth_layout->addWidget(new QLabel(QObject::tr("Kb"), bandwidth));
  // The pointer is copied into a local so the lambda captures the widget itself and not w. w is
  // returned by value, so a reference to it would dangle.
  QLineEdit* limit = w.bandwidthLimit;
  QObject::connect(w.limitBandwidth, &QCheckBox::toggled, limit,
                   [limit](bool ticked) { SetFieldEnabled(limit, ticked); });

  content->addWidget(connections);
  content->addWidget(log);
  content->addWidget(bandwidth);
  // Table rows go after the hand-built groups, and the final stretch keeps everything packed at
  // the top.
  PlaceTableSettings(ConfigPage::kGeneral, content, w.settings);
  content->addStretch();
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
  // XML users is the starting choice. The list and hint are still hidden until LoadConfiguration
  // shows them.
  w.xmlUsersFile->setChecked(true);
  w.userListHint =
      Named(new QLabel(QObject::tr("(right click on below list box to create new users)"), type),
            QStringLiteral("Label20"));
  auto* type_layout = new QVBoxLayout(type);
  type_layout->addWidget(w.windowsAuthentication);
  type_layout->addWidget(w.xmlUsersFile);
  type_layout->addWidget(w.userListHint);

  w.userList = user_list;
  // The user list comes from elsewhere and is reparented onto this page. It is added below the
  // table rows with stretch 1, so it takes any spare height.
  user_list->setParent(page);
  user_list->hide();
  w.userListHint->hide();

  content->addWidget(type);
  PlaceTableSettings(ConfigPage::kAuthentication, content, w.settings);
  content->addWidget(user_list, 1);

  // Captured as separate pointers for the same reason as the bandwidth lambda.
  QLabel* hint = w.userListHint;
  QRadioButton* xml = w.xmlUsersFile;
  const auto show_list = [hint, xml, user_list] {
    user_list->setVisible(xml->isChecked());
    hint->setVisible(xml->isChecked());
  };
  // clicked fires only on user clicks, not on setChecked, so ShowFtpSection sets the visibility
  // itself when loading.
  QObject::connect(w.windowsAuthentication, &QRadioButton::clicked, page, show_list);
  QObject::connect(w.xmlUsersFile, &QRadioButton::clicked, page, show_list);
}

TAddressLists* AddressGroup(QVBoxLayout* content, const QString& title,
                            const AddressListNames& names, const AddressSource& addresses,
                            QWidget* page) {
  auto* group = new QGroupBox(title, page);
  // Stretch 1 lets the address lists take the page's spare height.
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
  // The management page passes its own set of object names, so no two widgets share one.
  w.ftpAddresses = AddressGroup(
      content, QObject::tr("FTP Server"),
      {QStringLiteral("SystemIPS"), QStringLiteral("SelectedIPs"), QStringLiteral("SpeedButton1"),
       QStringLiteral("SpeedButton2"), QStringLiteral("ActivateOnAll_chk")},
      addresses, page);
  w.ftpPort = PortGroup(content, QObject::tr("FTP Port"), QStringLiteral("lport"),
                        Recommended(ConfigKey::kFtpPort), page);
  PlaceTableSettings(ConfigPage::kFtpService, content, w.settings);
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
                               Recommended(ConfigKey::kManagementPort), page);

  // The password fields start empty and masked; LoadConfiguration fills them.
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
  PlaceTableSettings(ConfigPage::kManagementService, content, w.settings);
}

// This page has no table rows. Its controls are stored in w for the security rules code, which
// loads and saves them.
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
  // The button row has no parent widget; addLayout below takes ownership of it.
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
  // A cancelled dialog leaves the field unchanged.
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

  PlaceTableSettings(ConfigPage::kSsl, content, w.settings);
  content->addStretch();
}

// A page of table-made widgets only.
void BuildTablePage(QStackedWidget* pages, const QString& object_name, const QString& title,
                    const QString& subtitle, ConfigPage page, ConfigurationWidgets& w) {
  // No page pointer is fetched, because this page has no hand-built widgets to parent.
  QVBoxLayout* content = AddHeaderPage(pages, object_name, title, subtitle);
  PlaceTableSettings(page, content, w.settings);
  content->addStretch();
}

}  // namespace

ConfigurationWidgets BuildConfigurationPages(QStackedWidget* pages, QWidget* user_list,
                                             const AddressSource& addresses) {
  ConfigurationWidgets w;
  // The call order gives the page indexes 0 to 7.
  BuildGeneralPage(pages, w);
  BuildAuthenticationPage(pages, user_list, w);
  BuildFtpServicePage(pages, addresses, w);
  BuildManagementServicePage(pages, addresses, w);
  BuildSecurityPage(pages, w);
  BuildSslPage(pages, w);
  BuildTablePage(pages, QStringLiteral("PassiveModePage"), QObject::tr("Passive Mode"),
                 QObject::tr("Configure passive data connections behind NAT and firewalls"),
                 ConfigPage::kPassiveMode, w);
  BuildTablePage(pages, QStringLiteral("LoginDefencePage"), QObject::tr("Login Defence"),
                 QObject::tr("Slow down and ban clients that guess passwords (empty: off)"),
                 ConfigPage::kLoginDefence, w);
  // One switch serves both listeners.
  QCheckBox* ipv6 = w.settings.Box(ConfigKey::kIpv6);
  // Toggling the IPv6 box updates both address lists.
  for (TAddressLists* lists : {w.ftpAddresses, w.managementAddresses}) {
    QObject::connect(ipv6, &QCheckBox::toggled, lists, &TAddressLists::SetAllIncludesIpv6);
  }
  // Applied after all pages are built, because these fields are only created inside the page
  // builders.
  for (QLineEdit* field : {w.ftpPort, w.managementPort, w.maxConnections, w.bandwidthLimit}) {
    AcceptDigitsOnly(field);
  }
  return w;
}

}  // namespace corvane
