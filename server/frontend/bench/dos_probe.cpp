// dos_probe: how long a new client waits while others try to hold the
// server up. A probe is a new connection that asks for the root DSE (a raw
// client in the clear; over ldaps, ldapsearch with the handshake); its
// latency, p50 and p99, is measured on an idle server and during each
// attack: TLS handshakes begun with a record header and never ended (2
// and 50), 16 clients that each pipeline 20 subtree searches (about 1.6 MB
// of answers each) and never read, and 5,000 idle connections from the
// probes' own address. The front end runs on the test back end with TLS,
// 4 workers and a write timeout of 600 s (so no deadline frees anything
// while the attacks run), as a child process.
//
//   dos_probe [--probes N]
//
// Exit status 1 when a probe is not served.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/frontend/tests/fe_server.h"
#include "tests/support/raw_client.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using namespace rawldap;

struct Run {
  std::vector<double> ms;
  int failed = 0;
};

// A new connection in the clear, the root DSE, the connection closed.
double probePlain(int port) {
  const double t0 = seconds_now();
  int fd = connect_from(port);
  if (fd < 0) return -1;
  send_all(fd, root_dse_search(1));
  auto a = read_answers(fd, 2, 60000);
  close(fd);
  if (a.empty() || a.back().op != 0x65) return -1;
  return (seconds_now() - t0) * 1000;
}

// A new ldaps connection (ldapsearch: the handshake, the root DSE).
double probeTls(int ldapsPort, const std::string& caCert) {
  const double t0 = seconds_now();
  std::string cmd = "LDAPTLS_CACERT=" + wevtest::shellQuote(caCert) +
                    " timeout 60 ldapsearch -x -H ldaps://127.0.0.1:" + std::to_string(ldapsPort) +
                    " -b '' -s base 1.1 >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return -1;
  return (seconds_now() - t0) * 1000;
}

template <class F>
Run probes(int n, F probe) {
  Run r;
  for (int i = 0; i < n; ++i) {
    double ms = probe();
    if (ms < 0)
      ++r.failed;
    else
      r.ms.push_back(ms);
  }
  return r;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

bool report(const char* attack, const char* probe, const Run& r) {
  printf("%-34s %-6s %9.2f %9.2f %5zu %4d\n", attack, probe, pct(r.ms, 0.5), pct(r.ms, 0.99), r.ms.size(),
         r.failed);
  fflush(stdout);
  return r.failed == 0;
}

void closeAll(std::vector<int>* fds) {
  for (int fd : *fds) close(fd);
  fds->clear();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 200;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--probes") == 0 && i + 1 < argc) n = atoi(argv[++i]);
  const int nTls = std::max(10, n / 4);
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? 65536 : lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  wevtest::TestPki pki;
  if (!pki.ok()) {
    fprintf(stderr, "dos_probe: %s\n", pki.error().c_str());
    return 2;
  }
  const std::string kdb = pki.dir() + "/server.p12";
  if (!pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()}, {"Test CA", pki.caCert(), ""}}))
    return 2;
  std::ofstream(pki.dir() + "/kdbpw") << "kdbpw\n";
  fetest::FeServer fe({"--keydb", kdb, "--keydb-pw-file", pki.dir() + "/kdbpw", "--label", "server", "--ldaps", "1",
                       "--sslkit", WEV_SSLKIT_PATH, "--workers", "4", "--write-timeout", "600"});
  if (!fe.ok()) {
    fprintf(stderr, "dos_probe: the front end did not start\n");
    return 2;
  }
  // 200 entries of about 8 KB: a subtree search answers some 1.6 MB.
  {
    std::string ldif = "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: E\n\n";
    const std::string filler(1000, 'x');
    for (int i = 0; i < 200; ++i) {
      ldif += "dn: uid=p" + std::to_string(i) + ",dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: p" +
              std::to_string(i) + "\ncn: P\nsn: P\n";
      for (int d = 0; d < 8; ++d) ldif += "description: " + std::to_string(d) + filler + "\n";
      ldif += "\n";
    }
    std::string file = fe.dir() + "/big.ldif", out;
    std::ofstream(file) << ldif;
    if (fetest::ldapTool("ldapadd", fe.url(), "-f " + wevtest::shellQuote(file), &out) != 0) {
      fprintf(stderr, "dos_probe: loading failed: %s\n", out.c_str());
      return 2;
    }
  }
  const int port = fe.port(), ldaps = fe.ldapsPort();
  const std::string ca = pki.caCert();
  auto plain = [&] { return probePlain(port); };
  auto tls = [&] { return probeTls(ldaps, ca); };
  bool ok = true;
  printf("%-34s %-6s %9s %9s %5s %4s\n", "attack", "probe", "p50 ms", "p99 ms", "n", "lost");
  ok = report("none (idle server)", "ldap", probes(n, plain)) && ok;
  ok = report("none (idle server)", "ldaps", probes(nTls, tls)) && ok;

  std::vector<int> attackers;
  for (int count : {2, 50}) {
    while (static_cast<int>(attackers.size()) < count) {
      int fd = connect_from(ldaps);
      send_all(fd, std::string("\x16\x03\x01\x02\x00\x01", 6));
      attackers.push_back(fd);
    }
    wevtest::waitAccepted(ldaps, 30000);
    std::string name = std::to_string(count) + " stalled TLS handshakes";
    ok = report(name.c_str(), "ldaps", probes(nTls, tls)) && ok;
    ok = report(name.c_str(), "ldap", probes(n, plain)) && ok;
  }
  closeAll(&attackers);

  std::string pipelined;
  for (int i = 0; i < 20; ++i) pipelined += search_request(2 + i, "dc=example,dc=com", 2);
  for (int i = 0; i < 16; ++i) {
    int fd = connect_from(port, nullptr, 4096);
    send_all(fd, pipelined);
    attackers.push_back(fd);
  }
  wevtest::waitAccepted(port, 30000);
  ok = report("16 clients that never read", "ldap", probes(n, plain)) && ok;
  ok = report("16 clients that never read", "ldaps", probes(nTls, tls)) && ok;
  closeAll(&attackers);

  for (int i = 0; i < 5000; ++i) {
    int fd = connect_from(port);
    if (fd >= 0) attackers.push_back(fd);
  }
  wevtest::waitAccepted(port, 60000);
  ok = report("5000 idle connections, one address", "ldap", probes(n, plain)) && ok;
  closeAll(&attackers);
  fe.stop();
  return ok ? 0 : 1;
}
