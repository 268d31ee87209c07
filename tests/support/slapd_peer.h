// slapd_peer.h - a private slapd on loopback for tests that need a real LDAP
// server.
//
// A SlapdPeer writes a temporary slapd.conf (back_mdb or back_ldif, the schema files it is
// asked for, one database under the suffix), starts Debian's slapd on a free
// loopback port (and on an ldapi:// socket in its own directory), adds the
// suffix entry, and stops the server and removes its directory when it goes
// out of scope. It never touches the machine's own slapd service.
//
//   wevtest::SlapdPeer peer;                  // dc=example,dc=com
//   WEV_REQUIRE_SLAPD(peer);                  // tests/support/peer_skip.h
//   peer.ldapAdd("dn: cn=a,dc=example,dc=com\n...");
//   connect to peer.host(), peer.port()
#ifndef WEV_TESTS_SUPPORT_SLAPD_PEER_H
#define WEV_TESTS_SUPPORT_SLAPD_PEER_H

#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace wevtest {

class SlapdPeer {
public:
  struct Options {
    // The database type: "mdb", or "ldif" (Debian's slapd has it built in).
    std::string backend = "mdb";
    std::string suffix = "dc=example,dc=com";
    std::string rootDn = "cn=admin,dc=example,dc=com";
    std::string rootPw = "secret";
    // Schema files of /etc/ldap/schema, by base name.
    std::vector<std::string> schemas = {"core", "cosine", "inetorgperson"};
    // Further modules to load (for example "sssvlv" with an overlay line
    // in extraDatabaseConfig).
    std::vector<std::string> modules;
    // Lines added to the global part and to the database part of slapd.conf.
    std::string extraGlobalConfig;
    std::string extraDatabaseConfig;
    // slapd's debug level ("-d"): its lines go to dir() + "/slapd.log";
    // "256" (stats) logs every operation with its message id.
    std::string debugLevel = "0";
    // Whether to create the suffix entry after start-up.
    bool addSuffixEntry = true;
    // TLS (PEM files, e.g. from TestPki): with a certificate file the
    // server also listens on ldaps:// on a second free port (ldapsPort())
    // and accepts StartTLS on the ldap:// port. tlsVerifyClient is the
    // TLSVerifyClient setting ("never", "demand", ...).
    std::string tlsCACertificateFile;
    std::string tlsCertificateFile;
    std::string tlsCertificateKeyFile;
    std::string tlsVerifyClient = "never";
  };

  SlapdPeer();
  explicit SlapdPeer(const Options &options);
  ~SlapdPeer();
  SlapdPeer(const SlapdPeer &) = delete;
  SlapdPeer &operator=(const SlapdPeer &) = delete;

  // Whether the server is running; error() says why not.
  bool ok() const { return running_; }
  const std::string &error() const { return error_; }

  const std::string &host() const { return host_; }
  int port() const { return port_; }
  std::string url() const;        // ldap://127.0.0.1:<port>/
  std::string ldapiUrl() const;   // ldapi://<escaped socket path>/
  int ldapsPort() const { return ldapsPort_; } // 0 without TLS
  std::string ldapsUrl() const;   // ldaps://127.0.0.1:<ldapsPort>/
  const std::string &ldapiPath() const { return ldapiPath_; }
  const std::string &dir() const { return dir_; }
  const Options &options() const { return options_; }

  // Runs ldapadd / ldapmodify / ldapsearch bound as the root DN; returns the
  // tool's exit status and puts its standard output (and error) in *out.
  int ldapAdd(const std::string &ldif, std::string *out = nullptr) const;
  int ldapModify(const std::string &ldif, std::string *out = nullptr) const;
  int ldapSearch(const std::string &args, std::string *out) const;
  // Runs ldapcompare bound as the root DN with args ("DN attr:value");
  // its exit status is the compare's result code (6 true, 5 false).
  int ldapCompare(const std::string &args, std::string *out = nullptr) const;

  // Stops the server cleanly (the destructor kills it and removes dir()).
  void stop();
  // Stops it cleanly and starts it again on the same database, the
  // database part of its configuration now extraDatabaseConfig (e.g. a
  // bulk load without syncs, then the server as it is used); it listens on
  // a new port. Whether it runs.
  bool restart(const std::string &extraDatabaseConfig);

  // Kills the server at once (SIGKILL), as a crash would; the database
  // and the ports stay for startAgain().
  void kill();
  // Starts the server again on the same database and the same ports.
  // Whether it runs.
  bool startAgain();

  // Whether slapd is installed at all.
  static bool available();

private:
  bool start();
  void halt(int signal);
  int runTool(const std::string &tool, const std::string &args,
              const std::string *input, std::string *out) const;

  Options options_;
  std::string dir_;
  std::string ldapiPath_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  int ldapsPort_ = 0;
  int pid_ = 0;
  bool running_ = false;
  bool samePorts_ = false; // start() keeps port_ and ldapsPort_
  std::string error_;
};

} // namespace wevtest

#endif
