// test_pki.h - a throw-away public-key infrastructure for TLS tests, made
// with the openssl command: a test CA, a second CA that nobody trusts, a
// server certificate for localhost and 127.0.0.1, a client certificate,
// and key databases of the SSL kit (a PKCS#12 file whose friendly names
// are the labels, with a stash file of mode 0600 holding its password).
//
//   wevtest::TestPki pki;
//   ASSERT_TRUE(pki.ok()) << pki.error();
//   pki.makeKeyDatabase(pki.dir() + "/client.kdb", "pw", {{"Test CA", pki.caCert(), ""}});
//   options.tlsCertificateFile = pki.serverCert(); ...
#ifndef WEV_TESTS_SUPPORT_TEST_PKI_H
#define WEV_TESTS_SUPPORT_TEST_PKI_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace wevtest {

class TestPki {
public:
  // Certificates are EC P-256, valid for 30 days, in PEM files under dir().
  TestPki();
  ~TestPki();
  TestPki(const TestPki &) = delete;
  TestPki &operator=(const TestPki &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const std::string &dir() const { return dir_; }

  const std::string &caCert() const { return caCert_; }      // CN=Test CA
  const std::string &otherCaCert() const { return otherCaCert_; } // CN=Other CA
  const std::string &serverCert() const { return serverCert_; } // CN=localhost, DNS:localhost, IP:127.0.0.1
  const std::string &serverKey() const { return serverKey_; }
  const std::string &clientCert() const { return clientCert_; } // CN=client
  const std::string &clientKey() const { return clientKey_; }

  // Issues <dir>/<name>.pem and <name>.key signed by the test CA (or by
  // the other CA), with subject CN=cn and the subjectAltName list san
  // (e.g. "DNS:wrong.example"; empty for none). False and error() on
  // failure.
  bool issue(const std::string &name, const std::string &cn, const std::string &san,
             bool byOtherCa = false);

  // One entry of a key database: a trusted certificate (key empty) or a
  // personal certificate with its private key, under a label.
  struct Entry {
    std::string label;
    std::string cert;
    std::string key;
  };
  // Writes a key database at path protected by password: at most one
  // personal entry, any number of trusted ones.
  bool makeKeyDatabase(const std::string &path, const std::string &password,
                       const std::vector<Entry> &entries);
  // Writes a stash file holding the password, with the given mode.
  static bool writeStash(const std::string &path, const std::string &password,
                         mode_t mode = 0600);

private:
  bool run(const std::string &command);
  bool makeCa(const std::string &name, const std::string &cn);

  bool ok_ = false;
  std::string error_;
  std::string dir_;
  long serial_ = 1000;
  std::string caCert_, otherCaCert_, serverCert_, serverKey_, clientCert_, clientKey_;
};

} // namespace wevtest

#endif
