/*
 * Builds keys, certificates and revocation lists as OpenSSL objects held by smart pointers, and
 * writes them as PEM files. MakeCertificate fills a certificate from a CertificateSpec and signs
 * it with its own key, or with the issuer's key when one is given. A CA is made first with ca set;
 * leaves are then made with that CA as issuer, and WriteRevocationList signs a list with the same
 * CA. Each checked OpenSSL failure throws std::runtime_error through Check.
 */
#pragma once

// Keys, certificates and revocation lists made in memory for TLS tests, and written as PEM files:
// a CA, certificates it signs (servers and clients), expired ones, and lists that revoke them.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

// Copies share the same key and certificate, which are freed with their last copy; MakeCertificate
// takes one by pointer as the issuer.
struct TestCertificate {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
};

// The defaults give a current leaf: valid from an hour ago to a day ahead. Negative values on both
// ends, such as -7200 and -3600, give one that expired an hour ago.
struct CertificateSpec {
  // Each is one CN entry of the subject, in order (none, or several, for the odd cases).
  std::vector<std::string> common_names = {"localhost"};
  long serial = 1;
  // The validity period in seconds from now.
  long not_before_s = -3600;
  long not_after_s = 24 * 3600;
  bool ca = false;
};

namespace certificate_detail {

// A failed step throws with a fixed prefix, such as "test certificate: sign".
inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context names both issuer and subject, so "hash" can hash the subject's key and "keyid" can
// copy the issuer's subject key identifier. X509_add_ext stores its own copy, so the local
// extension is freed here.
inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  Check(X509_add_ext(cert, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

// Closes the file on every way out of a writer, including a throw from Check.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

inline std::unique_ptr<std::FILE, FileClose> OpenForWriting(const std::string& path,
                                                            const char* mode = "w") {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), mode));
  Check(file != nullptr, "open file");
  return file;
}

}  // namespace certificate_detail

// A new EC P-256 key and a certificate for it, signed by issuer (self-signed without one).
inline TestCertificate MakeCertificate(const CertificateSpec& spec,
                                       const TestCertificate* issuer = nullptr) {
  using certificate_detail::AddExtension;
  using certificate_detail::Check;
  TestCertificate made;
  // Each call makes a fresh P-256 key, so no two certificates share a key.
  made.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  made.cert.reset(X509_new(), X509_free);
  Check(made.key && made.cert, "new key or certificate");
  X509* cert = made.cert.get();
  // The value 2 encodes X.509 v3, the version that can carry the extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), spec.serial);
  // Both times are offsets from the current clock: -3600 means one hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.not_before_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.not_after_s);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  // Each name is appended at the end, so the subject keeps the vector's order; an empty vector
  // leaves the subject empty.
  for (const std::string& common_name : spec.common_names) {
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.data()),
                                     static_cast<int>(common_name.size()), -1, 0) == 1,
          "common name");
  }
  // Without an issuer the certificate is its own signer, so its issuer name equals its subject.
  X509* signer_cert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer_cert));
  if (spec.ca) {
    // A CA gets critical basic constraints and key usage that allow signing both certificates and
    // the lists written by WriteRevocationList.
    AddExtension(cert, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer_cert, NID_basic_constraints, "CA:FALSE");
  }
  // Every certificate gets this identifier, so a CA made here can later supply the keyid for the
  // certificates it signs.
  AddExtension(cert, signer_cert, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert, signer_cert, NID_authority_key_identifier, "keyid");
  EVP_PKEY* signer_key = issuer ? issuer->key.get() : made.key.get();
  // Signing comes last because changing any field afterwards would invalidate the signature.
  Check(X509_sign(cert, signer_key, EVP_sha256()) > 0, "sign");
  return made;
}

// Writes the certificates into one PEM file, in the order given (a chain: the leaf first).
inline void WriteCertificates(const std::string& path,
                              const std::vector<const TestCertificate*>& certificates) {
  // Opened with mode "w", which truncates, so the file holds only these certificates.
  auto file = certificate_detail::OpenForWriting(path);
  for (const TestCertificate* certificate : certificates)
    certificate_detail::Check(PEM_write_X509(file.get(), certificate->cert.get()) == 1, "write");
}

inline void WriteKey(const std::string& path, const TestCertificate& certificate) {
  auto file = certificate_detail::OpenForWriting(path);
  // No cipher and no passphrase, so the key is written unencrypted.
  certificate_detail::Check(PEM_write_PrivateKey(file.get(), certificate.key.get(), nullptr,
                                                 nullptr, 0, nullptr, nullptr) == 1,
                            "write key");
}

// Writes a revocation list of the CA, current for a day, that revokes the given serials.
inline void WriteRevocationList(const std::string& path, const TestCertificate& ca,
                                const std::vector<long>& revoked) {
  using certificate_detail::Check;
  const std::unique_ptr<X509_CRL, void (*)(X509_CRL*)> crl(X509_CRL_new(), X509_CRL_free);
  Check(crl != nullptr, "new list");
  // The value 1 encodes a v2 list.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.cert.get()));
  // Backdated by a minute so the list is already valid when a test checks it; the next update is a
  // day ahead.
  const std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> last(X509_gmtime_adj(nullptr, -60),
                                                              ASN1_TIME_free);
  const std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> next(X509_gmtime_adj(nullptr, 86400),
                                                              ASN1_TIME_free);
  X509_CRL_set1_lastUpdate(crl.get(), last.get());
  X509_CRL_set1_nextUpdate(crl.get(), next.get());
  for (long serial : revoked) {
    // Ownership of entry passes to the list through the add0 call below.
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, serial);
    X509_REVOKED_set_serialNumber(entry, number);
    X509_REVOKED_set_revocationDate(entry, last.get());
    ASN1_INTEGER_free(number);
    X509_CRL_add0_revoked(crl.get(), entry);
  }
  // Orders the entries by serial before signing.
  X509_CRL_sort(crl.get());
  // Signed with the CA's key under the CA's subject name, so a verifier can match the list to that
  // CA.
  Check(X509_CRL_sign(crl.get(), ca.key.get(), EVP_sha256()) > 0, "sign list");
  auto file = certificate_detail::OpenForWriting(path);
  Check(PEM_write_X509_CRL(file.get(), crl.get()) == 1, "write list");
}

}  // namespace corvane::testing
