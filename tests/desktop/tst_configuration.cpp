/*
 * Tests the configuration side of TForm2: how gc.xml fills the pages and the management endpoint,
 * the error box a bad gc.xml brings, the checks Save makes and the fixed element order it writes.
 * Each test builds a ProgramDirectory, optionally writes gc.xml into it and opens the window over
 * it. Message boxes are met through a ModalScript whose answers are queued before the click on
 * Button1 that raises them; QTRY_VERIFY then waits until the script is done. The written file is
 * judged through Flatten. kTableSettings ties each table-made widget to its FTP element, and
 * tableSettingsLoadAndSave_data walks kConfigElements, so every element a page builds from the
 * table needs a row there.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

#include "desktop_test_support.h"
#include "formats/server_config.h"
#include "formats/xml_document.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// gc.xml as "Section/element=text" lines in document order ("Element=text" for a child of the
// root without children), the root's name first.
QStringList Flatten(const QString& path) {
  // Only two levels are read, and an element without text counts as empty, so <cert/> and
  // <cert></cert> flatten alike.
  const XmlDocument document = XmlDocument::Load(path.toStdString());
  const XmlElement root = document.DocumentElement();
  QStringList lines{QString::fromStdString(root.Name())};
  for (const XmlElement& section : root.Children()) {
    // A section without children gives one "Name=text" line, for example "Extra=kept nowhere" from
    // kFullFile. A section with children gives one line per child and none of its own, which is
    // why no bare "FTP" line appears.
    if (section.ChildCount() == 0) {
      lines << QString::fromStdString(section.Name() + "=" + section.Text().value_or(""));
    }
    for (const XmlElement& value : section.Children()) {
      lines << QString::fromStdString(section.Name() + "/" + value.Name() + "=" +
                                      value.Text().value_or(""));
    }
  }
  return lines;
}

// Looks the line edit up by object name through Find.
QString Text(const TForm2& window, const char* name) {
  return Find<QLineEdit>(window, name)->text();
}

// Holds two FTP addresses, a passive element and an Extra section that no page edits, so the save
// tests can check they stay in place. saveWritesTheFixedOrder rewrites its paths to the temporary
// directory and its 10100 to a listening port.
const QByteArray kFullFile =
    "<?xml version=\"1.0\"?>\n<global>\n"
    "  <FTP><port>2121</port><maxcon>25</maxcon><authoption>xml</authoption>"
    "<logdir>/var/log/corvane</logdir><cert>/etc/corvane/c.cer</cert><key>/etc/corvane/c.key</key>"
    "<bandwidth>0</bandwidth><IP>10.1.2.3</IP><IP>127.0.0.1</IP><passive>yes</passive></FTP>\n"
    "  <Management><port>10100</port><password>s3cret</password><IP>127.0.0.1</IP></Management>\n"
    "  <Extra>kept nowhere</Extra>\n</global>\n";

// Saves the pages with empty certificate and key paths (which Save does not check) and reads
// gc.xml back flattened into written; Save must end with its "Information" notice.
void SaveWithoutCertificates(TForm2& w, const ProgramDirectory& directory, QStringList& written) {
  Find<QLineEdit>(w, "CertFile_txt")->clear();
  Find<QLineEdit>(w, "KeyFile_txt")->clear();
  // The Ok answer is queued before the click that raises the box.
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  // The first box seen must be the notice; if Save had refused the setting under test, the caption
  // would be "Error" and the compare fails there.
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Information"));
  written = Flatten(directory.File(QStringLiteral("gc.xml")));
}

// The settings whose widgets the pages make from the configuration table, as the operator meets
// them. Widget values are texts: a line edit's text, "1" or "0" for a check box, a combo box's
// item data.
struct TableSetting {
  const char* object;       // the widget's object name
  const char* element;      // its FTP element
  int page;                 // its page in PageControl2
  const char* recommended;  // shown without gc.xml ("<dir>": the program directory)
  const char* absent;       // shown when gc.xml leaves the element out
  const char* set;          // its text in EverySetting(), and shown
  const char* entered;      // typed over it, then saved
  const char* bad;          // a text Save refuses with message; nullptr: the widget holds none
  // The exact text of Save's error box for bad; nullptr whenever bad is.
  const char* message;
};

// Each row drives three tests. Its recommended, absent, set and entered texts feed
// tableSettingsLoadAndSave. Its bad and message feed tableSettingRefusesABadValue. All set texts
// together make EverySetting's gc.xml, so they must pass Save together, and each entered text must
// pass beside the others' set texts. For example, PasvPortMin entered as 50050 pairs with a set
// maximum of 50100, and PasvPortMax entered as 50000 pairs with a set minimum of 50000.
const TableSetting kTableSettings[] = {
    {"Extensions_chk", "extensions", 0, "1", "0", "1", "0", nullptr, nullptr},
    {"TransferLog_txt", "xferlog", 0, "<dir>/logs/xferlog", "", "/srv/x fer.log", "", nullptr,
     nullptr},
    {"AtomicUpload_chk", "atomicupload", 0, "1", "0", "1", "0", nullptr, nullptr},
    {"RunAs_txt", "runas", 1, "corvane", "", "ftpdata", "www-data", nullptr, nullptr},
    {"Ipv6_chk", "ipv6", 2, "1", "0", "1", "0", nullptr, nullptr},
    {"ProxyFrom_txt", "proxyfrom", 2, "", "", "10.0.0.5", "10.0.0.5, 2001:db8::/64",
     "10.0.0.5 balancer", "Invalid load balancer address"},
    {"ImplicitPort_txt", "implicitport", 2, "990", "", "9990", "990", "21",
     "Invalid implicit FTPS port"},
    {"RequireTls_cmb", "requiretls", 5, "1", "0", "2", "1", nullptr, nullptr},
    // Revocation lists without their CAs are refused by the lists' message.
    {"ClientCa_txt", "clientca", 5, "", "", "/etc/ca.pem", "/srv/partner CAs.pem", "",
     "Revocation lists need a file of accepted CAs"},
    {"ClientCrl_txt", "clientcrl", 5, "", "", "/etc/crl.pem", "", nullptr, nullptr},
    {"Ciphers_txt", "ciphers", 5, kRecommendedCiphers, "", "HIGH:!aNULL", "", "HIGH;!aNULL",
     "Invalid cipher list"},
    {"PasvPortMin_txt", "pasvportmin", 6, "", "", "50000", "50050", "65536",
     "Invalid passive port range"},
    {"PasvPortMax_txt", "pasvportmax", 6, "", "", "50100", "50000", "0",
     "Invalid passive port range"},
    {"PasvAddress_txt", "pasvaddress", 6, "", "", "ftp.example.com", "203.0.113.5",
     "ftp_example.com", "Invalid passive address"},
    {"PasvLocal_chk", "pasvlocal", 6, "1", "1", "0", "1", nullptr, nullptr},
    {"LoginDelay_txt", "logindelay", 7, "1000", "", "250", "0", "-1", "Invalid login delay"},
    {"BanFailures_txt", "banfailures", 7, "10", "", "3", "0", "1x",
     "Invalid number of refused logins before a ban"},
    // Absent, the ban window and duration are the values the server uses (600 s and 900 s).
    {"BanWindow_txt", "banwindow", 7, "600", "600", "30", "1", "604801", "Invalid ban window"},
    {"BanDuration_txt", "banduration", 7, "900", "900", "45", "1", "31536001",
     "Invalid ban duration"},
    {"MaxPerIp_txt", "maxperip", 7, "10", "", "4", "0", "2147483648",
     "Invalid maximum connections per address"},
    {"LoginTimeout_txt", "logintimeout", 7, "60", "", "20", "0", "1e3", "Invalid login timeout"},
    {"Metrics_txt", "metrics", 2, "127.0.0.1:9721", "", "[::1]:9721", "0.0.0.0:9100",
     "localhost:9721", "Invalid metrics address"},
    {"HealthPath_txt", "healthpath", 2, "", "", "/srv/shared/health", "/mnt/volume/health", nullptr,
     nullptr},
    {"DrainSeconds_txt", "drainseconds", 2, "60", "", "120", "0", "86401", "Invalid drain time"},
    {"BanDir_txt", "bandir", 7, "", "", "/srv/shared/bans", "", nullptr, nullptr},
};

// A linear search by element name, so the first row with a name wins. nullptr means the element
// has no row, and tableSettingsLoadAndSave_data turns that into a failing row.
const TableSetting* CaseOf(const QString& element) {
  for (const TableSetting& setting : kTableSettings) {
    if (element == QLatin1String(setting.element)) return &setting;
  }
  return nullptr;
}

// A gc.xml that holds every setting of kTableSettings at its `set` text.
QByteArray EverySetting() {
  // The port comes first because an FTP section without a port is a load error (see
  // loadFailureShowsTheErrorBox). There is no Management section. The set texts are pasted in
  // unescaped, so they must hold no XML markup characters.
  QByteArray file = "<global><FTP><port>21</port>";
  for (const TableSetting& s : kTableSettings) {
    file += QByteArray("<") + s.element + ">" + s.set + "</" + s.element + ">";
  }
  return file + "</FTP></global>";
}

// For example, with EverySetting loaded, RequireTls_cmb gives "2", the data of its current item,
// and PasvLocal_chk gives "0".
QString ValueOf(const QWidget* widget) {
  if (auto* field = qobject_cast<const QLineEdit*>(widget)) return field->text();
  if (auto* box = qobject_cast<const QCheckBox*>(widget)) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  }
  // Whatever is neither a line edit nor a check box is read as a combo box.
  return qobject_cast<const QComboBox*>(widget)->currentData().toString();
}

// The inverse of ValueOf. A check box is ticked only for exactly "1". A combo box selects the item
// whose data matches; findData gives -1 for unknown data, and that leaves no item selected.
void Enter(QWidget* widget, const QString& value) {
  if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    field->setText(value);
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    box->setChecked(value == QStringLiteral("1"));
  } else {
    auto* choice = qobject_cast<QComboBox*>(widget);
    choice->setCurrentIndex(choice->findData(value));
  }
}

}  // namespace

// Each slot with a _data partner runs once for every row that partner adds.
class tst_Configuration : public QObject {
  Q_OBJECT

 private slots:
  void loadsPagesAndEndpoint_data();
  void loadsPagesAndEndpoint();
  void loadFailureShowsTheErrorBox_data();
  void loadFailureShowsTheErrorBox();
  void saveWritesTheFixedOrder_data();
  void saveWritesTheFixedOrder();
  void saveChecksInOrder_data();
  void saveChecksInOrder();
  void saveThatCannotWriteSendsNothing();
  void passiveRangeAboveItsEndIsRefused();
  void ipv6AddressesAndTheirWildcard();
  void tableSettingsLoadAndSave_data();
  void tableSettingsLoadAndSave();
  void tableSettingRefusesABadValue_data();
  void tableSettingRefusesABadValue();
};

void tst_Configuration::loadsPagesAndEndpoint_data() {
  QTest::addColumn<QByteArray>("file");  // empty: no gc.xml
  QTest::addColumn<QStringList>(
      "fields");  // lport, mport, MaxCon_txt, logdir, cert, key, bandwidth
  QTest::addColumn<bool>("limitTicked");
  QTest::addColumn<bool>("windows");
  // The selected list, then "|", then the system list; a selected address no longer appears in the
  // system list.
  QTest::addColumn<QStringList>("ftpLists");  // chosen | system
  QTest::addColumn<QStringList>("managementLists");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  // Stands for the program directory; the test swaps in the real path.
  const QString d = QStringLiteral("<dir>");
  // The management password the window shows when gc.xml gives none.
  const QString builtin = QStringLiteral("62#%8152@7&&");

  QTest::newRow("no file")
      << QByteArray()
      << QStringList{"21", "1010", "0", d + "/logs", d + "/default.cer", d + "/default.key", "0"}
      << false << false << QStringList{"127.0.0.1", "|", "192.168.7.7", "10.1.2.3"}
      << QStringList{"127.0.0.1", "|", "192.168.7.7", "10.1.2.3"} << builtin << "127.0.0.1" << 1010;
  QTest::newRow("full file") << kFullFile << QStringList{"2121",
                                                         "10100",
                                                         "25",
                                                         "/var/log/corvane",
                                                         "/etc/corvane/c.cer",
                                                         "/etc/corvane/c.key",
                                                         "0"}
                             << false << false
                             << QStringList{"10.1.2.3", "127.0.0.1", "|", "192.168.7.7"}
                             << QStringList{"127.0.0.1", "|", "192.168.7.7", "10.1.2.3"} << "s3cret"
                             << "127.0.0.1" << 10100;
  // An empty <maxcon/> shows as 0, a missing password as the built-in one, and no IP elements
  // leave nothing selected and the endpoint host empty.
  QTest::newRow("missing elements")
      << QByteArray(
             "<global><FTP><port>21</port><maxcon/></FTP>"
             "<Management><port>1011</port></Management></global>")
      << QStringList{"21", "1011", "0", d + "/logs", d + "/default.cer", d + "/default.key", "0"}
      << false << false << QStringList{"|", "192.168.7.7", "127.0.0.1", "10.1.2.3"}
      << QStringList{"|", "192.168.7.7", "127.0.0.1", "10.1.2.3"} << builtin << "" << 1011;
  // A root named other than global still loads. Bandwidth 500 ticks CheckBox1 and enables its
  // field, and authoption win selects RadioButton1 and hides ListView1 and Label20.
  QTest::newRow("bandwidth 500, Windows accounts, another root")
      << QByteArray(
             "<config><FTP><port>21</port><bandwidth>500</bandwidth>"
             "<authoption>win</authoption></FTP></config>")
      << QStringList{"21", "1010", "0", d + "/logs", d + "/default.cer", d + "/default.key", "500"}
      << true << true << QStringList{"|", "192.168.7.7", "127.0.0.1", "10.1.2.3"}
      << QStringList{"|", "192.168.7.7", "127.0.0.1", "10.1.2.3"} << builtin << "" << 1010;
  QTest::newRow("upper-case WIN and two management addresses")
      << QByteArray(
             "<global><FTP><port>21</port><authoption>WIN</authoption></FTP>"
             "<Management><port>1010</port><IP>10.1.2.3</IP><IP>0.0.0.0</IP>"
             "</Management></global>")
      << QStringList{"21", "1010", "0", d + "/logs", d + "/default.cer", d + "/default.key", "0"}
      << false << false << QStringList{"|", "192.168.7.7", "127.0.0.1", "10.1.2.3"}
      << QStringList{"10.1.2.3", "0.0.0.0", "|", "192.168.7.7", "127.0.0.1"} << builtin << "0.0.0.0"
      << 1010;
}

void tst_Configuration::loadsPagesAndEndpoint() {
  QFETCH(QByteArray, file);
  QFETCH(QStringList, fields);
  QFETCH(bool, limitTicked);
  QFETCH(bool, windows);
  QFETCH(QStringList, ftpLists);
  QFETCH(QStringList, managementLists);
  QFETCH(QString, password);
  QFETCH(QString, host);
  QFETCH(int, port);
  ProgramDirectory directory;
  // An empty file column means no gc.xml at all, not an empty one.
  if (!file.isEmpty()) directory.Write(QStringLiteral("gc.xml"), file);
  fields.replaceInStrings(QStringLiteral("<dir>"), directory.Path());

  ModalScript script;
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  // No answers are queued, so any box raised while loading lands in Unexpected.
  QVERIFY2(script.Unexpected().isEmpty(), qPrintable(script.Unexpected().join('\n')));
  const TForm2& w = *window;
  QCOMPARE((QStringList{Text(w, "lport"), Text(w, "mport"), Text(w, "MaxCon_txt"),
                        Text(w, "DefaultLogFolder_txt"), Text(w, "CertFile_txt"),
                        Text(w, "KeyFile_txt"), Text(w, "BandwidthLimit_txt")}),
           fields);
  QCOMPARE(Find<QCheckBox>(w, "CheckBox1")->isChecked(), limitTicked);
  // The limit field is enabled exactly when its check box is ticked.
  QCOMPARE(Find<QLineEdit>(w, "BandwidthLimit_txt")->isEnabled(), limitTicked);
  QCOMPARE(Find<QRadioButton>(w, "RadioButton1")->isChecked(), windows);
  QCOMPARE(Find<QRadioButton>(w, "RadioButton2")->isChecked(), !windows);
  QCOMPARE(Find<QWidget>(w, "ListView1")->isHidden(), windows);
  QCOMPARE(Find<QWidget>(w, "Label20")->isHidden(), windows);
  QCOMPARE(Entries(Find<QListWidget>(w, "SelectedIPs")) + QStringList{"|"} +
               Entries(Find<QListWidget>(w, "SystemIPS")),
           ftpLists);
  QCOMPARE(Entries(Find<QListWidget>(w, "SelectedIPs2")) + QStringList{"|"} +
               Entries(Find<QListWidget>(w, "SystemIPS2")),
           managementLists);
  QCOMPARE(Text(w, "ServerPass_txt"), password);
  QCOMPARE(Text(w, "ConfirmServerPass_txt"), password);
  QCOMPARE(QString::fromStdString(w.Endpoint().host), host);
  QCOMPARE(int{w.Endpoint().port}, port);
  QCOMPARE(QString::fromStdString(w.Endpoint().password), password);
  // Loading neither rewrites an existing gc.xml nor creates a missing one.
  QVERIFY(file.isEmpty() || directory.Read(QStringLiteral("gc.xml")) == file);
  QVERIFY(!file.isEmpty() || !QFileInfo::exists(directory.File(QStringLiteral("gc.xml"))));
}

void tst_Configuration::loadFailureShowsTheErrorBox_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("message");  // a part of the error text
  QTest::addColumn<QString>("ftpPort");  // lport after the failure
  // A document that does not parse leaves the FTP port at its default of 21.
  QTest::newRow("not XML") << QByteArray("<global><FTP>") << "not well-formed"
                           << "21";
  QTest::newRow("FTP without port")
      << QByteArray("<global><FTP><maxcon>3</maxcon></FTP></global>") << "FTP section has no port"
      << "21";
  // The FTP port of 2121, read before the failing Management port, is still shown after the
  // failure.
  QTest::newRow("Management with empty port")
      << QByteArray("<global><FTP><port>2121</port></FTP><Management><port/></Management></global>")
      << "Management section has no port"
      << "2121";
  QTest::newRow("IP without text")
      << QByteArray("<global><FTP><port>2121</port><IP/></FTP></global>") << "IP"
      << "2121";
  // The file has no FTP section at all, so lport keeps 21.
  QTest::newRow("management port not a number")
      << QByteArray("<global><Management><port>x1</port></Management></global>")
      << "not a valid port number"
      << "21";
}

void tst_Configuration::loadFailureShowsTheErrorBox() {
  QFETCH(QByteArray, file);
  QFETCH(QString, message);
  QFETCH(QString, ftpPort);
  ProgramDirectory directory;
  directory.Write(QStringLiteral("gc.xml"), file);
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  QTRY_VERIFY(script.Done());
  // A load failure gets the program's caption and the Critical icon, unlike Save's refusals, which
  // are captioned "Error" with no icon.
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Corvane Server"));
  QCOMPARE(script.Seen().front().icon, QMessageBox::Critical);
  // Only a part of the text is checked, and the full text is printed when it is missing.
  QVERIFY2(script.Seen().front().text.contains(message), qPrintable(script.Seen().front().text));
  QCOMPARE(Text(*window, "lport"), ftpPort);
}

void tst_Configuration::saveWritesTheFixedOrder_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QStringList>("expected");  // "<dir>" is the program directory
  QTest::addColumn<QString>("host");          // the endpoint after the save

  // The pages' elements come in a fixed order, then the FTP addresses and the unknown passive
  // element, then Management and Extra. Elements kFullFile lacks are written empty, except those
  // whose absent value keeps the server as written: pasvlocal=1, banwindow=600 and
  // banduration=900. The logdir and cert paths show the rewrite of kFullFile's directories to
  // <dir>.
  const QStringList full = {"global",
                            "FTP/port=2121",
                            "FTP/maxcon=25",
                            "FTP/authoption=xml",
                            "FTP/logdir=<dir>",
                            "FTP/cert=<dir>/c.cer",
                            "FTP/key=<dir>/c.key",
                            "FTP/bandwidth=0",
                            "FTP/pasvportmin=",
                            "FTP/pasvportmax=",
                            "FTP/pasvaddress=",
                            "FTP/pasvlocal=1",
                            "FTP/ipv6=0",
                            "FTP/logindelay=",
                            "FTP/banfailures=",
                            "FTP/banwindow=600",
                            "FTP/banduration=900",
                            "FTP/maxperip=",
                            "FTP/logintimeout=",
                            "FTP/requiretls=0",
                            "FTP/ciphers=",
                            "FTP/runas=",
                            "FTP/extensions=0",
                            "FTP/xferlog=",
                            "FTP/proxyfrom=",
                            "FTP/atomicupload=0",
                            "FTP/metrics=",
                            "FTP/healthpath=",
                            "FTP/drainseconds=",
                            "FTP/bandir=",
                            "FTP/implicitport=",
                            "FTP/clientca=",
                            "FTP/clientcrl=",
                            "FTP/IP=10.1.2.3",
                            "FTP/IP=127.0.0.1",
                            "FTP/passive=yes",
                            "Management/port=<port>",
                            "Management/password=s3cret",
                            "Management/IP=127.0.0.1",
                            "Extra=kept nowhere"};
  // Elements no page edits stay where they were (an operator's or a newer server's).
  QTest::newRow("unchanged, unknown elements kept") << kFullFile << "" << full << "127.0.0.1";
  QStringList all = full;
  all.replace(all.indexOf(QStringLiteral("Management/IP=127.0.0.1")),
              QStringLiteral("Management/IP=0.0.0.0"));
  QTest::newRow("activate on all management addresses")
      << kFullFile << "all management" << all << "0.0.0.0";
  QStringList ssl = full;
  // Indices count the root line as 0, so 5 and 6 are cert and key.
  ssl.replace(5, QStringLiteral("FTP/cert="));
  ssl.replace(6, QStringLiteral("FTP/key="));
  QTest::newRow("empty SSL paths") << kFullFile << "empty ssl" << ssl << "127.0.0.1";
  QStringList windows = full;
  windows.replace(3, QStringLiteral("FTP/authoption=win"));
  QTest::newRow("Windows accounts") << kFullFile << "windows" << windows << "127.0.0.1";
  QStringList limit = full;
  // Index 7 is bandwidth.
  limit.replace(7, QStringLiteral("FTP/bandwidth=500"));
  QTest::newRow("bandwidth limit 500") << kFullFile << "limit 500" << limit << "127.0.0.1";
  QStringList empty_log = full;
  // A cleared log directory is saved as the default <dir>/logs.
  empty_log.replace(4, QStringLiteral("FTP/logdir=<dir>/logs"));
  QTest::newRow("empty log directory") << kFullFile << "empty log" << empty_log << "127.0.0.1";
  // In a fresh directory the cert and key are saved empty because the test clears them, since the
  // default files do not exist.
  QTest::newRow("no file: the defaults")
      << QByteArray() << ""
      << QStringList{"global",
                     "FTP/port=21",
                     "FTP/maxcon=0",
                     "FTP/authoption=xml",
                     "FTP/logdir=<dir>/logs",
                     "FTP/cert=",
                     "FTP/key=",
                     "FTP/bandwidth=0",
                     "FTP/pasvportmin=",
                     "FTP/pasvportmax=",
                     "FTP/pasvaddress=",
                     "FTP/pasvlocal=1",
                     "FTP/ipv6=1",
                     "FTP/logindelay=1000",
                     "FTP/banfailures=10",
                     "FTP/banwindow=600",
                     "FTP/banduration=900",
                     "FTP/maxperip=10",
                     "FTP/logintimeout=60",
                     "FTP/requiretls=1",
                     QStringLiteral("FTP/ciphers=") + kRecommendedCiphers,
                     "FTP/runas=corvane",
                     "FTP/extensions=1",
                     "FTP/xferlog=<dir>/logs/xferlog",
                     "FTP/proxyfrom=",
                     "FTP/atomicupload=1",
                     "FTP/metrics=127.0.0.1:9721",
                     "FTP/healthpath=",
                     "FTP/drainseconds=60",
                     "FTP/bandir=",
                     "FTP/implicitport=990",
                     "FTP/clientca=",
                     "FTP/clientcrl=",
                     "FTP/IP=127.0.0.1",
                     "Management/port=1010",
                     "Management/password=62#%8152@7&&",
                     "Management/IP=127.0.0.1"}
      << "127.0.0.1";
}

void tst_Configuration::saveWritesTheFixedOrder() {
  QFETCH(QByteArray, file);
  QFETCH(QString, edit);
  QFETCH(QStringList, expected);
  QFETCH(QString, host);
  // Stands in for the service's management port, so the rules reload that follows a save can be
  // read.
  ManagementListener listener;
  const QByteArray port = QByteArray::number(listener.Port());
  ProgramDirectory directory;
  const QString dir = directory.Path();
  QByteArray content = file;
  // Pointing the log directory and the certificate paths into the temporary directory makes the
  // existence checks in Save pass; c.cer and c.key are written just below.
  content.replace("/var/log/corvane", dir.toUtf8()).replace("/etc/corvane", dir.toUtf8());
  // Only the management port is 10100 in kFullFile, so only it is moved to the listener.
  content.replace("10100", port);
  expected.replaceInStrings(QStringLiteral("<port>"), QString::fromLatin1(port));
  if (!file.isEmpty()) directory.Write(QStringLiteral("gc.xml"), content);
  directory.Write(QStringLiteral("c.cer"), "certificate");
  directory.Write(QStringLiteral("c.key"), "key");
  expected.replaceInStrings(QStringLiteral("<dir>"), dir);

  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  // Without gc.xml the cert and key fields show default files that do not exist here, so they are
  // cleared.
  if (file.isEmpty() || edit == QStringLiteral("empty ssl")) {
    // The default certificate and key do not exist in a fresh directory; empty paths pass.
    Find<QLineEdit>(w, "CertFile_txt")->clear();
    Find<QLineEdit>(w, "KeyFile_txt")->clear();
  }
  if (edit == QStringLiteral("all management")) Find<QCheckBox>(w, "ActivateOnAll_chk2")->click();
  if (edit == QStringLiteral("windows")) Find<QRadioButton>(w, "RadioButton1")->click();
  if (edit == QStringLiteral("limit 500")) {
    Find<QCheckBox>(w, "CheckBox1")->click();
    Find<QLineEdit>(w, "BandwidthLimit_txt")->setText(QStringLiteral("500"));
  }
  if (edit == QStringLiteral("empty log")) Find<QLineEdit>(w, "DefaultLogFolder_txt")->clear();

  // Save is clicked from the second tab; the window returns to the first tab after it (checked
  // below).
  Find<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Information"));
  QCOMPARE(script.Seen().front().text,
           QStringLiteral("If you modified server wide configuration then you must restart "
                          "Corvane Service. You dont need to restart FTP Service if you only "
                          "modified Security rules."));
  QCOMPARE(script.Seen().front().icon, QMessageBox::NoIcon);
  QCOMPARE(script.Seen().front().owner, window.get());
  QCOMPARE(Find<QTabWidget>(w, "PageControl1")->currentIndex(), 0);
  QCOMPARE(Flatten(directory.File(QStringLiteral("gc.xml"))), expected);
  QCOMPARE(QString::fromStdString(w.Endpoint().host), host);
  // The rules reload goes to the saved management endpoint.
  if (!file.isEmpty()) QTRY_COMPARE(listener.Lines(), QStringList{"RULESRELOAD s3cret\r\n"});
}

void tst_Configuration::saveChecksInOrder_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("message");
  // Each row breaks one field while the test makes all the others valid, and expects Save's exact
  // text.
  QTest::newRow("empty password") << "ServerPass_txt"
                                  << ""
                                  << "Invalid password";
  QTest::newRow("confirmation differs") << "ConfirmServerPass_txt"
                                        << "other"
                                        << "Password confirmation failed";
  QTest::newRow("log directory missing") << "DefaultLogFolder_txt"
                                         << "<dir>/none"
                                         << "Specified log directory dont exist";
  // c.key exists but is a file, so it is not accepted as a directory.
  QTest::newRow("log directory is a file") << "DefaultLogFolder_txt"
                                           << "<dir>/c.key"
                                           << "Specified log directory dont exist";
  QTest::newRow("key file missing") << "KeyFile_txt"
                                    << "<dir>/none.key"
                                    << "Specified key file dont exist";
  QTest::newRow("certificate file missing") << "CertFile_txt"
                                            << "<dir>/none.cer"
                                            << "Specified certificate file dont exist";
  QTest::newRow("empty FTP port") << "lport"
                                  << ""
                                  << "Invalid FTP port";
  QTest::newRow("FTP port out of range") << "lport"
                                         << "65536"
                                         << "Invalid FTP port";
  QTest::newRow("pasted letters in the FTP port") << "lport"
                                                  << "21a"
                                                  << "Invalid FTP port";
  QTest::newRow("management port 0") << "mport"
                                     << "0"
                                     << "Invalid management port";
  QTest::newRow("pasted sign in connections") << "MaxCon_txt"
                                              << "-1"
                                              << "Invalid maximum connections";
  QTest::newRow("empty bandwidth limit") << "BandwidthLimit_txt"
                                         << ""
                                         << "Invalid bandwidth limit";
  QTest::newRow("passive port 0") << "PasvPortMin_txt"
                                  << "0"
                                  << "Invalid passive port range";
  QTest::newRow("passive port above 65535") << "PasvPortMax_txt"
                                            << "70000"
                                            << "Invalid passive port range";
  // A start without an end is refused like an out-of-range port.
  QTest::newRow("passive range without its end") << "PasvPortMin_txt"
                                                 << "50000"
                                                 << "Invalid passive port range";
  QTest::newRow("passive address with a blank") << "PasvAddress_txt"
                                                << "ftp example.com"
                                                << "Invalid passive address";
  QTest::newRow("login delay over a minute") << "LoginDelay_txt"
                                             << "60001"
                                             << "Invalid login delay";
  QTest::newRow("ban threshold over 1000") << "BanFailures_txt"
                                           << "1001"
                                           << "Invalid number of refused logins before a ban";
  QTest::newRow("ban window 0") << "BanWindow_txt"
                                << "0"
                                << "Invalid ban window";
  QTest::newRow("ban duration 0") << "BanDuration_txt"
                                  << "0"
                                  << "Invalid ban duration";
  QTest::newRow("pasted sign in connections per address")
      << "MaxPerIp_txt"
      << "-1"
      << "Invalid maximum connections per address";
  QTest::newRow("login timeout over a day") << "LoginTimeout_txt"
                                            << "86401"
                                            << "Invalid login timeout";
  QTest::newRow("cipher list with blanks") << "Ciphers_txt"
                                           << "HIGH !aNULL"
                                           << "Invalid cipher list";
}

void tst_Configuration::saveChecksInOrder() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  QFETCH(QString, message);
  ProgramDirectory directory;
  // Real certificate and key files make those checks pass, so only the field under test can fail.
  directory.Write(QStringLiteral("c.cer"), "certificate");
  directory.Write(QStringLiteral("c.key"), "key");
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  Find<QLineEdit>(w, "CertFile_txt")->setText(directory.File(QStringLiteral("c.cer")));
  Find<QLineEdit>(w, "KeyFile_txt")->setText(directory.File(QStringLiteral("c.key")));
  // Ticks the bandwidth limit, so the limit field is checked and the "empty bandwidth limit" row
  // can fail on it.
  Find<QCheckBox>(w, "CheckBox1")->click();
  value.replace(QStringLiteral("<dir>"), directory.Path());
  w.findChild<QLineEdit*>(field)->setText(value);

  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  const SeenBox& box = script.Seen().front();
  QCOMPARE(box.caption, QStringLiteral("Error"));
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.owner, window.get());
  // A refused save writes no gc.xml.
  QVERIFY(!QFileInfo::exists(directory.File(QStringLiteral("gc.xml"))));
  // The short wait shows that nothing follows the error box, such as the closing notice.
  QTest::qWait(50);
  QVERIFY(script.Unexpected().isEmpty());
}

void tst_Configuration::saveThatCannotWriteSendsNothing() {
  ManagementListener listener;
  ProgramDirectory directory;
  // The file comes from the support code and points the management section at the listener.
  directory.Write(QStringLiteral("gc.xml"), ConfigWithManagement(listener.Port()));
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  Find<QLineEdit>(w, "CertFile_txt")->clear();
  Find<QLineEdit>(w, "KeyFile_txt")->clear();
  // Changing the password lets the test show below that the endpoint keeps the loaded password
  // when the write fails.
  Find<QLineEdit>(w, "ServerPass_txt")->setText(QStringLiteral("changed"));
  Find<QLineEdit>(w, "ConfirmServerPass_txt")->setText(QStringLiteral("changed"));
  // A directory where gc.xml should be cannot be replaced by a file, not even by root.
  QVERIFY(QFile::remove(directory.File(QStringLiteral("gc.xml"))));
  QVERIFY(QDir(directory.Path()).mkdir(QStringLiteral("gc.xml")));

  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().front().icon, QMessageBox::Critical);
  QVERIFY2(script.Seen().front().text.contains(QStringLiteral("gc.xml")),
           qPrintable(script.Seen().front().text));
  // Gives a late box or network line time to appear before the checks that none did.
  QTest::qWait(200);
  QVERIFY(script.Unexpected().isEmpty());  // no closing notice
  QCOMPARE(listener.Lines(), QStringList());
  // The endpoint is left as it was loaded from ConfigWithManagement.
  QCOMPARE(QString::fromStdString(w.Endpoint().password), QStringLiteral("secret"));
}

void tst_Configuration::passiveRangeAboveItsEndIsRefused() {
  ProgramDirectory directory;
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  Find<QLineEdit>(w, "CertFile_txt")->clear();
  Find<QLineEdit>(w, "KeyFile_txt")->clear();
  // A start above its end is refused even though each port alone is valid.
  Find<QLineEdit>(w, "PasvPortMin_txt")->setText(QStringLiteral("50100"));
  Find<QLineEdit>(w, "PasvPortMax_txt")->setText(QStringLiteral("50000"));
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Error"));
  QCOMPARE(script.Seen().front().text, QStringLiteral("Invalid passive port range"));
  QVERIFY(!QFileInfo::exists(directory.File(QStringLiteral("gc.xml"))));
}

void tst_Configuration::ipv6AddressesAndTheirWildcard() {
  ProgramDirectory directory;
  directory.Write(QStringLiteral("gc.xml"),
                  "<global><FTP><port>21</port><ipv6>1</ipv6><IP>::1</IP><IP>127.0.0.1</IP></FTP>"
                  "<Management><port>1010</port><IP>::1</IP></Management></global>");
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  QCOMPARE(Entries(Find<QListWidget>(w, "SelectedIPs")), QStringList({"::1", "127.0.0.1"}));
  // The endpoint host comes from the Management IP.
  QCOMPARE(QString::fromStdString(w.Endpoint().host), QStringLiteral("::1"));
  QVERIFY(Find<QCheckBox>(w, "Ipv6_chk")->isChecked());
  Find<QCheckBox>(w, "ActivateOnAll_chk")->click();
  QCOMPARE(Entries(Find<QListWidget>(w, "SelectedIPs")), QStringList({"0.0.0.0", "::"}));

  Find<QLineEdit>(w, "CertFile_txt")->clear();
  Find<QLineEdit>(w, "KeyFile_txt")->clear();
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  const QStringList written = Flatten(directory.File(QStringLiteral("gc.xml")));
  QVERIFY2(written.contains(QStringLiteral("FTP/ipv6=1")), qPrintable(written.join(',')));
  // The FTP wildcards are saved in place of the old addresses, while the management address stays
  // ::1.
  QCOMPARE(written.filter(QStringLiteral("/IP=")),
           QStringList({"FTP/IP=0.0.0.0", "FTP/IP=::", "Management/IP=::1"}));
}

void tst_Configuration::tableSettingsLoadAndSave_data() {
  QTest::addColumn<QString>("object");
  QTest::addColumn<QString>("element");
  QTest::addColumn<int>("page");
  QTest::addColumn<QByteArray>("file");  // empty: no gc.xml
  QTest::addColumn<QString>("shown");    // "<dir>" is the program directory
  QTest::addColumn<QString>("entered");  // typed before Save
  QTest::addColumn<QString>("saved");
  // A gc.xml with only the FTP port, so every table setting is absent.
  const QByteArray absent("<global><FTP><port>21</port></FTP></global>");
  for (const ConfigElement& row : kConfigElements) {
    // Widgets made by hand are tested by the other slots.
    if (row.page == ConfigPage::kMadeByHand) continue;
    const QString element = QString::fromUtf8(row.name);
    const TableSetting* s = CaseOf(element);
    // A placeholder row whose test fails at once, naming the element.
    if (s == nullptr) {
      QTest::newRow(qPrintable(element + ": no case")) << "" << element << -1 << QByteArray() << ""
                                                       << ""
                                                       << "";
      continue;
    }
    // Without gc.xml the recommended value, with a gc.xml that leaves it out the value that
    // keeps the server as written; each saved untouched.
    QTest::newRow(qPrintable(element + ": no file, recommended"))
        << s->object << element << s->page << QByteArray() << s->recommended << s->recommended
        << s->recommended;
    QTest::newRow(qPrintable(element + ": absent, as written"))
        << s->object << element << s->page << absent << s->absent << s->absent << s->absent;
    QTest::newRow(qPrintable(element + ": set, changed"))
        << s->object << element << s->page << EverySetting() << s->set << s->entered << s->entered;
  }
}

// QString::replace changes the fetched copies in place, so shown, entered and saved each get the
// directory swapped in where they are used.
void tst_Configuration::tableSettingsLoadAndSave() {
  QFETCH(QString, object);
  QFETCH(QString, element);
  QFETCH(int, page);
  QFETCH(QByteArray, file);
  QFETCH(QString, shown);
  QFETCH(QString, entered);
  QFETCH(QString, saved);
  if (object.isEmpty()) QFAIL("the table's row has no case in kTableSettings");
  ProgramDirectory directory;
  const QString dir = directory.Path();
  if (!file.isEmpty()) directory.Write(QStringLiteral("gc.xml"), file);
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  auto* widget = w.findChild<QWidget*>(object);
  QVERIFY2(widget != nullptr, qPrintable(object));
  // The widget must sit on the page its row names in PageControl2.
  QVERIFY(Find<QStackedWidget>(w, "PageControl2")->widget(page)->isAncestorOf(widget));
  QCOMPARE(ValueOf(widget), shown.replace(QStringLiteral("<dir>"), dir));

  Enter(widget, entered.replace(QStringLiteral("<dir>"), dir));
  QStringList written;
  SaveWithoutCertificates(w, directory, written);
  const QString prefix = QStringLiteral("FTP/") + element + QLatin1Char('=');
  QStringList lines;
  for (const QString& line : written) {
    if (line.startsWith(prefix)) lines << line;
  }
  // Exactly one line for the element, so a missing element or a written duplicate also fails. For
  // example, xferlog with no file shows and saves <dir>/logs/xferlog.
  QCOMPARE(lines, QStringList{prefix + saved.replace(QStringLiteral("<dir>"), dir)});
}

void tst_Configuration::tableSettingRefusesABadValue_data() {
  QTest::addColumn<QString>("object");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("message");
  for (const TableSetting& s : kTableSettings) {
    // Only rows that have a bad text become cases, each named by its widget.
    if (s.bad != nullptr) QTest::newRow(s.object) << s.object << s.bad << s.message;
  }
}

void tst_Configuration::tableSettingRefusesABadValue() {
  QFETCH(QString, object);
  QFETCH(QString, value);
  QFETCH(QString, message);
  ProgramDirectory directory;
  // Starting from EverySetting keeps every other field valid, so only the bad value can be
  // refused.
  directory.Write(QStringLiteral("gc.xml"), EverySetting());
  std::unique_ptr<TForm2> window = directory.OpenWindow();
  TForm2& w = *window;
  Find<QLineEdit>(w, "CertFile_txt")->clear();
  Find<QLineEdit>(w, "KeyFile_txt")->clear();
  // Every row with a bad text names a line edit.
  w.findChild<QLineEdit*>(object)->setText(value);

  ModalScript script;
  script.Answer(QMessageBox::Ok);
  Find<QPushButton>(w, "Button1")->click();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Error"));
  QCOMPARE(script.Seen().front().text, message);
  // A refused save leaves gc.xml byte for byte as it was.
  QCOMPARE(directory.Read(QStringLiteral("gc.xml")), EverySetting());
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_Configuration)
#include "tst_configuration.moc"
