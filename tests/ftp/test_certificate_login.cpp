// A control connection with a verified client certificate, served by a live engine on loopback:
// USER asks the certificate-login event and answers 232 when it accepts, on the explicit and the
// implicit port; REIN back to plain text forgets the certificate.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/tls_server_handler.h"
#include "service/net/tls_stream.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_files.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

// Bounds each connect and each blocking read or write of the client, in milliseconds.
constexpr int kWaitMs = 5000;
// The reply expected when the certificate-login event accepts the user.
constexpr const char* kByCertificate = "232 User logged in, authorized by security data exchange.";

// A control connection that may switch to TLS, presenting a client certificate or none.
class Client {
 public:
  // The certificate and key go into the client's SSL context before any handshake, so every later
  // StartTls presents them; with nullptr the handshake offers no certificate.
  Client(const Endpoint& server, const testing::TestCertificate* certificate)
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    if (certificate != nullptr) {
      SSL_CTX_use_certificate(context_.get(), certificate->cert.get());
      SSL_CTX_use_PrivateKey(context_.get(), certificate->key.get());
    }
    socket_ = TcpSocket::Open(AF_INET, nullptr);
    socket_.Connect(server, kWaitMs);
    socket_.SetProgressLimit(kWaitMs);
    // The connection starts in plain text; StartTls swaps stream_ for a TLS stream and StopTls
    // swaps it back, both over the same socket_.
    stream_ = std::make_unique<PlainStream>(socket_);
  }

  void StartTls() {
    TlsStreamOptions options;
    options.role = TlsRole::Client;
    stream_ = TlsStream::Handshake(socket_, context_.get(), options);
  }
  // Further bytes go unencrypted over the same socket.
  void StopTls() { stream_ = std::make_unique<PlainStream>(socket_); }

  std::string ReadLine() {
    // Bytes past the first CR LF stay in pending_ for the next call and the returned line has no
    // CR LF; a closed stream yields "<closed>" so the comparison fails instead of waiting.
    for (std::size_t end; (end = pending_.find("\r\n")) == std::string::npos;) {
      char buffer[1024];
      const std::size_t got = stream_->Receive(buffer, sizeof buffer);
      if (got == 0) return "<closed>";
      pending_.append(buffer, got);
    }
    const std::size_t end = pending_.find("\r\n");
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return line;
  }

  void Send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    stream_->SendAll(bytes.data(), bytes.size());
  }

  std::string Command(const std::string& line) {
    Send(line);
    return ReadLine();
  }

 private:
  // SSL_CTX_free is the deleter, so the context is freed with the Client.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  TcpSocket socket_;
  std::unique_ptr<ByteStream> stream_;
  std::string pending_;
};

class CertificateLoginTest : public ::testing::Test {
 protected:
  // Made once for the suite: the CA signs the client certificate and ca.pem, given to the server
  // below, holds only that CA, so the server can verify the client's certificate.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    ca_ = new testing::TestCertificate(
        testing::MakeCertificate({.common_names = {"Partner CA"}, .ca = true}));
    alice_ = new testing::TestCertificate(
        testing::MakeCertificate({.common_names = {"alice"}, .serial = 2}, ca_));
    // The server certificate only has to exist as files; the object itself is dropped when this
    // method returns.
    const testing::TestCertificate server = testing::MakeCertificate({});
    testing::WriteCertificates(dir_->File("server.pem"), {&server});
    testing::WriteKey(dir_->File("server.key"), server);
    testing::WriteCertificates(dir_->File("ca.pem"), {ca_});
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    handler_.Options().cert_file = dir_->File("server.pem");
    handler_.Options().key_file = dir_->File("server.key");
    handler_.Options().client_ca_file = dir_->File("ca.pem");
    engine_.TlsHandler = &handler_;
    // The file options are set before this hook is installed, so Prepare sees them.
    engine_.PrepareIoHandler = [this] { handler_.Prepare(); };
    engine_.OnUserLogin = [](TFtpContext& context, const std::string& user,
                             const std::string& password) {
      context.Authenticated = user == "alice" && password == "secret";
      return context.Authenticated;
    };
    // Accepts only when the USER name equals the certificate's common name, so another name falls
    // back to asking for a password.
    engine_.OnCertificateLogin = [](TFtpContext&, const std::string& user,
                                    const TCertificateFacts& certificate) {
      return user == certificate.common_name;
    };
  }
  void TearDown() override { engine_.SetActive(false); }

  // The plain FTP port and the implicit FTPS port of the started engine.
  std::pair<Endpoint, Endpoint> Start() {
    // Starts a throwaway engine on port 0 and reads the port the system gave it; the probe is
    // destroyed at the end of the lambda and its number is handed to engine_ as kImplicitPort.
    const std::uint16_t implicit = [] {
      TFtpEngine probe;
      probe.AddBinding("127.0.0.1", 0);
      probe.SetActive(true);
      return probe.ListeningEndpoints().front().port;
    }();
    engine_.SetSettings(
        testing::SettingsOf({{ConfigKey::kImplicitPort, std::to_string(implicit)}}));
    engine_.AddBinding("127.0.0.1", 0);
    engine_.SetActive(true);
    const Endpoint plain = engine_.ListeningEndpoints().front();
    // The implicit endpoint is built from the probed number because ListeningEndpoints().front()
    // gives only the plain binding.
    return {plain, Endpoint{"127.0.0.1", implicit, AF_INET}};
  }

  static testing::TempDir* dir_;
  static testing::TestCertificate* ca_;
  static testing::TestCertificate* alice_;
  TTlsServerHandler handler_;
  TFtpEngine engine_;
};

testing::TempDir* CertificateLoginTest::dir_ = nullptr;
testing::TestCertificate* CertificateLoginTest::ca_ = nullptr;
testing::TestCertificate* CertificateLoginTest::alice_ = nullptr;

TEST_F(CertificateLoginTest, UserNamedByTheCertificateIsLoggedInWithoutAPassword) {
  const auto [plain, implicit] = Start();
  struct Case {
    const char* name;
    bool implicit;
    const testing::TestCertificate* certificate;
    const char* user;
    bool by_certificate;
  };
  // Implicit cases start the handshake at once and get 220 after it; explicit cases read 220 and
  // send AUTH TLS first.
  const Case cases[] = {
      {"explicit, the certificate's name", false, alice_, "alice", true},
      {"implicit, the certificate's name", true, alice_, "alice", true},
      {"another name", false, alice_, "bob", false},
      {"no certificate", false, nullptr, "alice", false},
      {"no certificate, implicit", true, nullptr, "alice", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case, so no certificate or session state carries over.
    Client client(c.implicit ? implicit : plain, c.certificate);
    if (!c.implicit) {
      ASSERT_EQ(client.ReadLine().substr(0, 4), "220 ");
      ASSERT_EQ(client.Command("AUTH TLS"), "234 AUTH Command OK. Initializing SSL");
    }
    // In both modes the handshake comes before USER, so the certificate is known when USER is
    // handled.
    client.StartTls();
    if (c.implicit) {
      ASSERT_EQ(client.ReadLine().substr(0, 4), "220 ");
    }
    // A PWD that succeeds without any PASS shows the login came from the certificate alone.
    if (c.by_certificate) {
      EXPECT_EQ(client.Command(std::string("USER ") + c.user), kByCertificate);
      EXPECT_EQ(client.Command("PWD"), "257 \"/\" is working directory.");
    } else {
      EXPECT_EQ(client.Command(std::string("USER ") + c.user),
                "331 User name okay, need password.");
      EXPECT_EQ(client.Command("PWD"), "530 Not logged in.");
    }
  }
}

// Back in plain text, commands may come from anyone on the path: the certificate no longer
// speaks for them. A new AUTH presents it again.
TEST_F(CertificateLoginTest, ReinToPlainTextForgetsTheCertificate) {
  const Endpoint plain = Start().first;
  Client client(plain, alice_);
  client.ReadLine();
  ASSERT_EQ(client.Command("AUTH TLS"), "234 AUTH Command OK. Initializing SSL");
  client.StartTls();
  ASSERT_EQ(client.Command("USER alice"), kByCertificate);
  // Send rather than Command: the reply must be read only after switching the client back to plain
  // text.
  client.Send("REIN");
  client.StopTls();  // the reply comes in plain text
  ASSERT_EQ(client.ReadLine(), "220 Service ready for new user.");
  // The same user name now gets 331, so the certificate no longer logs in.
  EXPECT_EQ(client.Command("USER alice"), "331 User name okay, need password.");
  ASSERT_EQ(client.Command("AUTH TLS"), "234 AUTH Command OK. Initializing SSL");
  client.StartTls();
  // After a fresh handshake the certificate logs the user in again.
  EXPECT_EQ(client.Command("USER alice"), kByCertificate);
}

}  // namespace
}  // namespace corvane
