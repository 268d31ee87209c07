// test_pki.cpp - see test_pki.h.
#include "tests/support/test_pki.h"

#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace wevtest {
namespace {

// Builds a throw-away PKI by running the openssl command line. The constructor makes a private
// directory, two self-signed CAs and then the certificates signed by the first one, and the
// destructor removes the directory. The CAs must exist before issue() runs, since it signs with
// the files makeCa() wrote. Each openssl call goes through run(), which keeps a failing command
// and its output in error_.
const char kKeyOpts[] = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

} // namespace

TestPki::TestPki() {
  try {
    dir_ = makeTempDir("wev-pki");
  } catch (const std::exception &e) {
    error_ = e.what();
    return;
  }
  caCert_ = dir_ + "/ca.pem";
  otherCaCert_ = dir_ + "/otherca.pem";
  serverCert_ = dir_ + "/server.pem";
  serverKey_ = dir_ + "/server.key";
  clientCert_ = dir_ + "/client.pem";
  clientKey_ = dir_ + "/client.key";
  // The chain stops at the first failure, so error_ still describes the step that broke.
  ok_ = makeCa("ca", "Test CA") && makeCa("otherca", "Other CA") &&
        issue("server", "localhost", "DNS:localhost,IP:127.0.0.1") &&
        issue("client", "client", "");
}

TestPki::~TestPki() {
  // Empty when the constructor could not make the directory.
  if (!dir_.empty())
    removeTree(dir_);
}

bool TestPki::run(const std::string &command) {
  std::string out;
  if (runCommand(command, &out) == 0)
    return true;
  error_ = command + ": " + out;
  return false;
}

bool TestPki::makeCa(const std::string &name, const std::string &cn) {
  std::string base = dir_ + "/" + name;
  return run("openssl req -x509 " + std::string(kKeyOpts) + " -keyout " + shellQuote(base + ".key") +
             " -out " + shellQuote(base + ".pem") + " -days 30 -subj " + shellQuote("/CN=" + cn));
}

bool TestPki::issue(const std::string &name, const std::string &cn, const std::string &san,
                    bool byOtherCa) {
  std::string base = dir_ + "/" + name;
  std::string ext = base + ".ext";
  {
    // The inner block closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream e(ext);
    e << "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
      << "extendedKeyUsage=serverAuth,clientAuth\n";
    if (!san.empty())
      e << "subjectAltName=" << san << "\n";
  }
  std::string ca = dir_ + (byOtherCa ? "/otherca" : "/ca");
  // The serial goes up only once the request is made: 1001 for the server, 1002 for the client.
  // Both CAs draw on the one counter.
  return run("openssl req -new " + std::string(kKeyOpts) + " -keyout " + shellQuote(base + ".key") +
             " -out " + shellQuote(base + ".csr") + " -subj " + shellQuote("/CN=" + cn)) &&
         run("openssl x509 -req -in " + shellQuote(base + ".csr") + " -CA " + shellQuote(ca + ".pem") +
             " -CAkey " + shellQuote(ca + ".key") + " -set_serial " +
             std::to_string(++serial_) + " -days 30 -extfile " + shellQuote(ext) + " -extensions v3 -out " + shellQuote(base + ".pem"));
}

bool TestPki::makeKeyDatabase(const std::string &path, const std::string &password,
                              const std::vector<Entry> &entries) {
  const Entry *personal = nullptr;
  std::string trusted = path + ".trusted.pem";
  std::string names;
  {
    std::ofstream t(trusted);
    for (const Entry &e : entries) {
      if (!e.key.empty()) {
        personal = &e;
        continue;
      }
      std::ifstream in(e.cert);
      t << in.rdbuf();
      // openssl gives out -caname values in the order of the certificates, so each label must be
      // added in step with its certificate in the trusted file.
      names += " -caname " + shellQuote(e.label);
    }
  }
  std::string cmd = "openssl pkcs12 -export -out " + shellQuote(path) + " -passout " +
                    shellQuote("pass:" + password);
  if (personal)
    cmd += " -inkey " + shellQuote(personal->key) + " -in " + shellQuote(personal->cert) + " -name " +
           shellQuote(personal->label) + " -certfile " + shellQuote(trusted);
  else
    cmd += " -nokeys -in " + shellQuote(trusted);
  cmd += names;
  bool made = run(cmd);
  unlink(trusted.c_str());
  return made;
}

bool TestPki::writeStash(const std::string &path, const std::string &password, mode_t mode) {
  // Clears an earlier stash, because O_EXCL refuses an existing path.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0)
    return false;
  bool ok = write(fd, password.data(), password.size()) == static_cast<ssize_t>(password.size());
  // fchmod sets the exact mode, which open() would have cut by the umask. It stands before ok so
  // that it runs even after a short write.
  ok = fchmod(fd, mode) == 0 && ok;
  return close(fd) == 0 && ok;
}

} // namespace wevtest
