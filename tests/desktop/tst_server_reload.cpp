// The desktop against the real server: account changes made in the window reach the running
// service's next logins through USERSRELOAD.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>

#include "desktop_test_support.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Binding port 0 on loopback makes the system pick an unused port. The probe closes on return so
// the server can bind that number.
quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
  return probe.serverPort();
}

// One reply line of the FTP control connection, or "" after the time limit.
QByteArray ReadReply(QTcpSocket& socket) {
  // Polls in 100 ms steps for up to 5 s until a whole line is buffered. On timeout readLine
  // returns what is there, usually nothing, and trimmed removes the CRLF.
  QElapsedTimer timer;
  timer.start();
  while (!socket.canReadLine() && timer.elapsed() < 5000) socket.waitForReadyRead(100);
  return socket.readLine().trimmed();
}

// The reply code to PASS after USER name.
QByteArray LoginReply(quint16 port, const QByteArray& name, const QByteArray& password) {
  // The PASS reply is cut to its three-digit code, such as 230 for a login accepted or 530 for one
  // refused. The greeting and the USER reply are read only to keep replies in step.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
  if (!socket.waitForConnected(5000)) return "no connection";
  ReadReply(socket);  // greeting
  socket.write("USER " + name + "\r\n");
  ReadReply(socket);
  socket.write("PASS " + password + "\r\n");
  const QByteArray reply = ReadReply(socket).left(3);
  socket.write("QUIT\r\n");
  socket.waitForBytesWritten(1000);
  return reply;
}

// A 200 ms connect attempt used as a readiness probe for the server's ports.
bool Accepting(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
  return socket.waitForConnected(200);
}

}  // namespace

class tst_ServerReload : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void accountChangesReachTheNextLogin();

 private:
  ProgramDirectory directory_;
  QProcess server_;
  quint16 ftp_port_ = 0;
  quint16 management_port_ = 0;
};

// Skips unless CORVANE_SERVER names a binary. Otherwise it copies the binary into the program
// directory and makes a self-signed certificate and key with openssl. It writes gc.xml with two
// free loopback ports, an empty users.xml and an accept-all rules.txt, then starts the server
// there and waits until both ports accept.
void tst_ServerReload::initTestCase() {
  const QString binary = qEnvironmentVariable("CORVANE_SERVER");
  if (binary.isEmpty()) QSKIP("CORVANE_SERVER names no server binary");
  const QString copy = directory_.File(QStringLiteral("CorvaneServer"));
  QVERIFY(QFile::copy(binary, copy));
  QProcess openssl;
  openssl.setStandardOutputFile(QProcess::nullDevice());
  openssl.setStandardErrorFile(QProcess::nullDevice());
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=localhost", "-keyout", directory_.File(QStringLiteral("default.key")), "-out",
                 directory_.File(QStringLiteral("default.cer"))});
  QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
  ftp_port_ = FreePort();
  management_port_ = FreePort();
  // "&amp;" is the XML escape for an ampersand, so the management password in the file reads as
  // pw&1.
  directory_.Write(QStringLiteral("gc.xml"),
                   "<global><FTP><port>" + QByteArray::number(ftp_port_) +
                       "</port><authoption>xml</authoption><IP>127.0.0.1</IP></FTP>"
                       "<Management><port>" +
                       QByteArray::number(management_port_) +
                       "</port><password>pw&amp;1</password><IP>127.0.0.1</IP></Management>"
                       "</global>");
  directory_.Write(QStringLiteral("users.xml"), "<users/>");
  directory_.Write(QStringLiteral("rules.txt"), "POLICY ACCEPT\r\n");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Dropping these inherited variables keeps the server from acting on a service manager's
  // settings meant for the test's own process.
  environment.remove(QStringLiteral("NOTIFY_SOCKET"));
  environment.remove(QStringLiteral("INVOCATION_ID"));
  server_.setProcessEnvironment(environment);
  server_.setWorkingDirectory(directory_.Path());
  server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server_.start(copy, {});
  QVERIFY(server_.waitForStarted(5000));
  // Both ports are polled for up to 10 s, since the server binds them after the process has
  // started.
  QTRY_VERIFY_WITH_TIMEOUT(Accepting(ftp_port_) && Accepting(management_port_), 10000);
}

// Asks the server to stop, and kills it if it has not exited within 10 s.
void tst_ServerReload::cleanupTestCase() {
  if (server_.state() == QProcess::NotRunning) return;
  server_.terminate();
  if (!server_.waitForFinished(10000)) server_.kill();
}

void tst_ServerReload::accountChangesReachTheNextLogin() {
  std::unique_ptr<TForm2> window = directory_.OpenWindow();
  // The window reads the management port from the same gc.xml the server uses.
  QCOMPARE(int{window->Endpoint().port}, int{management_port_});
  // Before any account exists, carol is refused.
  QCOMPARE(LoginReply(ftp_port_, "carol", "pw"), QByteArray("530"));

  const QString home = directory_.Path();
  auto* list = Find<QTableView>(*window, "ListView1");
  // Each script lives only for its own operation, so no two of them answer the same box.
  {
    ModalScript create;
    create
        .Then([&](QWidget* dialog) {
          dialog->findChild<QLineEdit*>(QStringLiteral("UserName_txt"))->setText("carol");
          dialog->findChild<QLineEdit*>(QStringLiteral("Password_txt"))->setText("pw");
          dialog->findChild<QLineEdit*>(QStringLiteral("ConfirmPassword_txt"))->setText("pw");
          dialog->findChild<QLineEdit*>(QStringLiteral("HomeDir_txt"))->setText(home);
          dialog->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
          dialog->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        })
        .Answer(QMessageBox::Ok);
    window->findChild<QAction*>(QStringLiteral("Enable1"))->trigger();
    QTRY_VERIFY(create.Done());
    // The reload reaches the server asynchronously, so the login is retried until it succeeds or
    // the timeout ends.
    QTRY_COMPARE(LoginReply(ftp_port_, "carol", "pw"), QByteArray("230"));
    QVERIFY(create.Unexpected().isEmpty());
    // The server checked a hash: the file never held the password itself.
    const QByteArray users = directory_.Read(QStringLiteral("users.xml"));
    QVERIFY2(users.contains("<password>$y$") && !users.contains("<password>pw<"), users);
  }

  // Each action is paired with the login reply expected once its reload has been applied.
  const struct {
    const char *action, *login;
  } steps[] = {{"Deactivate1", "530"}, {"Activate1", "230"}};
  for (const auto& step : steps) {
    list->selectRow(0);
    ModalScript script;
    // Each action asks for a Yes confirmation and then shows a box answered with Ok.
    script.Answer(QMessageBox::Yes).Answer(QMessageBox::Ok);
    window->findChild<QAction*>(QString::fromLatin1(step.action))->trigger();
    QTRY_VERIFY(script.Done());
    QTRY_COMPARE(LoginReply(ftp_port_, "carol", "pw"), QByteArray(step.login));
    QVERIFY(script.Unexpected().isEmpty());
  }

  // A deletion sends no reload: the service keeps the account until its next reload.
  list->selectRow(0);
  ModalScript remove;
  remove.Answer(QMessageBox::Yes);
  window->findChild<QAction*>(QStringLiteral("Delete1"))->trigger();
  QTRY_VERIFY(remove.Done());
  QCOMPARE(list->model()->rowCount(), 0);
  // This check is not retried, because no reload is expected to arrive.
  QCOMPARE(LoginReply(ftp_port_, "carol", "pw"), QByteArray("230"));
  QVERIFY(remove.Unexpected().isEmpty());
}

QTEST_MAIN(tst_ServerReload)
#include "tst_server_reload.moc"
