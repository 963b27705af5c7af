/*
 * Tests for TTlsServerHandler. Once per suite, a self-signed RSA certificate, its key and a key
 * that does not match it are written into a temporary directory. Each test sets Options, calls
 * Prepare, and checks the SSL context it builds, including the protocol floor and cipher policy.
 * On failure, Prepare is expected to throw a runtime_error whose first line names the failed step
 * and whose second line starts with the library's "error:" text, and to keep the previous context.
 * Handshake runs a real handshake against a prepared context to show that handed-out contexts stay
 * usable after replacement and Release.
 */
#include "service/net/tls_server_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using corvane::testing::TempDir;

// Deleters let unique_ptr free OpenSSL objects and close files on every exit path, including the
// early return a failed ASSERT makes.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// This throws rather than using ASSERT, because gtest's fatal assertions only work in functions
// returning void.
Pkey NewRsaKey() {
  Pkey key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

// The key is written as unencrypted PEM (no cipher, no password), so Prepare needs no password to
// load it. A failed ASSERT returns from this helper only, not from its caller.
void WriteKey(const Pkey& key, const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "w"));
  ASSERT_TRUE(file);
  ASSERT_EQ(PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

// The certificate is self-signed: its issuer is its own subject and it is signed with its own key.
// It is valid from now for 24 * 3600 = 86400 seconds. The serial lets the renewal test tell two
// certificates apart; serials 1 and 2 are expected back as "01" and "02".
void WriteSelfSignedCert(const Pkey& key, const std::string& path, long serial = 1) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  ASSERT_TRUE(cert);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 makes OpenSSL measure the string itself; loc -1 appends the entry at the end of
  // the name.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "w"));
  ASSERT_TRUE(file);
  ASSERT_EQ(PEM_write_X509(file.get(), cert.get()), 1);
}

// One RSA certificate with its key, and a second key that does not belong to it.
class TlsServerHandlerTest : public ::testing::Test {
 protected:
  // Keys are generated once for all tests, since each RSA generation costs time. other.key matches
  // no certificate, so it serves the key-mismatch cases.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Pkey key = NewRsaKey();
    WriteKey(key, dir_->File("server.key"));
    WriteSelfSignedCert(key, dir_->File("server.cer"));
    WriteKey(NewRsaKey(), dir_->File("other.key"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // An empty name leaves the option empty instead of pointing at the directory itself, so a case
  // can leave a file unset.
  void Configure(const std::string& cert, const std::string& key) {
    handler_.Options().cert_file = cert.empty() ? "" : dir_->File(cert);
    handler_.Options().key_file = key.empty() ? "" : dir_->File(key);
  }

  // The first line of the error Prepare() throws, and whether a second line followed.
  std::pair<std::string, std::string> PrepareError() {
    // Only runtime_error is caught; any other exception escapes and fails the test. {"", ""} means
    // Prepare did not throw, which then mismatches the expected first line.
    try {
      handler_.Prepare();
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      // The message is split at the first CRLF only; the second element holds everything after it.
      const auto end = message.find("\r\n");
      if (end == std::string::npos) return {message, ""};
      return {message.substr(0, end), message.substr(end + 2)};
    }
    return {"", ""};
  }

  // The directory is static and shared by every test, while each test gets a fresh handler_, so no
  // test starts with a context.
  static TempDir* dir_;
  TTlsServerHandler handler_;
};

TempDir* TlsServerHandlerTest::dir_ = nullptr;

TEST_F(TlsServerHandlerTest, PrepareBuildsContextAndReleaseFreesIt) {
  EXPECT_EQ(handler_.Context(), nullptr);
  Configure("server.cer", "server.key");
  ASSERT_NO_THROW(handler_.Prepare());
  SSL_CTX* ctx = handler_.Context().get();
  ASSERT_NE(ctx, nullptr);
  // The handler is expected to set SSL_MODE_AUTO_RETRY on the context.
  EXPECT_TRUE(SSL_CTX_get_mode(ctx) & SSL_MODE_AUTO_RETRY);
  EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
  handler_.Release();
  EXPECT_EQ(handler_.Context(), nullptr);
}

TEST_F(TlsServerHandlerTest, FailuresNameTheFailedStepAndTheLibraryError) {
  struct Case {
    const char* cert;
    const char* key;
    const char* cipher;
    const char* first_line;
  };
  // Cases not about ciphers use "SSLv3", a list name the library accepts, so only the file under
  // test can fail. Giving the key file as the certificate fails at the PEM type. A key that does
  // not match, and either file left empty, are all expected to be reported as the key step.
  const Case cases[] = {
      {"missing.cer", "server.key", "SSLv3", "Could not load certificate."},
      {"server.key", "server.key", "SSLv3", "Could not load certificate."},
      {"server.cer", "missing.key", "SSLv3", "Could not load key, check password."},
      {"server.cer", "other.key", "SSLv3", "Could not load key, check password."},
      {"server.cer", "", "SSLv3", "Could not load key, check password."},
      {"", "server.key", "SSLv3", "Could not load key, check password."},
      {"server.cer", "server.key", "NO-SUCH-CIPHER", "SetCipher failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " / " + c.key + " / " + c.cipher);
    Configure(c.cert, c.key);
    handler_.Options().cipher_list = c.cipher;
    const auto [first, rest] = PrepareError();
    EXPECT_EQ(first, c.first_line);
    // rfind(..., 0) == 0 means the second line starts with "error:".
    EXPECT_EQ(rest.rfind("error:", 0), 0u) << rest;
    // The handler is fresh, so it must still have no context after each failed Prepare.
    EXPECT_EQ(handler_.Context(), nullptr);
  }
}

TEST_F(TlsServerHandlerTest, UnknownMethodCannotCreateContext) {
  Configure("server.cer", "server.key");
  // An unknown method name is expected to fail at context creation, before any file is read.
  handler_.Options().method = "NOPE";
  EXPECT_EQ(PrepareError().first, "Error creating SSL context.");
}

TEST_F(TlsServerHandlerTest, FailedPrepareKeepsThePreviousContext) {
  Configure("server.cer", "server.key");
  handler_.Prepare();
  SSL_CTX* before = handler_.Context().get();
  Configure("server.cer", "other.key");
  EXPECT_EQ(PrepareError().first, "Could not load key, check password.");
  // The failed Prepare must leave the exact earlier context in place, not a new one.
  EXPECT_EQ(handler_.Context().get(), before);
}

// The files of client certificates are read with the rest; one that cannot be used fails the
// step that reads it and leaves the context in use.
TEST_F(TlsServerHandlerTest, ClientCertificateFilesThatCannotBeReadNameTheirStep) {
  const testing::TestCertificate ca =
      testing::MakeCertificate({.common_names = {"Partner CA"}, .ca = true});
  testing::WriteCertificates(dir_->File("ca.pem"), {&ca});
  testing::WriteRevocationList(dir_->File("crl.pem"), ca, {});
  Configure("server.cer", "server.key");
  handler_.Prepare();
  const TlsContext before = handler_.Context();
  struct Case {
    const char* ca_file;
    const char* crl_file;
    const char* first_line;
  };
  const Case cases[] = {
      {"missing.pem", "", "Could not load client CA file."},
      {"server.key", "", "Could not load client CA file."},
      {"ca.pem", "missing.pem", "Could not load client revocation list."},
      {"ca.pem", "ca.pem", "Could not load client revocation list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ca_file) + " / " + c.crl_file);
    handler_.Options().client_ca_file = dir_->File(c.ca_file);
    // *c.crl_file is false for "", which leaves the revocation list unset.
    handler_.Options().client_crl_file = *c.crl_file ? dir_->File(c.crl_file) : "";
    const auto [first, rest] = PrepareError();
    EXPECT_EQ(first, c.first_line);
    EXPECT_EQ(rest.rfind("error:", 0), 0u) << rest;
    // before holds a copy of the handle, so equality shows that no failed Prepare replaced the
    // context.
    EXPECT_EQ(handler_.Context(), before);
  }
  handler_.Options().client_crl_file = dir_->File("crl.pem");
  handler_.Options().client_ca_file = dir_->File("ca.pem");
  ASSERT_NO_THROW(handler_.Prepare());
  // The successful Prepare built a new context that verifies peers, while the one held in before
  // is unchanged, so Prepare replaces the context rather than editing it.
  EXPECT_TRUE(SSL_CTX_get_verify_mode(handler_.Context().get()) & SSL_VERIFY_PEER);
  EXPECT_FALSE(SSL_CTX_get_verify_mode(before.get()) & SSL_VERIFY_PEER);
}

// Runs a full handshake against the prepared context over a socket pair; returns the version
// the client negotiated and the suite, or "" when the handshake failed. A client cipher list
// makes a client that would accept anything the library has, down to TLS 1.0.
std::string Handshake(SSL_CTX* server_ctx, int client_max_version,
                      const char* client_ciphers = nullptr) {
  int fds[2];
  // A failed socketpair returns "", the same result as a failed handshake.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "";
  UniqueFd server_fd(fds[0]), client_fd(fds[1]);

  std::unique_ptr<SSL_CTX, CtxFree> client_ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_max_proto_version(client_ctx.get(), client_max_version);
  if (client_ciphers) {
    // Security level 0 and a TLS 1.0 floor make the client offer weak suites too, so only the
    // server's policy decides what is refused.
    SSL_CTX_set_security_level(client_ctx.get(), 0);
    SSL_CTX_set_min_proto_version(client_ctx.get(), TLS1_VERSION);
    // "no such suite" differs from "" so a bad client list is not mistaken for a refusal.
    if (SSL_CTX_set_cipher_list(client_ctx.get(), client_ciphers) != 1) return "no such suite";
  }
  std::unique_ptr<SSL, SslFree> client(SSL_new(client_ctx.get()));
  std::unique_ptr<SSL, SslFree> server(SSL_new(server_ctx));
  SSL_set_fd(client.get(), client_fd.Get());
  SSL_set_fd(server.get(), server_fd.Get());

  int server_result = 0;
  // SSL_accept runs on its own thread because both ends block. When one end fails, it shuts down
  // its socket so the other end's blocking read sees EOF instead of hanging. join() must come
  // before return, since the thread uses server and server_fd by reference.
  std::thread server_side([&] {
    server_result = SSL_accept(server.get());
    if (server_result != 1) ::shutdown(server_fd.Get(), SHUT_RDWR);
  });
  const int client_result = SSL_connect(client.get());
  if (client_result != 1) ::shutdown(client_fd.Get(), SHUT_RDWR);
  server_side.join();
  if (client_result != 1 || server_result != 1) return "";
  if (client_ciphers)
    return std::string(SSL_get_version(client.get())) + " " +
           SSL_CIPHER_get_name(SSL_get_current_cipher(client.get()));
  return SSL_get_version(client.get());
}

TEST_F(TlsServerHandlerTest, PreparedContextServesTls13AndTls12) {
  Configure("server.cer", "server.key");
  handler_.Prepare();
  // TLS 1.3 suites are chosen apart from cipher_list, so this handshake holds whatever that list
  // says.
  EXPECT_EQ(Handshake(handler_.Context().get(), TLS1_3_VERSION), "TLSv1.3");
  // With TLS 1.2 only the "SSLv3" cipher list decides which suites are offered.
  EXPECT_EQ(Handshake(handler_.Context().get(), TLS1_2_VERSION), "TLSv1.2");
}

// A renewed certificate: Prepare replaces the context, while one handed out before stays whole
// for whoever holds it (sessions that began with it).
TEST_F(TlsServerHandlerTest, AContextHandedOutOutlivesItsReplacement) {
  Configure("server.cer", "server.key");
  handler_.Prepare();
  const std::string first_serial = handler_.Certificate()->serial;
  TlsContext held = handler_.Context();

  const Pkey key = NewRsaKey();
  WriteKey(key, dir_->File("renewed.key"));
  WriteSelfSignedCert(key, dir_->File("renewed.cer"), 2);
  Configure("renewed.cer", "renewed.key");
  handler_.Prepare();
  EXPECT_NE(handler_.Context(), held);
  EXPECT_EQ(first_serial, "01");
  EXPECT_EQ(handler_.Certificate()->serial, "02");
  // The held context still serves a handshake with serial 01 after Prepare replaced it and again
  // after Release.
  EXPECT_EQ(Handshake(held.get(), TLS1_3_VERSION), "TLSv1.3");
  EXPECT_EQ(DescribeCertificate(SSL_CTX_get0_certificate(held.get())).serial, "01");
  handler_.Release();
  EXPECT_FALSE(handler_.Certificate().has_value());
  EXPECT_EQ(Handshake(held.get(), TLS1_3_VERSION), "TLSv1.3");
}

// Whatever the cipher list or the system's configuration allows: nothing below TLS 1.2, no
// suite without authentication or without encryption; the recommended list gives ECDHE and AEAD.
TEST_F(TlsServerHandlerTest, NeverBelowTls12NorAnonymousOrUnencrypted) {
  Configure("server.cer", "server.key");
  // The list asks for every suite, including anonymous and null-encryption ones, at security level
  // 0.
  handler_.Options().cipher_list = "ALL:aNULL:eNULL:@SECLEVEL=0";
  handler_.Prepare();
  SSL_CTX* ctx = handler_.Context().get();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  const STACK_OF(SSL_CIPHER)* offered = SSL_CTX_get_ciphers(ctx);
  ASSERT_GT(sk_SSL_CIPHER_num(offered), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(offered); ++i) {
    const SSL_CIPHER* suite = sk_SSL_CIPHER_value(offered, i);
    EXPECT_NE(SSL_CIPHER_get_auth_nid(suite), NID_auth_null) << SSL_CIPHER_get_name(suite);
    EXPECT_NE(SSL_CIPHER_get_cipher_nid(suite), NID_undef) << SSL_CIPHER_get_name(suite);
  }
  // A client capped at TLS 1.1 is refused because of the TLS 1.2 floor.
  EXPECT_EQ(Handshake(ctx, TLS1_1_VERSION, "ALL:@SECLEVEL=0"), "");
  EXPECT_EQ(Handshake(ctx, TLS1_2_VERSION, "aNULL:@SECLEVEL=0"), "");
  EXPECT_EQ(Handshake(ctx, TLS1_2_VERSION, "eNULL:@SECLEVEL=0"), "");
  // Plain RSA key exchange with AES256-SHA is still accepted under the permissive list.
  EXPECT_EQ(Handshake(ctx, TLS1_2_VERSION, "AES256-SHA:@SECLEVEL=0"), "TLSv1.2 AES256-SHA");

  handler_.Options().cipher_list =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
  handler_.Prepare();
  // Only RSA suites are usable with the RSA certificate; against a client offering "ALL", the
  // expected pick is ECDHE-RSA-AES256-GCM-SHA384.
  EXPECT_EQ(Handshake(handler_.Context().get(), TLS1_2_VERSION, "ALL:@SECLEVEL=0"),
            "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384");
  // AES256-SHA is not in the recommended list, so this handshake fails.
  EXPECT_EQ(Handshake(handler_.Context().get(), TLS1_2_VERSION, "AES256-SHA:@SECLEVEL=0"), "");
}

}  // namespace
}  // namespace corvane
