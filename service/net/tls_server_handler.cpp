#include "service/net/tls_server_handler.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <stdexcept>

namespace corvane {
namespace {

// The key files carry no pass phrase; answering with an empty one keeps the library from
// prompting on the terminal when a protected key is given by mistake.
int EmptyPassPhrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
  return 0;
}

// message + CR LF + the library's text for the most recent error in its queue.
[[noreturn]] void ThrowWithLibraryError(const char* message) {
  char text[256] = {};
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(std::string(message) + "\r\n" + text);
}

// The negotiating method in both roles: the server plays the TLS client on the data
// connections of SSCN and CPSV.
const SSL_METHOD* ServerMethod(const std::string& method) {
  if (method == "SSLv23") return TLS_method();
  return nullptr;
}

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct NamesFree {
  void operator()(STACK_OF(X509_NAME) * names) const {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
  }
};

// With client CAs, every handshake asks for a client certificate and verifies it: chain, dates
// and, with revocation lists, revocation of every certificate of the chain. A client that sends
// none still completes the handshake.
void UseClientCertificates(SSL_CTX* ctx, const TlsServerOptions& options) {
  if (options.client_ca_file.empty()) return;
  const char* ca_file = options.client_ca_file.c_str();
  // SECURITY: client certificates are verified against the operator's CAs alone; the system's
  // trusted authorities would admit anyone who holds a certificate from a public CA.
  ERR_clear_error();
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), ca_file) != 1)
    ThrowWithLibraryError("Could not load client CA file.");
  // The names of the accepted CAs go to the client, which picks its certificate by them.
  std::unique_ptr<STACK_OF(X509_NAME), NamesFree> names(SSL_load_client_CA_file(ca_file));
  if (!names) ThrowWithLibraryError("Could not load client CA file.");
  if (!options.client_crl_file.empty()) {
    ERR_clear_error();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
    if (!lookup ||
        X509_load_crl_file(lookup, options.client_crl_file.c_str(), X509_FILETYPE_PEM) <= 0)
      ThrowWithLibraryError("Could not load client revocation list.");
    // SECURITY: every certificate of the chain is checked, and one whose CA has no list here
    // fails: a missing list must not pass for "not revoked".
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  SSL_CTX_set_cert_store(ctx, store.release());
  SSL_CTX_set_client_CA_list(ctx, names.release());
  // SECURITY: a certificate that fails verification ends the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, nullptr);
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

}  // namespace

TlsContext TTlsServerHandler::Context() const {
  std::lock_guard lock(mutex_);
  return context_;
}

std::optional<TCertificateFacts> TTlsServerHandler::Certificate() const {
  const TlsContext context = Context();
  const X509* certificate = context ? SSL_CTX_get0_certificate(context.get()) : nullptr;
  if (!certificate) return std::nullopt;
  return DescribeCertificate(certificate);
}

void TTlsServerHandler::Release() {
  std::lock_guard lock(mutex_);
  context_.reset();
}

void TTlsServerHandler::Prepare() {
  if (OPENSSL_init_ssl(0, nullptr) != 1) throw std::runtime_error("Could not load SSL library.");

  const SSL_METHOD* method = ServerMethod(options_.method);
  std::unique_ptr<SSL_CTX, ContextFree> context(method ? SSL_CTX_new(method) : nullptr);
  if (!context) throw std::runtime_error("Error creating SSL context.");
  SSL_CTX* ctx = context.get();

  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // An idle session holds no record buffers, so idle protected connections stay cheap.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // SECURITY: renegotiation is refused; a client cannot restart the handshake mid-stream.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_default_passwd_cb(ctx, EmptyPassPhrase);
  SSL_CTX_set_default_verify_paths(ctx);

  // Each step below reports the error it caused, not one left over from an earlier call.
  ERR_clear_error();
  if (!options_.cert_file.empty() &&
      SSL_CTX_use_certificate_chain_file(ctx, options_.cert_file.c_str()) != 1)
    ThrowWithLibraryError("Could not load certificate.");

  ERR_clear_error();
  if (SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1)
    ThrowWithLibraryError("Could not load key, check password.");
  UseClientCertificates(ctx, options_);

  // SECURITY: whatever the system's TLS configuration allows, nothing below TLS 1.2 is
  // negotiated and no suite without authentication or without encryption is offered.
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    ThrowWithLibraryError("Error creating SSL context.");
  ERR_clear_error();
  const std::string cipher_list = options_.cipher_list + ":!aNULL:!eNULL";
  if (SSL_CTX_set_cipher_list(ctx, cipher_list.c_str()) != 1)
    ThrowWithLibraryError("SetCipher failed.");

  // Sessions are resumable only within this server: data connections resume the control
  // connection's session under this context id.
  const std::int32_t session_context = 1;
  SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(&session_context),
                                 sizeof session_context);

  TlsContext prepared(context.release(), ContextFree());
  std::lock_guard lock(mutex_);
  context_ = std::move(prepared);
}

}  // namespace corvane
