// adminsvcd_fixture.h - adminsvcd as a program in a sandbox with an
// instance of its own, on top of one of the server program's fixtures (the
// test back end, or the relational store): the daemon's entries in the
// instance's configuration, its key stashes, runs, its pid and its end.
#ifndef WEV_ADMIND_TESTS_ADMINSVCD_FIXTURE_H
#define WEV_ADMIND_TESTS_ADMINSVCD_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/slapd_fixture.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/test_util.h"

namespace admtest {

using slapdtest::Attrs;
using slapdtest::kInstance;
using slapdtest::Variation;

inline const char kAdminDn[] = "cn=Admin, cn=Configuration";
inline const char kAuditDn[] = "cn=Admin Audit, cn=Log Management, cn=Configuration";
// The sample configuration's administrator: ldap-utils bind before they
// search, and only an administrator's bind succeeds.
inline const char kAdminBind[] = " -D cn=root -w secret ";

template <class Base>
class AdminsvcdFixture : public Base {
 protected:
  using Base::config;
  using Base::dir;
  using Base::extraEnv;
  using Base::home;
  using Base::launch;
  using Base::waitExit;
  using Base::writeConfig;

  // The sample configuration with the daemon's entries: its ports, its
  // audit entry (unless left out) and what the test adds.
  void writeAdmin(Variation v = {}, bool audit = true) {
    // The instance's key stashes, and the configuration's record of them.
    const std::string etc = home + "/etc";
    unlink((etc + "/orvslapdcfg.ksf").c_str());
    unlink((etc + "/orvslapddir.ksf").c_str());
    char *sync = nullptr;
    ASSERT_EQ(createKeyStashFiles((etc + "/orvslapdcfg.ksf").c_str(), (etc + "/orvslapddir.ksf").c_str(),
                                  "seed-for-the-admin-daemon", &sync),
              0);
    v.add.push_back({"cn=Configuration", {{"orv-slapdCryptoSync", {sync}}}});
    free(sync);
    extraEnv = {{"NLSPATH", WEV_TEST_NLSPATH}, {"LANG", "C.UTF-8"}};
    port = wevtest::freeLoopbackPort();
    securePort = wevtest::freeLoopbackPort();
    bool haveAdmin = false;
    for (auto &e : v.extra) haveAdmin = haveAdmin || e.first == kAdminDn;
    if (!haveAdmin && !omitAdmin)
      v.extra.insert(v.extra.begin(), {kAdminDn,
                                       {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                                        {"cn", {"Admin"}},
                                        {"orv-slapdPort", {std::to_string(port)}},
                                        {"orv-slapdSecurePort", {std::to_string(securePort)}}}});
    // Log options h: every message class is shown.
    v.extra.push_back({"cn=orvslapd, cn=Log Management, cn=Configuration",
                       {{"objectclass", {"top", "orv-slapdLogConfig"}},
                        {"cn", {"orvslapd"}},
                        {"orv-slapdLogOptions", {"high"}}}});
    if (audit)
      v.extra.push_back({kAuditDn,
                         {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                          {"cn", {"Admin Audit"}},
                          {"orv-audit", {"true"}},
                          {"orv-slapdLog", {auditPath()}}}});
    writeConfig(v);
    ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(kInstance) + ": " + dir + " 2>/dev/null || true"), 0);
  }
  std::string auditPath() const { return dir + "/adminaudit.log"; }
  std::string pidPath() const { return home + "/tmp/adminsvcd.pid"; }

  // Runs adminsvcd to its (parent's) end: its exit status; its standard
  // error is log("adm.err").
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-I", kInstance});
    pid_t pid = launch(args, "adm", WEV_ADMINSVCD);
    return waitExit(pid, 60);
  }
  int daemonPid() {
    std::ifstream in(pidPath());
    int p = 0;
    in >> p;
    return p;
  }
  static bool alive(int pid) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(st, all);
    const size_t r = all.rfind(')');
    return r != std::string::npos && all.size() > r + 2 && all[r + 2] != 'Z';
  }
  void stopDaemon() {
    const int p = daemonPid();
    if (p <= 0) return;
    kill(p, SIGTERM);
    wevtest::waitFor([&] { return !alive(p); });
  }
  std::string search(const std::string &opts, int *rc = nullptr) {
    std::string out;
    const int r = wevtest::runCommand("ldapsearch -LLL -x" + std::string(kAdminBind) + " -H ldap://127.0.0.1:" + std::to_string(port) + " " + opts +
                                          " 2>&1",
                                      &out);
    if (rc) *rc = r;
    return out;
  }
  static std::vector<std::string> attrNames(const std::string &ldif) {
    std::vector<std::string> names;
    std::istringstream in(ldif);
    for (std::string line; std::getline(in, line);) {
      const size_t c = line.find(':');
      if (c == std::string::npos || line.rfind("dn", 0) == 0) continue;
      const std::string n = line.substr(0, c);
      if (names.empty() || names.back() != n) names.push_back(n);
    }
    return names;
  }

  // The installation the daemon runs the instance's programs from
  // (WEV_LDAP_HOME): sbin/orvslapd, a link to server or, for a script, a
  // copy; bin/tracectl; and the instance's script runner.
  void installPrograms(const std::string &server, bool copy = false) {
    const char *root = getenv("WEV_LDAP_HOME");
    ASSERT_TRUE(root);
    const std::string r = root;
    ASSERT_EQ(wevtest::runCommand("chmod 755 " + r + " && mkdir -p " + r + "/sbin " + r + "/bin " + r + "/etc && rm -f " + r +
                                  "/sbin/orvslapd " + r + "/bin/tracectl && " + (copy ? "cp " : "ln -s ") + server +
                                  " " + r + "/sbin/orvslapd && chmod 755 " + r + "/sbin/orvslapd && ln -s " +
                                  WEV_TRACECTL + " " + r + "/bin/tracectl && cp " + WEV_SCRIPTRUNNER + " " + home +
                                  "/etc/scriptrunner && chmod 755 " + home + "/etc/scriptrunner"),
              0);
  }
  // Extended requests over python3-ldap (ext_ops.py), bound as the
  // administrator unless anonymous: its output; the texts of the response
  // values are in dir/<n>.out.
  std::string ext(const std::string &lines, bool anonymous = false) {
    std::ofstream(dir + "/ext.txt") << lines;
    std::string out;
    wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_ADM_EXT_OPS + " " + std::to_string(port) + " " + dir +
                            (anonymous ? " anon" : "") + " < " + dir + "/ext.txt 2>&1",
                        &out);
    return out;
  }

  wevtest::CryptoKitHome kit;
  // Stops the daemon a failed assertion left running.
  struct Stopper {
    AdminsvcdFixture *t;
    ~Stopper() { t->stopDaemon(); }
  };

  int port = 0, securePort = 0;
  bool omitAdmin = false;
};

}  // namespace admtest

#endif  // WEV_ADMIND_TESTS_ADMINSVCD_FIXTURE_H
