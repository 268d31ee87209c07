// peer_fixture_test.cpp - the test PKI and slapd's ldaps:// listener work
// together with an independent TLS client (openssl s_client), so that the
// kit's own tests fail only for the kit's faults.
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerFixture, SlapdServesLdapsWithTheTestCertificates) {
  wevtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  wevtest::SlapdPeer::Options o;
  o.tlsCACertificateFile = pki.caCert();
  o.tlsCertificateFile = pki.serverCert();
  o.tlsCertificateKeyFile = pki.serverKey();
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  ASSERT_GT(peer.ldapsPort(), 0);
  std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(peer.ldapsPort()) +
                    " -verify_return_error -verify_ip 127.0.0.1 -brief </dev/null -CAfile ";
  std::string out;
  EXPECT_EQ(wevtest::runCommand(cmd + pki.caCert(), &out), 0) << out;
  EXPECT_NE(wevtest::runCommand(cmd + pki.otherCaCert(), &out), 0) << out;
}

} // namespace
