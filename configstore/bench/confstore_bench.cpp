// The configuration back end over the wire against slapd's back_ldif, in
// one run: orvslapd in configuration-only mode on an instance of a sandbox
// (the instance repository and the owner's account private), its
// configuration file holding N further entries, and a slapd with back_ldif
// holding the same N entries. Per file size: a modify (one description
// replaced) and a base search of a random entry, ours and slapd's in
// alternating rounds (bench/side_by_side.h): each one's time per operation
// and our speed relative to back_ldif.
//
// Run as root: build/bench/confstore_bench [--benchmark_filter=...].
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/side_by_side.h"
#include "client/include/ldap_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

// One name serves as the instance's name in the repository, the system account, the suffix of its
// home directory and the server's -I argument, so all four change together.
const char kInstance[] = "cfgbench";

// A file that cannot be opened yields an empty string and no error. startPair relies on this while
// it polls a log that the child may not have created yet.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The instance's configuration: the server's own entries (as a new
// instance has them) and size entries below ou=Bench.
void writeConfig(const std::string& path, const std::string& dir, int port, int size) {
  const std::string s = WEV_SCHEMA_DIR;
  std::ofstream c(path);
  // Each parent is written before its children, and a blank line ends each entry, so an edit must
  // keep both. The DN and password given here are the ones startPair binds with.
  c << "dn: cn=Configuration\nobjectclass: top\nobjectclass: orv-slapdTop\ncn: Configuration\n"
       "orv-slapdAdminDN: cn=root\norv-slapdAdminPW: secret\norv-slapdIpAddress: 127.0.0.1\n"
       "orv-slapdPort: "
    << port
    << "\norv-slapdServerBackend: rdbm\n\n"
       "dn: cn=Front End, cn=Configuration\nobjectclass: top\nobjectclass: orv-slapdFrontEnd\ncn: Front End\n\n"
       "dn: cn=Schemas, cn=Configuration\nobjectclass: top\nobjectclass: container\ncn: Schemas\n\n"
       "dn: cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\nobjectclass: container\n"
       "cn: ORV Directory\norv-slapdSchemaCheck: V3_lenient\n";
  // Each file becomes one more value of the same attribute in the entry still open from above; the
  // blank line after orv-slapdSchemaAdditions closes it.
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.ldapsyntaxes", "V3.matchingrules"})
    c << "orv-slapdIncludeSchema: " << s << "/" << f << "\n";
  c << "orv-slapdSchemaAdditions: " << s << "/V3.modifiedschema\n\n"
    << "dn: cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: container\ncn: LDCF Backends\n\n"
       "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: container\ncn: SchemaDB\norv-slapdSuffix: cn=schema\n\n"
       "dn: cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: container\ncn: Config Backends\n\n"
       "dn: cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: orv-slapdConfigBackend\ncn: ConfigDB\n"
       "orv-slapdPlugin: database libconfstore.so config_backend_init\norv-slapdSuffix: cn=configuration\n\n"
       "dn: cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: container\ncn: RDBM Backends\n\n"
       "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\nobjectclass: top\n"
       "objectclass: orv-slapdRdbmBackend\ncn: Directory\norv-slapdPlugin: database "
    << WEV_SLAPDTESTBE_PATH << " slapdtestbe_init\norv-slapdSuffix: o=Example\norv-slapdDbName: ldapdb\n\n"
    << "dn: cn=Log Management, cn=Configuration\nobjectclass: top\nobjectclass: container\ncn: Log Management\n\n"
       "dn: cn=Audit, cn=Log Management, cn=Configuration\nobjectclass: top\nobjectclass: orv-auditConfig\n"
       "cn: Audit\norv-audit: false\norv-slapdLog: "
    << dir << "/audit.log\n\n"
    << "dn: ou=Bench, cn=Configuration\nobjectclass: top\nobjectclass: organizationalUnit\nou: Bench\n\n";
  // The entries are numbered 0 to size - 1, the same range Target::dn draws from. A DN outside it
  // would make the benchmark abort.
  for (int i = 0; i < size; ++i)
    c << "dn: ou=e" << i << ", ou=Bench, cn=Configuration\nobjectclass: top\nobjectclass: organizationalUnit\nou: e"
      << i << "\ndescription: entry " << i << "\n\n";
}

// One server of the comparison: a bound session and the base of the
// entries.
struct Target {
  // Opened by startPair and closed by stopPair; Target itself has no destructor that would do it.
  LDAP* ld = nullptr;
  std::string base;
  // The seed is fixed, so runs can be repeated, and both targets walk through the same sequence of
  // entries as long as they make equally many calls.
  std::mt19937 rng{42};
  int size = 0;
  // Counts the modifies of this target, so each one writes a value it has not written before and
  // the server cannot treat the change as a repeat.
  long n = 0;

  // Both bounds are inclusive: size 100 gives e0 to e99. size must be set to at least 1 before the
  // first call, since the range would otherwise be invalid.
  std::string dn() { return "ou=e" + std::to_string(std::uniform_int_distribution<int>(0, size - 1)(rng)) + "," + base; }
  void modify() {
    std::string v = "value " + std::to_string(++n);
    // The API takes null-terminated arrays of non-const pointers. All of them point at locals,
    // which is fine because ldap_modify_s returns only after the operation is done.
    char* vals[] = {v.data(), nullptr};
    LDAPMod m{};
    m.mod_op = LDAP_MOD_REPLACE;
    m.mod_type = const_cast<char*>("description");
    m.mod_values = vals;
    LDAPMod* mods[] = {&m, nullptr};
    // A refused modify may return faster than a real one and would flatter the timing, so the run
    // stops here.
    if (ldap_modify_s(ld, dn().c_str(), mods) != LDAP_SUCCESS) std::abort();
  }
  void search() {
    LDAPMessage* res = nullptr;
    int rc = ldap_search_ext_s(ld, dn().c_str(), LDAP_SCOPE_BASE, "(objectclass=*)", nullptr, 0, nullptr, nullptr,
                               nullptr, 0, &res);
    // A base search on an existing entry returns exactly one entry. Zero would mean that the two
    // servers do not hold the same data.
    if (rc != LDAP_SUCCESS || ldap_count_entries(ld, res) != 1) std::abort();
    ldap_msgfree(res);
  }
};

// Returns a bound session that the caller must unbind, or null. The protocol version is set before
// the bind because the bind request carries it.
LDAP* session(int port, const char* dn, const char* pw) {
  LDAP* ld = ldap_init("127.0.0.1", port);
  int v = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v);
  if (!ld || ldap_simple_bind_s(ld, dn, pw) != LDAP_SUCCESS) return nullptr;
  return ld;
}

// Both servers for one file size, alive while their benchmarks run.
struct Pair {
  Target ours, theirs;
  pid_t server = -1;
  std::unique_ptr<wevtest::SlapdPeer> peer;
  std::string dir;
};

// The registered benchmarks keep raw pointers to the pairs. Holding each pair through unique_ptr
// keeps its address the same when the vector grows.
std::vector<std::unique_ptr<Pair>> g_pairs;

bool registerInstance(const std::string& dir) {
  std::string repo = "/opt/ORV/ldap/wevinstinfo";
  if (wevtest::runCommand("mkdir -p " + repo) != 0) return false;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server is started. The location names the parent directory; the instance's own
  // files lie in wevslapd-cfgbench below it.
  std::ofstream(repo + "/wevinstances.ldif", std::ios::app)
      << "dn: CN=WEV INSTANCES\ncn: WEV INSTANCES\nobjectclass: TOP\nobjectclass: CONTAINER\n\n"
      << "dn: cn=" << kInstance << ",CN=WEV INSTANCES\ncn: " << kInstance
      << "\nobjectclass: TOP\nobjectclass: wev-instance\nwev-instanceLocation: " << dir
      << "/\nwev-instanceVersion: 6.0\nwev-instanceDesc: benchmark instance\n\n";
  // startPair runs once per file size, so the account exists the second time. Asking id first
  // avoids the error useradd would then return.
  return wevtest::runCommand(std::string("id ") + kInstance + " >/dev/null 2>&1 || useradd -M -U " + kInstance) ==
         0;
}

std::unique_ptr<Pair> startPair(int size) {
  auto p = std::make_unique<Pair>();
  p->dir = wevtest::makeTempDir("confstore-bench");
  const std::string home = p->dir + "/wevslapd-" + kInstance;
  // The empty suffix comes first because it creates the home directory the other three lie in.
  for (const char* sub : {"", "/etc", "/logs", "/tmp"}) mkdir((home + sub).c_str(), 0770);
  const int port = wevtest::freeLoopbackPort();
  writeConfig(home + "/etc/orvslapd.conf", p->dir, port, size);
  // registerInstance appends, so without this the second size would add the same instance again
  // beside an entry that points to the first directory. On the first run there is no file, and the
  // failure does not matter.
  std::remove("/opt/ORV/ldap/wevinstinfo/wevinstances.ldif");
  if (!registerInstance(p->dir)) return nullptr;
  // This has to follow writeConfig, so that the configuration file changes owner too, and come
  // before the server starts. The colon after the name also sets the account's login group.
  if (wevtest::runCommand(std::string("chown -R ") + kInstance + ": " + p->dir) != 0) return nullptr;
  p->server = fork();
  // The child must not return into the benchmark. It leaves through _exit, which skips the
  // parent's exit handlers and buffered output: 120 if stderr cannot be redirected, 127 if the
  // program cannot be run.
  if (p->server == 0) {
    setenv("LD_LIBRARY_PATH", WEV_SLAPD_RUN_PATH, 1);
    setenv("SLAPD_NO_CRAM", "1", 1);
    setenv("SLAPD_NO_DIGEST", "1", 1);
    if (!freopen((p->dir + "/slapd.err").c_str(), "w", stderr)) _exit(120);
    execl(WEV_SLAPD_PLAIN_PROGRAM, WEV_SLAPD_PLAIN_PROGRAM, "-I", kInstance, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Polls the redirected stderr every 50 ms, up to 600 times, so for at least 30 seconds. A
  // timeout is not reported here: the bind below then fails and prints the log.
  for (int i = 0; i < 600 && readAll(p->dir + "/slapd.err").find("listening on ldap://") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p->ours.ld = session(port, "cn=root", "secret");
  p->ours.base = "ou=Bench, cn=Configuration";
  p->ours.size = size;
  if (!p->ours.ld) {
    fprintf(stderr, "orvslapd did not answer:\n%s\n", readAll(p->dir + "/slapd.err").c_str());
    return nullptr;
  }
  wevtest::SlapdPeer::Options o;
  o.backend = "ldif";
  o.suffix = "dc=example,dc=com";
  p->peer = std::make_unique<wevtest::SlapdPeer>(o);
  if (!p->peer->ok()) {
    fprintf(stderr, "slapd: %s\n", p->peer->error().c_str());
    return nullptr;
  }
  // These entries mirror the ones from writeConfig in number, names and descriptions; only the
  // suffix differs. A change to one side has to be made on the other for the comparison to stay
  // fair.
  std::string ldif = "dn: ou=Bench,dc=example,dc=com\nobjectclass: organizationalUnit\nou: Bench\n\n";
  for (int i = 0; i < size; ++i)
    ldif += "dn: ou=e" + std::to_string(i) + ",ou=Bench,dc=example,dc=com\nobjectclass: organizationalUnit\nou: e" +
            std::to_string(i) + "\ndescription: entry " + std::to_string(i) + "\n\n";
  if (p->peer->ldapAdd(ldif) != 0) return nullptr;
  p->theirs.ld = session(p->peer->port(), o.rootDn.c_str(), o.rootPw.c_str());
  p->theirs.base = "ou=Bench,dc=example,dc=com";
  p->theirs.size = size;
  if (!p->theirs.ld) return nullptr;
  return p;
}

// The sessions are closed while both servers still run. waitpid then makes sure the server has
// ended, and leaves no zombie, before its directory is removed.
void stopPair(Pair& p) {
  if (p.ours.ld) ldap_unbind(p.ours.ld);
  if (p.theirs.ld) ldap_unbind(p.theirs.ld);
  if (p.server > 0) {
    kill(p.server, SIGTERM);
    waitpid(p.server, nullptr, 0);
  }
  p.peer.reset();
  wevtest::removeTree(p.dir);
}

// p is borrowed from g_pairs and must outlive the run; main stops the pairs only afterwards.
void Modify(benchmark::State& state, Pair* p) {
  wevbench::sideBySide(state, [p] { p->ours.modify(); }, [p] { p->theirs.modify(); }, 4);
}

void BaseSearch(benchmark::State& state, Pair* p) {
  wevbench::sideBySide(state, [p] { p->ours.search(); }, [p] { p->theirs.search(); }, 16);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (geteuid() != 0 || !wevtest::Sandbox::available()) {
    fprintf(stderr, "confstore_bench: run as root (the server needs a sandbox)\n");
    return 1;
  }
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV"};
  std::string why;
  // Repository, account and servers are all set up inside this call, so they see the private /etc
  // and the empty /opt/ORV configured above.
  int rc = box.runStatus(
      [&] {
        // Both sizes are started before a benchmark runs, so four servers are up throughout, even
        // if a filter selects only one size.
        for (int size : {100, 2000}) {
          auto p = startPair(size);
          if (!p) std::exit(1);
          const std::string n = std::to_string(size);
          // The work is done in other processes, so this process's CPU time would miss most of it;
          // real time covers the whole round trip.
          benchmark::RegisterBenchmark(("Modify/entries:" + n).c_str(), Modify, p.get())->UseRealTime();
          benchmark::RegisterBenchmark(("BaseSearch/entries:" + n).c_str(), BaseSearch, p.get())->UseRealTime();
          // The benchmarks got their pointer before this move. It stays valid because only
          // ownership changes hands and the Pair itself does not move.
          g_pairs.push_back(std::move(p));
        }
        benchmark::RunSpecifiedBenchmarks();
        for (auto& p : g_pairs) stopPair(*p);
        benchmark::Shutdown();
      },
      &why);
  if (rc != 0) fprintf(stderr, "confstore_bench: %s\n", why.c_str());
  return rc;
}
