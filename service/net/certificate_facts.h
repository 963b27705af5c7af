#pragma once

#include <openssl/types.h>

#include <string>

namespace corvane {

// What the server needs to know of one X.509 certificate: enough to tell two apart, to name the
// one a client presented, and to say in a log line which one is in use.
struct TCertificateFacts {
  // SHA-256 of the DER form, lower-case hex: two certificates are the same when these are equal.
  std::string fingerprint;
  // The subject's common name in UTF-8; "" when the subject has none, more than one, or one that
  // holds a NUL (such a name could pass for another).
  std::string common_name;
  // The serial number in upper-case hex, as openssl x509 -serial shows it.
  std::string serial;
  // The end of the validity period, as "Jan  2 03:04:05 2027 GMT".
  std::string not_after;
};

// Reads the facts of a certificate; never fails (a part that cannot be read is "").
TCertificateFacts DescribeCertificate(const X509* certificate);

}  // namespace corvane
