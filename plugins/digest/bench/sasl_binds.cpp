// sasl_binds - DIGEST-MD5 and CRAM-MD5 binds per second against LDAP
// servers over loopback, each client connection one thread binding again
// and again on its connection, as users uid=saslN,BASE with the clear
// password pwN (added first with simple binds).
//
//   sasl_binds --server 'NAME|URL|BIND-DN|PASSWORD|BASE' ... [--ours K] [--mdb]
//              [--connections 1,8] [--seconds S] [--rounds R] [--entries M]
//              [--no-cleanup]
//
// With --mdb it also starts a slapd with back_mdb whose SASL password
// lookup reads the entries' userPassword, an authz-regexp mapping the SASL
// names to them (its realm and host the machine's name). The phases of the
// servers interleave: each mechanism and connection count runs R rounds,
// every server once per round, so that all see the same load of the
// machine. The client side of both mechanisms is computed here, with the
// digest functions the server uses, not by a SASL library: what is
// measured is the servers' work. The ratio of each of the first K servers
// (--ours, 1 by default) to each other one is reported. ldap-utils adds
// the entries (and deletes them unless --no-cleanup).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/include/digest.h"
#include "tests/support/raw_client.h"
#include "plugins/digest/digest_codec.h"
#include "client/sasl/digestmd5_cmn.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

struct Target {
  std::string name, host, bindDn, password, base;
  int port = 0;
};

struct Options {
  std::vector<int> connections = {1, 8};
  double seconds = 2.0;
  int rounds = 3;
  int entries = 200;
  bool cleanUp = true;
};

std::string hostName() {
  char n[256] = {};
  gethostname(n, sizeof n - 1);
  return n;
}

// One connection, one bind request at a time: the response's code and
// SASL credentials.
struct Conn {
  int fd = -1;
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  bool open(const Target& t) {
    fd = rawldap::connect_from(t.port);
    int one = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd >= 0;
  }
  // -1 when the connection failed.
  int bind(const std::string& request, std::string* creds) {
    if (!rawldap::send_all(fd, request)) return -1;
    std::vector<rawldap::Answer> a = rawldap::read_answers(fd, 1, 30000);
    if (a.size() != 1 || a[0].op != 0x61) return -1;
    *creds = a[0].saslCreds;
    return a[0].rc;
  }
};

std::string saslBind(int msgid, const std::string& dn, const std::string& mech, const std::string* creds) {
  return rawldap::sasl_bind_request(msgid, dn, mech, creds);
}

std::string userDn(const Target& t, int i) { return "uid=sasl" + std::to_string(i) + "," + t.base; }

// CRAM-MD5 as stock SASL clients send it: no bind DN, the user named by
// the response alone.
const char kCramByName[] = "CRAM-MD5/name";

// 0 when one exchange of mech binds user i; the LDAP code otherwise.
int saslExchange(Conn& c, const Target& t, const std::string& phaseMech, int i, std::mt19937& rng) {
  const bool byName = phaseMech == kCramByName;
  const std::string mech = byName ? "CRAM-MD5" : phaseMech;
  const std::string user = "sasl" + std::to_string(i), pw = "pw" + std::to_string(i), dn = byName ? "" : userDn(t, i);
  std::string chal;
  int rc = c.bind(saslBind(1, dn, mech, nullptr), &chal);
  if (rc != 14) return rc;
  if (mech == "CRAM-MD5") {
    unsigned char d[16];
    char hex[33];
    hmac_md5(chal.data(), static_cast<int>(chal.size()), pw.data(), static_cast<int>(pw.size()), d);
    std::string resp = user + " " + pt(hex, d);
    std::string none;
    return c.bind(saslBind(2, dn, mech, &resp), &none);
  }
  struct berval cb = {static_cast<ber_len_t>(chal.size()), chal.data()};
  DigestResponse* ch = nullptr;
  if (parseChallenge(&cb, &ch) != 0) return 2;
  const std::string realm = ch->realm ? ch->realm : hostName(), nonce = ch->nonce;
  FreeDigestResponse(ch);
  char cnonce[17];
  snprintf(cnonce, sizeof cnonce, "%08x%08x", static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
  const std::string uri = "ldap/" + hostName();
  struct berval pv = {static_cast<ber_len_t>(pw.size()), const_cast<char*>(pw.data())};
  char response[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN], rspauth[DIGEST_HEX_LEN];
  calc_digest_response_value(user.c_str(), realm.c_str(), &pv, nonce.c_str(), cnonce, nullptr, "00000001", "auth",
                             uri.c_str(), response, ha1);
  calc_digest_rspauth_value(ha1, uri.c_str(), nonce.c_str(), cnonce, rspauth);
  std::string resp = "username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",cnonce=\"" + cnonce +
                     "\",nc=00000001,qop=auth,digest-uri=\"" + uri + "\",response=" + response + ",charset=utf-8";
  std::string proof;
  rc = c.bind(saslBind(2, dn, mech, &resp), &proof);
  if ((rc != 0 && rc != 14) || proof != std::string("rspauth=") + rspauth) return rc == 0 || rc == 14 ? 49 : rc;
  if (rc == 0) return 0;  // the server finished with its proof
  std::string empty, none;
  return c.bind(saslBind(3, dn, mech, &empty), &none);
}

// Binds per second of mech on n connections for the given time; -1 when a
// bind failed.
double phase(const Target& t, const Options& o, const std::string& mech, int n) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false}, failed{false};
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int w = 0; w < n; ++w)
    threads.emplace_back([&, w] {
      Conn c;
      std::mt19937 rng(static_cast<unsigned>(w * 7919 + 17));
      if (!c.open(t)) {
        failed = true;
        return;
      }
      while (!stop && !failed) {
        int i = static_cast<int>(rng() % static_cast<unsigned>(o.entries));
        int rc = saslExchange(c, t, mech, i, rng);
        if (rc != 0) {
          fprintf(stderr, "sasl_binds: %s: %s bind of sasl%d: %d\n", t.name.c_str(), mech.c_str(), i, rc);
          failed = true;
          break;
        }
        ++done;
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : static_cast<double>(done) / secs;
}

int ldapTool(const Target& t, const std::string& tool, const std::string& input) {
  std::string file = "/tmp/sasl_binds." + std::to_string(getpid()) + ".ldif";
  std::ofstream(file) << input;
  std::string out;
  int rc = wevtest::runCommand(tool + " -x -c -H ldap://" + t.host + ":" + std::to_string(t.port) + " -D '" +
                                   t.bindDn + "' -w '" + t.password + "' -f " + file + " >/dev/null 2>&1",
                               &out);
  unlink(file.c_str());
  return rc;
}

bool addUsers(const Target& t, const Options& o) {
  std::string ldif;
  for (int i = 0; i < o.entries; ++i) {
    std::string n = std::to_string(i);
    ldif += "dn: " + userDn(t, i) + "\nobjectclass: inetOrgPerson\nuid: sasl" + n + "\ncn: Sasl " + n +
            "\nsn: Sasl\nuserPassword: pw" + n + "\n\n";
  }
  int rc = ldapTool(t, "ldapadd", ldif);
  return rc == 0 || rc == 68;
}

void deleteUsers(const Target& t, const Options& o) {
  std::string ldif;
  for (int i = 0; i < o.entries; ++i) ldif += "dn: " + userDn(t, i) + "\nchangetype: delete\n\n";
  ldapTool(t, "ldapmodify", ldif);
}

bool parseServer(const std::string& v, Target* t) {
  std::vector<std::string> f;
  std::stringstream in(v);
  for (std::string p; std::getline(in, p, '|');) f.push_back(p);
  if (f.size() != 5 || f[1].rfind("ldap://", 0) != 0) return false;
  std::string hp = f[1].substr(7);
  if (!hp.empty() && hp.back() == '/') hp.pop_back();
  t->name = f[0];
  t->host = hp.substr(0, hp.find(':'));
  t->port = atoi(hp.substr(hp.find(':') + 1).c_str());
  t->bindDn = f[2];
  t->password = f[3];
  t->base = f[4];
  return t->port > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<Target> servers;
  bool mdb = false;
  size_t ours = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mdb") mdb = true;
    else if (a == "--no-cleanup") o.cleanUp = false;
    else if (i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--server") {
        Target t;
        if (!parseServer(v, &t)) {
          fprintf(stderr, "sasl_binds: --server wants 'NAME|URL|BIND-DN|PASSWORD|BASE', not %s\n", v.c_str());
          return 2;
        }
        servers.push_back(t);
      } else if (a == "--ours") ours = static_cast<size_t>(atoi(v.c_str()));
      else if (a == "--seconds") o.seconds = atof(v.c_str());
      else if (a == "--rounds") o.rounds = atoi(v.c_str());
      else if (a == "--entries") o.entries = atoi(v.c_str());
      else if (a == "--connections") {
        o.connections.clear();
        std::stringstream in(v);
        for (std::string c; std::getline(in, c, ',');) o.connections.push_back(atoi(c.c_str()));
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<wevtest::SlapdPeer> peer;
  if (mdb) {
    wevtest::SlapdPeer::Options so;
    const std::string host = hostName();
    so.extraDatabaseConfig = "index objectClass,uid eq\n";
    // The SASL names uid=U[,cn=REALM],cn=MECH,cn=auth are the entries
    // uid=U under the people; the password lookup is slapd's own.
    so.extraGlobalConfig = "sasl-host " + host + "\nsasl-realm " + host +
                           "\nauthz-regexp \"^uid=([^,]*),(cn=[^,]*,)?cn=[^,]*,cn=auth$\" "
                           "\"uid=$1,ou=people,dc=example,dc=com\"\n";
    peer = std::make_unique<wevtest::SlapdPeer>(so);
    if (!peer->ok()) {
      fprintf(stderr, "sasl_binds: slapd did not start: %s\n", peer->error().c_str());
      return 1;
    }
    if (peer->ldapAdd("dn: ou=people,dc=example,dc=com\nobjectclass: organizationalUnit\nou: people\n") != 0) return 1;
    servers.push_back({"back_mdb", "127.0.0.1", so.rootDn, so.rootPw, "ou=people,dc=example,dc=com", peer->port()});
  }
  if (servers.empty()) {
    fprintf(stderr, "sasl_binds: no server (--server, --mdb)\n");
    return 2;
  }
  for (const Target& t : servers)
    if (!addUsers(t, o)) {
      fprintf(stderr, "sasl_binds: the users could not be added to %s\n", t.name.c_str());
      return 1;
    }
  printf("sasl_binds: %d entries, %d rounds of %.1f s per server and phase\n", o.entries, o.rounds, o.seconds);
  const char* mechs[] = {"DIGEST-MD5", "CRAM-MD5", kCramByName};
  // rate[mech][connections][server]
  std::map<std::string, std::map<int, std::vector<double>>> rate;
  int rc = 0;
  for (const char* mech : mechs)
    for (int n : o.connections) {
      std::vector<double>& r = rate[mech][n];
      r.assign(servers.size(), 0);
      for (int round = 0; round < o.rounds && rc == 0; ++round)
        for (size_t s = 0; s < servers.size(); ++s) {
          fprintf(stderr, "sasl_binds: %s: %s, %d connections, round %d\n", servers[s].name.c_str(), mech, n, round + 1);
          double v = phase(servers[s], o, mech, n);
          if (v < 0) rc = 1;
          r[s] += v / o.rounds;
        }
    }
  if (rc == 0) {
    printf("%-14s %-14s %5s %12s\n", "server", "mechanism", "conns", "binds/s");
    for (const char* mech : mechs)
      for (int n : o.connections)
        for (size_t s = 0; s < servers.size(); ++s)
          printf("%-14s %-14s %5d %12.1f\n", servers[s].name.c_str(), mech, n, rate[mech][n][s]);
    for (size_t a = 0; a < ours && a < servers.size(); ++a)
      for (size_t b = ours; b < servers.size(); ++b)
        for (const char* mech : mechs)
          for (int n : o.connections)
            printf("ratio %s / %s, %s, %d connections: %.2f\n", servers[a].name.c_str(), servers[b].name.c_str(),
                   mech, n, rate[mech][n][a] / rate[mech][n][b]);
  }
  if (o.cleanUp)
    for (const Target& t : servers) deleteUsers(t, o);
  return rc;
}
