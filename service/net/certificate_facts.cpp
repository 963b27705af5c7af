/*
 * Gathers four printable facts from one X.509 certificate through separate OpenSSL helpers. Each
 * helper returns "" when its part cannot be read, so one unreadable part leaves the others intact.
 * DescribeCertificate is the only entry point, and a null certificate gives facts that are all
 * empty.
 */
#include "service/net/certificate_facts.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace corvane {
namespace {

// Each byte becomes two lower-case digits, high nibble first: 0xAB gives "ab", so a 32-byte
// SHA-256 digest gives 64 characters.
std::string Hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string Fingerprint(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // X509_digest writes the digest length into size; when it fails, the fingerprint is "" rather
  // than a partial value.
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return "";
  return Hex(digest, size);
}

// SECURITY: a certificate login compares this name with an account's, so only an unambiguous
// name counts: exactly one CN, converted to UTF-8, without an embedded NUL.
std::string CommonName(const X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) return "";
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  // The second lookup starts after the first CN, so finding another one means the name is
  // ambiguous.
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return "";
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return "";
  // ASN1_STRING_to_UTF8 allocated the buffer; this owner frees it on both returns below.
  const std::unique_ptr<unsigned char, void (*)(void*)> owned(utf8,
                                                              [](void* p) { OPENSSL_free(p); });
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  return name.find('\0') == std::string::npos ? name : "";
}

std::string Serial(const X509* certificate) {
  const std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> number(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr), BN_free);
  if (!number) return "";
  char* text = BN_bn2hex(number.get());
  if (!text) return "";
  std::string serial(text);
  OPENSSL_free(text);
  return serial;
}

std::string TimeText(const ASN1_TIME* time) {
  const std::unique_ptr<BIO, void (*)(BIO*)> memory(BIO_new(BIO_s_mem()), BIO_free_all);
  if (!memory || !time || ASN1_TIME_print(memory.get(), time) != 1) return "";
  char* data = nullptr;
  // The data pointer refers into the BIO's own buffer, so it is copied into a string before the
  // BIO is freed.
  const long size = BIO_get_mem_data(memory.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
}

}  // namespace

TCertificateFacts DescribeCertificate(const X509* certificate) {
  if (!certificate) return {};
  return {Fingerprint(certificate), CommonName(certificate), Serial(certificate),
          TimeText(X509_get0_notAfter(certificate))};
}

}  // namespace corvane
