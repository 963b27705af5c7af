// Renders the main window's Service tab and each configuration page into PNG files for the README,
// from the real window over a sample program directory. Usage: desktop_screenshots OUTPUT_DIR

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "desktop/main_window.h"

namespace {

// An open failure is not reported; the file is simply left unwritten.
void Write(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// Pending events are processed first, so a tab or tree selection made just before has been laid
// out and painted when grab() renders the window. A failure goes to stderr and gives false; each
// written path is printed on stdout.
bool Save(QWidget& window, const QString& path) {
  QApplication::processEvents();
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "desktop_screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

// Exits with 2 on wrong arguments, with 1 if any image could not be written and with 0 otherwise.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: desktop_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QDir output(QString::fromLocal8Bit(argv[1]));
  // The sample gc.xml and users.xml go into a temporary directory that QTemporaryDir removes when
  // main returns, so the window's program directory lasts only for the run.
  QTemporaryDir directory;
  Write(directory.filePath(QStringLiteral("gc.xml")),
        "<global><FTP><port>2121</port><maxcon>0</maxcon><authoption>xml</authoption>"
        "<logdir>/srv/corvane/logs</logdir><cert>/srv/corvane/default.cer</cert>"
        "<key>/srv/corvane/default.key</key><bandwidth>0</bandwidth>"
        "<pasvportmin>50000</pasvportmin><pasvportmax>50100</pasvportmax>"
        "<pasvaddress>ftp.example.com</pasvaddress><pasvlocal>1</pasvlocal>"
        "<logindelay>1000</logindelay><banfailures>10</banfailures><banwindow>600</banwindow>"
        "<banduration>900</banduration><maxperip>10</maxperip><logintimeout>60</logintimeout>"
        "<requiretls>1</requiretls><ciphers>ECDHE+AESGCM:ECDHE+CHACHA20</ciphers>"
        "<runas>corvane</runas><extensions>1</extensions>"
        "<xferlog>/srv/corvane/logs/xferlog</xferlog><atomicupload>1</atomicupload>"
        "<implicitport>990</implicitport><clientca>/srv/corvane/partner-ca.pem</clientca>"
        "<IP>127.0.0.1</IP></FTP>"
        "<Management><port>10100</port><password>demo-password</password><IP>127.0.0.1</IP>"
        "</Management></global>");
  Write(directory.filePath(QStringLiteral("users.xml")),
        "<users><user><username>demo</username><password>demo</password>"
        "<homedir>/srv/ftp/demo</homedir><status>1</status><bandwidth>0</bandwidth></user>"
        "<user><username>guest</username><password>guest</password>"
        "<homedir>/srv/ftp/public</homedir><status>0</status><bandwidth>64</bandwidth></user>"
        "</users>");

  // The lambda always returns the same two addresses, so whatever the window takes from it is the
  // same on every machine that renders the pictures.
  corvane::TForm2 window({directory.path().toStdString(), [] {
                            return std::vector<std::string>{"192.168.1.20", "127.0.0.1"};
                          }});
  window.RunStartupSequence();
  window.show();

  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
  bool ok = Save(window, output.filePath(QStringLiteral("desktop-service.png")));
  // On the second tab each top-level tree item selects a configuration page, and each page gets
  // one image named after its item.
  tabs->setCurrentIndex(1);
  for (int index = 0; index < tree->topLevelItemCount(); ++index) {
    QTreeWidgetItem* item = tree->topLevelItem(index);
    tree->setCurrentItem(item);
    // "FTP Service" is pictured in desktop-ftp-service.png.
    const QString name = item->text(0).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    // The call comes before `&& ok`, so one failed image does not stop the remaining pages from
    // being saved, while the failure is still remembered for the exit code.
    ok = Save(window, output.filePath(QStringLiteral("desktop-%1.png").arg(name))) && ok;
  }
  return ok ? 0 : 1;
}
