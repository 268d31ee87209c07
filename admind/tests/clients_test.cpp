// The engine as a program of its own (adm_test_server) against the front
// end's hostile client and against ordinary clients: ldap-utils and
// python3-ldap. Also its end: a shutdown request ends it with status 0,
// one the engine asks for itself (out of memory) with a non-zero status.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "admind/include/adm_engine.h"
#include "admind/tests/test_handlers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"
#include "tests/support/raw_client.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/shell_quote.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

// A read deadline of a test client, in milliseconds, scaled for the build.
int limitMs(int ms) { return static_cast<int>(wevtest::scaled(std::chrono::milliseconds(ms)).count()); }

class Server {
 public:
  // With errFile, the server's standard error goes there.
  explicit Server(std::vector<std::string> args = {}, const std::string &errFile = "") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (!errFile.empty()) {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      // Under AddressSanitizer freed blocks wait in a quarantine (256 MB);
      // a small one keeps the hostile client's memory bound about the
      // engine.
      std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
      asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=4";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char *> argv = {const_cast<char *>(WEV_ADM_SERVER)};
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(WEV_ADM_SERVER, argv.data());
      _exit(127);
    }
    close(out[1]);
    // "port N", then "ssl N" when it has an SSL port.
    FILE *f = fdopen(out[0], "r");
    char line[64];
    if (f && fgets(line, sizeof line, f) && sscanf(line, "port %d", &port_) != 1) port_ = 0;
    if (f && !args.empty() && fgets(line, sizeof line, f) && sscanf(line, "ssl %d", &sslPort_) != 1) sslPort_ = 0;
    if (f) fclose(f);
  }
  ~Server() { stop(); }
  // The server's exit status after SIGTERM (-1 when it did not end; one
  // that does not end within limit, scaled, is killed).
  int stop(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    if (!wevtest::waitFor([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, limit)) {
      std::printf("adm_test_server did not end after SIGTERM\n");
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      pid_ = -1;
      return status_ = -1;
    }
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (WIFSIGNALED(st)) std::printf("adm_test_server ended by signal %d\n", WTERMSIG(st));
    return status_;
  }
  int port() const { return port_; }
  int sslPort() const { return sslPort_; }
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int sslPort_ = 0;
  int status_ = -1;
};

std::string run(const std::string &cmd) {
  std::string out;
  wevtest::runCommand(cmd + " 2>&1", &out);
  return out;
}

TEST(AdmClients, TheHostileClientDoesNotStopTheEngine) {
  const std::string python = wevtest::pythonWith("ldap");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  Server server;
  ASSERT_GT(server.port(), 0);
  std::string out;
  const std::string cmd = python + " " + WEV_FE_HOSTILE + " 127.0.0.1 " + std::to_string(server.port()) + " " +
                          std::to_string(server.pid()) + " 1048576 10000 2>&1";
  int rc = wevtest::runCommand(cmd, &out);
  std::printf("%s", out.c_str());
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ok"), std::string::npos);
  EXPECT_EQ(server.stop(), 0);
}

TEST(AdmClients, LdapUtilsAndPythonLdapAreServed) {
  Server server;
  ASSERT_GT(server.port(), 0);
  const std::string url = "ldap://127.0.0.1:" + std::to_string(server.port());
  std::string out = run("ldapsearch -x -LLL -H " + url + " -b 'cn=probe,o=x' -s base '(objectClass=*)'");
  EXPECT_NE(out.find("dn: cn=probe,o=x"), std::string::npos) << out;
  EXPECT_NE(out.find("cn: probe"), std::string::npos) << out;
  out = run("ldapwhoami -x -H " + url + " -D cn=admin,dc=example,dc=com -w secret");
  EXPECT_NE(out.find("dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
  out = run("ldapwhoami -x -H " + url + " -D cn=admin,dc=example,dc=com -w wrong");
  EXPECT_NE(out.find("Invalid credentials (49)"), std::string::npos) << out;
  out = run("ldapsearch -x -P 2 -LLL -H " + url + " -b 'cn=v2,o=x' -s base");
  EXPECT_NE(out.find("dn: cn=v2,o=x"), std::string::npos) << out;

  const std::string python = wevtest::pythonWith("ldap");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  char script[] = "/tmp/adm_pyXXXXXX";
  int fd = mkstemp(script);
  ASSERT_GE(fd, 0);
  const std::string py =
      "import ldap, ldap.extop, sys\n"
      "l = ldap.initialize(sys.argv[1])\n"
      "l.simple_bind_s('cn=admin,dc=example,dc=com', 'secret')\n"
      "r = l.search_s('dc=example,dc=com', ldap.SCOPE_SUBTREE, '(objectClass=*)')\n"
      "print('entries', len(r), len(r[0][1]['description'][0]))\n"
      "print('whoami', l.whoami_s())\n"
      "n, v = l.extop_s(ldap.extop.ExtendedRequest('1.2.3.4', b'hello'))\n"
      "print('extended', n, v)\n"
      "l2 = ldap.initialize(sys.argv[1])\n"
      "l2.simple_bind_s('', '')\n"
      "try:\n"
      "  l2.delete_s('cn=x,o=y')\n"
      "except ldap.UNWILLING_TO_PERFORM as e:\n"
      "  print('delete unwilling')\n"
      "l2.unbind_s()\n"
      "l.unbind_s()\n";
  ASSERT_EQ(write(fd, py.data(), py.size()), static_cast<ssize_t>(py.size()));
  close(fd);
  out = run(python + " " + script + " " + url);
  unlink(script);
  EXPECT_NE(out.find("entries 300 1000"), std::string::npos) << out;
  EXPECT_NE(out.find("whoami dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
  EXPECT_NE(out.find("extended 1.2.3.4 b'hello'"), std::string::npos) << out;
  // The test server lets the operations the daemon does not serve
  // through; the refusal itself is in the engine test.
  EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
}

// An SSL port over the SSL kit: ldap-utils verify the server, an
// untrusted CA fails, and clients that open an SSL connection and say
// nothing, more of them than workers, hold nobody up.
TEST(AdmClients, TheSslPortOverTheKit) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  const std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  std::ofstream(pki.dir() + "/kdbpw") << "kdbpw\n";
  Server server({"--keydb", kdb, "--keydb-pw-file", pki.dir() + "/kdbpw", "--label", "server", "--sslkit",
                 WEV_SSLKIT_PATH});
  ASSERT_GT(server.sslPort(), 0);
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(rawldap::connect_from(server.sslPort()));
  const std::string ldaps = "ldaps://127.0.0.1:" + std::to_string(server.sslPort());
  const std::string trust = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.caCert()) + " ";
  const std::string untrusted = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.otherCaCert()) + " ";
  std::string out = run(trust + "ldapwhoami -x -H " + ldaps + " -D cn=admin,dc=example,dc=com -w secret");
  EXPECT_NE(out.find("dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
  out = run(trust + "ldapsearch -x -LLL -H " + ldaps + " -b dc=example,dc=com -s sub '(objectClass=*)' dn");
  EXPECT_NE(out.find("dn: cn=u299,ou=people,dc=example,dc=com"), std::string::npos) << out;
  out = run(untrusted + "ldapwhoami -x -H " + ldaps);
  EXPECT_EQ(out.find("dn:"), std::string::npos) << out;
  EXPECT_NE(out.find("Can't contact LDAP server"), std::string::npos) << out;
  // The plain port is served in the clear beside it.
  EXPECT_EQ(rawldap::ask(server.port(), rawldap::search_request(1, "cn=plain", 0), 2, limitMs(10000)).size(), 2u);
  for (int fd : silent) close(fd);
  EXPECT_EQ(server.stop(), 0);
}

// In an engine's child process: one plain port on loopback (any free
// one), and a grace for the threads' end that holds on a busy machine; the
// child ends with failStatus when the port cannot be had.
_portList *childPortList(int failStatus) {
  SocketConfig cfg = {};
  cfg.port = 0;
  cfg.securePort = -1;
  cfg.securityMode = SOCKET_SECURITY_NONE;
  _portList *list = nullptr;
  if (srv_make_port_list(&list, &cfg, "127.0.0.1", nullptr) != 0) _exit(failStatus);
  g_adm_shutdown_grace_ms = limitMs(5000);
  return list;
}

// The engine in a child process: a requested shutdown ends Daemon with 0,
// one the engine asked for itself with 1; both after the threads left.
int engineStatus(bool fatal) {
  pid_t pid = fork();
  if (pid == 0) {
    _portList *list = childPortList(20);
    __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
    const int port = list[0].port;
    std::thread([fatal, port] {
      // One request served, then the end.
      auto a = rawldap::ask(port, rawldap::search_request(1, "cn=x", 0), 1, limitMs(10000));
      if (a.empty()) _exit(21);
      if (fatal)
        adm_fatal_shutdown("test: out of memory");
      else
        set_shutdown(15);
    }).detach();
    _exit(Daemon(list));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(AdmShutdown, RequestedAndFatalEnds) {
  EXPECT_EQ(engineStatus(false), 0);
  EXPECT_EQ(engineStatus(true), 1);
}

// What the server wrote to its standard error in path (a sanitizer's
// report goes there).
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool clean(const std::string &err) {
  return err.find("Sanitizer") == std::string::npos && err.find("runtime error") == std::string::npos;
}

// The threads of this process.
int threadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A stop requested before the engine starts: Daemon still waits for the
// threads it started, so that the caller may free the port list as soon
// as it returns (under AddressSanitizer an accept thread that began after
// the free was reported reading the list).
TEST(AdmShutdown, StoppedBeforeTheThreadsBegin) {
  char dir[] = "/tmp/adm_stopXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string err = std::string(dir) + "/err";
  for (int i = 0; i < 5 && !HasFailure(); ++i) {
    SCOPED_TRACE(i);
    pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(20);
      _portList *list = childPortList(21);
      __atomic_store_n(&g_server_state, 2, __ATOMIC_RELEASE);
      // A sanitizer's own threads come with the first thread started: a
      // thread of the test's, first, puts them in the count before.
      std::thread([] {}).join();
      const int before = threadCount();
      const int rc = Daemon(list);
      const int left = adm_threads_left();
      srv_free_port_list(list);
      // A thread still running reads what was freed: it is given the time
      // to end (and the sanitizer to report).
      wevtest::waitFor([&] { return threadCount() <= before; });
      _exit(rc != 0 ? 22 : left != 0 ? 23 : 0);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const std::string text = slurp(err);
    EXPECT_TRUE(clean(text)) << text;
  }
  unlink(err.c_str());
  rmdir(dir);
}

// A stop while clients are mid-request: workers writing to clients that do
// not read, others answering a stream of small searches, and, in the held
// case, requests that outlast the grace period (the test server never
// lets a held search go), whose threads the process ends under without
// freeing anything they read. Every case ends with status 0.
TEST(AdmShutdown, StoppedWhileClientsAreMidRequest) {
  char dir[] = "/tmp/adm_stopXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string err = std::string(dir) + "/err";
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "busy");
    Server server({}, err);
    ASSERT_GT(server.port(), 0);
    std::vector<int> fds;
    // A subtree search answers a few hundred kilobytes, more than the small
    // receive buffer takes: the worker waits in its write.
    for (int i = 0; i < 3; ++i) {
      const int fd = rawldap::connect_from(server.port(), nullptr, 4096);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(rawldap::send_all(fd, rawldap::search_request(1, admtest::kBase, 2)));
      fds.push_back(fd);
    }
    if (held)
      for (int i = 0; i < 2; ++i) {
        const int fd = rawldap::connect_from(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawldap::send_all(fd, rawldap::search_request(1, admtest::kHeldBase, 0)));
        fds.push_back(fd);
      }
    // The writers have begun to answer.
    for (size_t i = 0; i < 3; ++i) {
      struct pollfd p = {fds[i], POLLIN, 0};
      EXPECT_TRUE(wevtest::waitFor([&] { return poll(&p, 1, 0) == 1; }, std::chrono::seconds(10)));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i)
      askers.emplace_back([&] {
        while (!done) {
          const int fd = rawldap::connect_from(server.port());
          if (fd < 0) return;  // the server has stopped listening
          for (int m = 1; m <= 20 && !done; ++m)
            if (!rawldap::send_all(fd, rawldap::search_request(m, "cn=x", 0)) ||
                rawldap::read_answers(fd, 2, limitMs(10000)).size() < 2)
              break;
          close(fd);
        }
      });
    // A round trip on a connection of its own: the requests sent before it
    // have reached their workers, or soon will.
    EXPECT_EQ(rawldap::ask(server.port(), rawldap::search_request(1, "cn=probe", 0), 2, limitMs(10000)).size(), 2u);
    // Well within the held searches' own end (two minutes), so that a
    // stop that waits for them is seen.
    EXPECT_EQ(server.stop(std::chrono::seconds(30)), 0);
    done = true;
    for (auto &t : askers) t.join();
    for (int fd : fds) close(fd);
    const std::string text = slurp(err);
    EXPECT_TRUE(clean(text)) << text;
  }
  unlink(err.c_str());
  rmdir(dir);
}

}  // namespace
