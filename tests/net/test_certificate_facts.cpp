/*
 * Checks DescribeCertificate against certificates built by MakeCertificate, here one of them
 * signed by a CA made the same way. The facts read back are the common name, the serial as hex,
 * the expiry text in GMT and a fingerprint of 64 lower-case hex characters. A null certificate
 * gives an empty fingerprint. A common name is reported only when the certificate has exactly one
 * and it has no embedded NUL; otherwise it is empty.
 */
#include "service/net/certificate_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using testing::CertificateSpec;
using testing::MakeCertificate;

TEST(CertificateFactsTest, NamesSerialAndEndOfTheCertificate) {
  const auto ca = MakeCertificate({.common_names = {"Partner CA"}, .serial = 1, .ca = true});
  const auto client = MakeCertificate({.common_names = {"alice"}, .serial = 0x1f2e3d}, &ca);
  const TCertificateFacts facts = DescribeCertificate(client.cert.get());
  EXPECT_EQ(facts.common_name, "alice");
  // The serial 0x1f2e3d comes back as upper-case hex with no prefix, leading zeros or separators.
  EXPECT_EQ(facts.serial, "1F2E3D");
  EXPECT_NE(facts.not_after.find("GMT"), std::string::npos) << facts.not_after;
  // 64 hex characters are 32 bytes of digest, and the next line shows they are all lower case.
  EXPECT_EQ(facts.fingerprint.size(), 64u);
  EXPECT_EQ(facts.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(DescribeCertificate(nullptr).fingerprint, "");
}

// Two certificates are told apart by their fingerprints, even with the same name and serial.
TEST(CertificateFactsTest, FingerprintsTellCertificatesApart) {
  const auto first = MakeCertificate({.common_names = {"alice"}});
  const auto second = MakeCertificate({.common_names = {"alice"}});
  // Describing the same certificate twice gives the same fingerprint, so it is stable across
  // calls.
  EXPECT_EQ(DescribeCertificate(first.cert.get()).fingerprint,
            DescribeCertificate(first.cert.get()).fingerprint);
  // Both certificates have the same name and the default serial, yet their fingerprints differ.
  EXPECT_NE(DescribeCertificate(first.cert.get()).fingerprint,
            DescribeCertificate(second.cert.get()).fingerprint);
}

// Only one unambiguous common name counts: a certificate login compares it with an account name.
TEST(CertificateFactsTest, OnlyOneUnambiguousCommonNameCounts) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  // The 9-byte string keeps the NUL that would end a C string, so "bob" could be read in its
  // place. It gives an empty name, as do no name and two names. A non-ASCII name passes through
  // unchanged.
  const Case cases[] = {
      {{"alice"}, "alice"},   {{"Jürgen Müller"}, "Jürgen Müller"}, {{}, ""},
      {{"alice", "bob"}, ""}, {{std::string("bob\0alice", 9)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "(none)" : c.names.front());
    const auto certificate = MakeCertificate(CertificateSpec{.common_names = c.names});
    EXPECT_EQ(DescribeCertificate(certificate.cert.get()).common_name, c.expected);
  }
}

}  // namespace
}  // namespace corvane
