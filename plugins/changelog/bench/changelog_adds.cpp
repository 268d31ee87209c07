// changelog_adds - what keeping a change log costs an add: adds per second
// over loopback against our server with the change log and without it,
// and, in the same run, a slapd with back_mdb without and with the
// accesslog overlay (logging writes into a second back_mdb database).
// The four servers take their adds in interleaved rounds, so that all see
// the same load of the machine; the report gives each one's rate, each
// pair's on/off ratio, and ours relative to slapd's.
//
//   changelog_adds --server 'NAME|URL|BIND-DN|PASSWORD|BASE' (twice: ours
//                  with the change log, then ours without) [--rounds R]
//                  [--adds N] [--connections C]
//
// bench/changelog_adds.sh brings up our two instances (scripts/instance.py
// with and without --changelog) and runs this program.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/ldap_client.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

struct Target {
  std::string name, host, bindDn, password, base;
  int port = 0;
  double seconds = 0;
  long adds = 0;
  int next = 0;  // the next entry number
};

bool parseServer(const std::string& v, Target* t) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = v.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(v.substr(start, bar - start));
  parts.push_back(v.substr(start));
  if (parts.size() != 5 || parts[1].rfind("ldap://", 0) != 0) return false;
  std::string hp = parts[1].substr(7);
  if (!hp.empty() && hp.back() == '/') hp.pop_back();
  t->name = parts[0];
  t->host = hp.substr(0, hp.find(':'));
  t->port = atoi(hp.substr(hp.find(':') + 1).c_str());
  t->bindDn = parts[2];
  t->password = parts[3];
  t->base = parts[4];
  return t->port > 0;
}

LDAP* open_session(const Target& t) {
  LDAP* ld = ldap_init(t.host.c_str(), t.port);
  if (!ld) return nullptr;
  int v = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v);
  if (ldap_simple_bind_s(ld, t.bindDn.c_str(), t.password.c_str()) != LDAP_SUCCESS) {
    ldap_unbind(ld);
    return nullptr;
  }
  return ld;
}

int add(LDAP* ld, const Target& t, int i, const char* objectClass, const char* rdnType) {
  const std::string n = std::to_string(i), v = "clbench" + n, dn = std::string(rdnType) + "=" + v + "," + t.base;
  char* oc[] = {const_cast<char*>(objectClass), nullptr};
  char* rdn[] = {const_cast<char*>(v.c_str()), nullptr};
  char* sn[] = {const_cast<char*>("Bench"), nullptr};
  char* desc[] = {const_cast<char*>("an entry of the change-log benchmark"), nullptr};
  LDAPMod m[4] = {{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}, nullptr},
                  {LDAP_MOD_ADD, const_cast<char*>(rdnType), {rdn}, nullptr},
                  {LDAP_MOD_ADD, const_cast<char*>("sn"), {sn}, nullptr},
                  {LDAP_MOD_ADD, const_cast<char*>("description"), {desc}, nullptr}};
  LDAPMod* mods[] = {&m[0], &m[1], &m[2], &m[3], nullptr};
  return ldap_add_s(ld, dn.c_str(), mods);
}

// One round: n adds spread over c connections; false on an error.
bool round(Target& t, int n, int c) {
  std::vector<LDAP*> sessions;
  for (int i = 0; i < c; ++i) {
    LDAP* ld = open_session(t);
    if (!ld) {
      for (LDAP* s : sessions) ldap_unbind(s);
      return false;
    }
    sessions.push_back(ld);
  }
  std::atomic<int> next{t.next};
  std::atomic<bool> failed{false};
  const int end = t.next + n;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < c; ++w)
    threads.emplace_back([&, w] {
      for (int i; !failed && (i = next++) < end;)
        if (add(sessions[static_cast<size_t>(w)], t, i, "person", "cn") != LDAP_SUCCESS) failed = true;
    });
  for (auto& th : threads) th.join();
  t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.adds += n;
  t.next = end;
  for (LDAP* s : sessions) ldap_unbind(s);
  return !failed;
}

bool addBase(const Target& t) {
  LDAP* ld = open_session(t);
  if (!ld) return false;
  char* oc[] = {const_cast<char*>("dcObject"), const_cast<char*>("organization"), nullptr};
  char* dc[] = {const_cast<char*>("example"), nullptr};
  char* o[] = {const_cast<char*>("Example"), nullptr};
  LDAPMod m[3] = {{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}, nullptr},
                  {LDAP_MOD_ADD, const_cast<char*>("dc"), {dc}, nullptr},
                  {LDAP_MOD_ADD, const_cast<char*>("o"), {o}, nullptr}};
  LDAPMod* mods[] = {&m[0], &m[1], &m[2], nullptr};
  int rc = ldap_add_s(ld, "dc=example,dc=com", mods);
  ldap_unbind(ld);
  return rc == LDAP_SUCCESS || rc == 68;
}

double rate(const Target& t) { return t.seconds > 0 ? t.adds / t.seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<Target> ours;
  int rounds = 5, adds = 400, connections = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--server") {
      Target t;
      if (!parseServer(v, &t)) {
        fprintf(stderr, "changelog_adds: --server wants 'NAME|URL|BIND-DN|PASSWORD|BASE', not %s\n", v.c_str());
        return 2;
      }
      ours.push_back(t);
    } else if (a == "--rounds") {
      rounds = atoi(v.c_str());
    } else if (a == "--adds") {
      adds = atoi(v.c_str());
    } else if (a == "--connections") {
      connections = atoi(v.c_str());
    }
  }
  if (ours.size() != 2 || rounds < 1 || adds < 1 || connections < 1) {
    fprintf(stderr, "changelog_adds: give --server twice (change log on, then off)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // The peers: back_mdb alone, and back_mdb with accesslog writing every
  // update into a log database of its own.
  wevtest::SlapdPeer::Options plain;
  plain.extraGlobalConfig = "sizelimit unlimited\n";
  plain.extraDatabaseConfig = "maxsize 4294967296\n";
  const std::string logDir = wevtest::makeTempDir("clbench-accesslog");
  wevtest::SlapdPeer::Options logged = plain;
  logged.modules = {"accesslog"};
  logged.extraGlobalConfig += "database mdb\nmaxsize 4294967296\nsuffix cn=accesslog\nrootdn cn=admin,cn=accesslog\n"
                              "directory " + logDir + "\nindex reqStart eq\n";
  logged.extraDatabaseConfig += "overlay accesslog\nlogdb cn=accesslog\nlogops writes\n";
  wevtest::SlapdPeer mdb(plain), mdbLogged(logged);
  if (!mdb.ok() || !mdbLogged.ok()) {
    fprintf(stderr, "changelog_adds: slapd did not start: %s\n", (mdb.ok() ? mdbLogged : mdb).error().c_str());
    wevtest::removeTree(logDir);
    return 1;
  }
  std::vector<Target> all = ours;
  all.push_back({"slapd back_mdb + accesslog", "127.0.0.1", logged.rootDn, logged.rootPw, logged.suffix,
                 mdbLogged.port()});
  all.push_back({"slapd back_mdb", "127.0.0.1", plain.rootDn, plain.rootPw, plain.suffix, mdb.port()});
  int rc = 0;
  for (size_t s = 2; s < all.size(); ++s)
    if (!addBase(all[s])) rc = 1;
  printf("changelog_adds: %d rounds of %d adds on %d connections per server, interleaved\n", rounds, adds,
         connections);
  // Each round starts with the next server, so that none is always first.
  for (int r = 0; r < rounds && rc == 0; ++r)
    for (size_t k = 0; k < all.size() && rc == 0; ++k) {
      Target& t = all[(static_cast<size_t>(r) + k) % all.size()];
      if (!round(t, adds, connections)) {
        fprintf(stderr, "changelog_adds: an add failed on %s\n", t.name.c_str());
        rc = 1;
      }
    }
  wevtest::removeTree(logDir);
  if (rc) return rc;
  for (const Target& t : all) printf("%-30s %10.1f adds/s\n", t.name.c_str(), rate(t));
  const double oursRatio = rate(all[0]) / rate(all[1]);
  const double peerRatio = rate(all[2]) / rate(all[3]);
  printf("on/off: ours %.2f, slapd %.2f; ours relative to slapd's %.2f (target: ours at least 0.50, "
         "relative between 0.50 and 2)\n",
         oursRatio, peerRatio, peerRatio > 0 ? oursRatio / peerRatio : 0);
  return 0;
}
