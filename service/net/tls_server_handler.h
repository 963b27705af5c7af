#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/net/certificate_facts.h"

namespace corvane {

// How the server TLS context is built. The defaults are the ones every listener of this server
// uses; only the certificate and key files change per configuration.
struct TlsServerOptions {
  std::string method = "SSLv23";  // "SSLv23": negotiate every version the library offers
  // The library's cipher-list string for TLS 1.2 (TLS 1.3 suites are the library's own);
  // ":!aNULL:!eNULL" is always added. The protocol is never below TLS 1.2.
  std::string cipher_list = "SSLv3";
  std::string
      cert_file;  // PEM, the server's certificate then its intermediates; not loaded when empty
  std::string key_file;  // PEM, without a pass phrase
  // PEM file of the CAs whose client certificates are accepted; empty: no client certificate is
  // asked for.
  std::string client_ca_file;
  // PEM file of revocation lists for those CAs (one for each CA of a chain); empty: no
  // revocation check.
  std::string client_crl_file;
};

// A server context, shared: a connection holds it for as long as it uses it, so a context that
// Prepare replaced lives on until the last connection that began with it lets go.
using TlsContext = std::shared_ptr<SSL_CTX>;

// Owns the SSL_CTX that every connection of the FTP listener shares, control and data alike,
// so data connections can resume the control connection's session. It serves both roles. Prepare()
// builds it at activation, and again when the certificate is renewed; every other call may come
// from any thread.
class TTlsServerHandler {
 public:
  TTlsServerHandler() = default;
  TTlsServerHandler(const TTlsServerHandler&) = delete;
  TTlsServerHandler& operator=(const TTlsServerHandler&) = delete;

  TlsServerOptions& Options() { return options_; }
  const TlsServerOptions& Options() const { return options_; }

  // Builds a new context from the options, reading every file again, and replaces the current
  // one; connections that hold the old one keep it. On failure the current context is left as
  // it was and std::runtime_error carries one of "Could not load SSL library.", "Error creating
  // SSL context.", "Could not load certificate.", "Could not load key, check password.", "Could
  // not load client CA file.", "Could not load client revocation list." or "SetCipher failed.";
  // the last five are followed by CR LF and the library's text for its most recent error.
  void Prepare();

  // The prepared context, or null before Prepare() and after Release().
  TlsContext Context() const;
  // The server certificate of the prepared context; std::nullopt when there is none.
  std::optional<TCertificateFacts> Certificate() const;
  void Release();

 private:
  TlsServerOptions options_;
  mutable std::mutex mutex_;
  TlsContext context_;  // guarded by mutex_
};

}  // namespace corvane
