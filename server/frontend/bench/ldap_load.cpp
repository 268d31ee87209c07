// ldap_load - drives an LDAP server over loopback with N connections and
// reports operations per second for each kind: adds, simple binds,
// equality searches on an indexed attribute (uid, one entry back), base
// searches, subtree searches with 100 entries back, and modifies.
//
//   ldap_load [--connections N] [--search-connections 1,8,32] [--seconds S]
//             [--entries M]
//             [--url ldap://host:port --bind-dn DN --password PW --base DN]
//             [--server 'NAME|URL|BIND-DN|PASSWORD|BASE' ... [--ours K] [--mdb] [--mdb-audit]
//              [--ratio NAME/NAME ...]]
//             [--no-cleanup] [--modify-only]
//             [--interleaved [--rounds R] [--load-connections N] [--idle-rates FILE]]
//
// With --url it measures that server (the entries are added under --base,
// which must exist, and removed afterwards). With one or more --server it
// measures each of them in turn (and, with --mdb, a slapd with back_mdb it
// starts, uid indexed, with base ou=people,dc=example,dc=com) and reports
// the ratio of each of the first K (--ours, 1 by default) to each other
// one; --mdb-audit adds a slapd with back_mdb and its auditlog overlay,
// --ratio the ratio of two of the servers by name. --modify-only runs only
// the adds and the modifies. Without either, it starts the
// front end on the in-memory test back end and a slapd with back_mdb,
// runs the same load against both in this run and reports both with their
// ratio. The uid search runs once per count of --search-connections, every
// other phase with --connections. The entries are deleted at the end
// unless --no-cleanup says that the servers are thrown away. Every client connection is one thread
// with its own session of the client library.
//
// With --interleaved (and --server/--mdb) it loads the entries into all
// servers at once, then runs each phase (simple bind, uid search, base
// search of a random entry, one-level search with 100 entries back, modify,
// add) at each of the --search-connections counts (1,8,32 by default)
// against each server back to back, --rounds times (3), and prints one
// table of the medians with the ratio of each of the first K servers to
// each other one, the other's own rate beside it, and the load average.
// --idle-rates names back_mdb's rates at 32 connections on an idle machine
// (bench/mdb_idle_rates.txt): a run whose back_mdb fell below their share
// is marked not comparable.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/include/ldap_client.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

constexpr int kAlreadyExists = 68;

struct Target {
  std::string name, host, bindDn, password, base;
  int port = 0;
};

struct Options {
  int connections = 8;
  std::vector<int> searchConnections;  // empty: the uid search with `connections` only
  double seconds = 2.0;
  int entries = 1000;
  bool cleanUp = true;  // --no-cleanup: the entries stay
  bool modifyOnly = false;
};

// The entries whose sn is the same: a subtree search on sn brings back this
// many (the last group may be smaller).
constexpr int kGroup = 100;

std::string userDn(const Target& t, int i) { return "uid=load" + std::to_string(i) + "," + t.base; }

LDAP* open_session(const Target& t, const char* dn, const char* pw) {
  LDAP* ld = ldap_init(t.host.c_str(), t.port);
  if (!ld) return nullptr;
  int v = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v);
  if (ldap_simple_bind_s(ld, dn, pw) != LDAP_SUCCESS) {
    ldap_unbind(ld);
    return nullptr;
  }
  return ld;
}

// Runs op on every connection for the given time (or, with count, until
// count operations are done in all); operations per second, -1 on an error.
double run_phase(const Target& t, const Options& o, int count,
                 const std::function<int(LDAP*, int worker, long n)>& op) {
  std::atomic<long> done{0}, next{0};
  std::atomic<bool> failed{false}, stop{false};
  std::vector<LDAP*> sessions;
  for (int i = 0; i < o.connections; ++i) {
    LDAP* ld = open_session(t, t.bindDn.c_str(), t.password.c_str());
    if (!ld) return -1;
    sessions.push_back(ld);
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < o.connections; ++w)
    threads.emplace_back([&, w] {
      while (!stop && !failed) {
        long n = next++;
        if (count > 0 && n >= count) break;
        if (op(sessions[static_cast<size_t>(w)], w, n) != LDAP_SUCCESS) {
          failed = true;
          break;
        }
        ++done;
      }
    });
  if (count <= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
  }
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (LDAP* ld : sessions) ldap_unbind(ld);
  return failed ? -1 : static_cast<double>(done) / secs;
}

int add_user(LDAP* ld, const Target& t, int i) {
  std::string n = std::to_string(i), uid = "load" + n, cn = "Load User " + n, pw = "pw" + n;
  std::string sn = "Load" + std::to_string(i / kGroup);
  char* oc[] = {const_cast<char*>("inetOrgPerson"), nullptr};
  char* uidv[] = {const_cast<char*>(uid.c_str()), nullptr};
  char* cnv[] = {const_cast<char*>(cn.c_str()), nullptr};
  char* snv[] = {const_cast<char*>(sn.c_str()), nullptr};
  char* pwv[] = {const_cast<char*>(pw.c_str()), nullptr};
  LDAPMod m[5] = {};
  const char* types[] = {"objectClass", "uid", "cn", "sn", "userPassword"};
  char** vals[] = {oc, uidv, cnv, snv, pwv};
  LDAPMod* mods[6];
  for (int k = 0; k < 5; ++k) {
    m[k].mod_op = LDAP_MOD_ADD;
    m[k].mod_type = const_cast<char*>(types[k]);
    m[k].mod_values = vals[k];
    mods[k] = &m[k];
  }
  mods[5] = nullptr;
  return ldap_add_s(ld, userDn(t, i).c_str(), mods);
}

int search(LDAP* ld, const std::string& base, int scope, const std::string& filter, int want) {
  LDAPMessage* res = nullptr;
  char* attrs[] = {const_cast<char*>("cn"), nullptr};
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), attrs, 0, nullptr, nullptr,
                             nullptr, 0, &res);
  if (rc == LDAP_SUCCESS && ldap_count_entries(ld, res) != want) rc = LDAP_OTHER;
  if (res) ldap_msgfree(res);
  return rc;
}

int modify_user(LDAP* ld, const Target& t, int i, long n) {
  std::string v = "changed " + std::to_string(n);
  char* vals[] = {const_cast<char*>(v.c_str()), nullptr};
  LDAPMod m = {LDAP_MOD_REPLACE, const_cast<char*>("description"), {vals}, nullptr};
  LDAPMod* mods[] = {&m, nullptr};
  return ldap_modify_s(ld, userDn(t, i).c_str(), mods);
}

struct Result {
  // baseOnce: every entry read once, in the order they were added (a store
  // whose cache is smaller than the directory misses on each); base: random
  // entries after that pass (hits when the cache holds the directory).
  double adds = 0, binds = 0, equality = 0, baseOnce = 0, base = 0, subtree = 0, modifies = 0;
  std::map<int, double> equalityBy;  // the uid search per connection count
};

bool measure(const Target& t, const Options& o, Result* r) {
  // Each phase announced on stderr, so that a profiler can be pointed at one.
  auto say = [&](const char* what, int connections) {
    fprintf(stderr, "ldap_load: %s: %s, %d connections\n", t.name.c_str(), what, connections);
  };
  say("add", o.connections);
  r->adds = run_phase(t, o, o.entries, [&](LDAP* ld, int, long n) { return add_user(ld, t, static_cast<int>(n)); });
  if (r->adds < 0) return false;
  std::vector<std::mt19937> rng;
  for (int i = 0; i < o.connections; ++i) rng.emplace_back(1234 + i);
  auto pick = [&](int w) { return static_cast<int>(rng[static_cast<size_t>(w)]() % static_cast<unsigned>(o.entries)); };
  if (o.modifyOnly) {
    say("modify", o.connections);
    r->modifies = run_phase(t, o, 0, [&](LDAP* ld, int w, long n) { return modify_user(ld, t, pick(w), n); });
    return r->modifies >= 0;
  }
  say("bind", o.connections);
  r->binds = run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
    int i = pick(w);
    return ldap_simple_bind_s(ld, userDn(t, i).c_str(), ("pw" + std::to_string(i)).c_str());
  });
  // Each uid phase draws its own sequences: a phase replaying the uids of
  // the one before would find them in the store's caches.
  unsigned seed = 99;
  auto equality = [&](const Options& with) {
    std::vector<std::mt19937> own;
    for (int i = 0; i < with.connections; ++i) own.emplace_back(seed++);
    say("uid= search", with.connections);
    return run_phase(t, with, 0, [&](LDAP* ld, int w, long) {
      int i = static_cast<int>(own[static_cast<size_t>(w)]() % static_cast<unsigned>(o.entries));
      return search(ld, t.base, LDAP_SCOPE_SUBTREE, "(uid=load" + std::to_string(i) + ")", 1);
    });
  };
  if (o.searchConnections.empty()) {
    r->equality = equality(o);
  } else {
    for (int c : o.searchConnections) {
      Options with = o;
      with.connections = c;
      r->equalityBy[c] = equality(with);
      if (r->equalityBy[c] < 0) return false;
    }
    r->equality = r->equalityBy.count(o.connections) ? r->equalityBy[o.connections] : r->equalityBy.begin()->second;
  }
  say("base search, each entry once", o.connections);
  r->baseOnce = run_phase(t, o, o.entries, [&](LDAP* ld, int, long n) {
    return search(ld, userDn(t, static_cast<int>(n)), LDAP_SCOPE_BASE, "(objectClass=*)", 1);
  });
  say("base search, random", o.connections);
  r->base = run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
    return search(ld, userDn(t, pick(w)), LDAP_SCOPE_BASE, "(objectClass=*)", 1);
  });
  const int fullGroups = o.entries / kGroup;
  say("subtree search", o.connections);
  if (fullGroups > 0)
    r->subtree = run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
      int g = pick(w) % fullGroups;
      return search(ld, t.base, LDAP_SCOPE_SUBTREE, "(sn=Load" + std::to_string(g) + ")", kGroup);
    });
  say("modify", o.connections);
  r->modifies = run_phase(t, o, 0, [&](LDAP* ld, int w, long n) { return modify_user(ld, t, pick(w), n); });
  // The entries go again, so that a server can be measured twice (unless
  // the server is thrown away after the run).
  if (o.cleanUp) {
    say("delete", o.connections);
    run_phase(t, o, o.entries, [&](LDAP* ld, int, long n) { return ldap_delete_s(ld, userDn(t, static_cast<int>(n)).c_str()); });
  }
  return r->binds >= 0 && r->equality >= 0 && r->baseOnce >= 0 && r->base >= 0 && r->subtree >= 0 &&
         r->modifies >= 0;
}

void report(const char* name, const Result& r) {
  printf("%-28s adds %9.0f/s  binds %9.0f/s  uid= search %9.0f/s  base search %9.0f/s\n", name, r.adds,
         r.binds, r.equality, r.base);
}

// The figures of several servers, one row per kind, and the ratio of each
// of the first `ours` servers to each of the others.
void reportTable(const std::vector<Target>& ts, const std::vector<Result>& rs, const Options& o, size_t ours) {
  std::vector<std::pair<std::string, std::function<double(const Result&)>>> rows = {
      {"add", [](const Result& r) { return r.adds; }},
      {"bind", [](const Result& r) { return r.binds; }},
      {"modify", [](const Result& r) { return r.modifies; }},
      {"base search, each entry once", [](const Result& r) { return r.baseOnce; }},
      {"base search, random", [](const Result& r) { return r.base; }},
      {"subtree search (100 back)", [](const Result& r) { return r.subtree; }},
  };
  for (int c : o.searchConnections)
    rows.push_back({"uid= search, " + std::to_string(c) + " conn.",
                    [c](const Result& r) { return r.equalityBy.at(c); }});
  if (ours < 1 || ours >= ts.size()) ours = 1;
  std::vector<std::pair<size_t, size_t>> ratios;
  for (size_t a = 0; a < ours; ++a)
    for (size_t b = ours; b < ts.size(); ++b) ratios.emplace_back(a, b);
  printf("%-30s", "operations per second");
  for (const Target& t : ts) printf(" %18s", t.name.c_str());
  for (auto [a, b] : ratios) printf("  %s/%s", ts[a].name.c_str(), ts[b].name.c_str());
  printf("\n");
  for (const auto& [name, get] : rows) {
    bool measured = false;
    for (const Result& r : rs) measured = measured || get(r) > 0;
    if (!measured) continue;
    printf("%-30s", name.c_str());
    for (const Result& r : rs) printf(" %18.0f", get(r));
    for (auto [a, b] : ratios)
      printf("  %*.2f", static_cast<int>(ts[a].name.size() + ts[b].name.size() + 1), get(rs[a]) / get(rs[b]));
    printf("\n");
  }
}

// The interleaved mode: every phase at every connection count against
// every server back to back, the whole repeated, so that the machine's
// load, which moves from minute to minute, falls on all servers alike.
// Each cell is the median of its rounds.
struct Interleaved {
  std::vector<int> connections = {1, 8, 32};
  int rounds = 3;
  int loadConnections = 16;
  // --idle-rates: back_mdb's rate at 32 connections per phase on an idle
  // machine, and the share of it below which a run is not comparable.
  std::map<std::string, double> idleRates;
  double idleShare = 0.8;
};

// The idle figures: "share F" once, then "RATE<TAB>PHASE NAME" lines;
// # starts a comment. False when the file cannot be read or a line is
// not understood.
bool readIdleRates(const std::string& path, Interleaved* il) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (line.rfind("share ", 0) == 0) {
      il->idleShare = atof(line.c_str() + 6);
      if (il->idleShare <= 0 || il->idleShare > 1) return false;
    } else if (tab != std::string::npos && atof(line.c_str()) > 0) {
      il->idleRates[line.substr(tab + 1)] = atof(line.c_str());
    } else {
      return false;
    }
  }
  return true;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Phase {
  std::string name;
  // ops/s of one run; seed picks the entries, extra counts the server's
  // added entries (the add phase's names).
  std::function<double(const Target&, const Options&, unsigned seed, std::atomic<long>& extra)> run;
};

std::vector<Phase> interleavedPhases(int entries) {
  auto picker = [entries](unsigned seed, int connections) {
    auto rng = std::make_shared<std::vector<std::mt19937>>();
    for (int i = 0; i < connections; ++i) rng->emplace_back(seed * 1000 + static_cast<unsigned>(i));
    return [rng, entries](int w) {
      return static_cast<int>((*rng)[static_cast<size_t>(w)]() % static_cast<unsigned>(entries));
    };
  };
  const int fullGroups = entries / kGroup;
  return {
      {"simple bind",
       [=](const Target& t, const Options& o, unsigned seed, std::atomic<long>&) {
         auto pick = picker(seed, o.connections);
         return run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
           int i = pick(w);
           return ldap_simple_bind_s(ld, userDn(t, i).c_str(), ("pw" + std::to_string(i)).c_str());
         });
       }},
      {"equality search (uid, one entry)",
       [=](const Target& t, const Options& o, unsigned seed, std::atomic<long>&) {
         auto pick = picker(seed, o.connections);
         return run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
           return search(ld, t.base, LDAP_SCOPE_SUBTREE, "(uid=load" + std::to_string(pick(w)) + ")", 1);
         });
       }},
      {"base search, random entry",
       [=](const Target& t, const Options& o, unsigned seed, std::atomic<long>&) {
         auto pick = picker(seed, o.connections);
         return run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
           return search(ld, userDn(t, pick(w)), LDAP_SCOPE_BASE, "(objectClass=*)", 1);
         });
       }},
      {"one-level search, 100 entries back",
       [=](const Target& t, const Options& o, unsigned seed, std::atomic<long>&) {
         auto pick = picker(seed, o.connections);
         return run_phase(t, o, 0, [&](LDAP* ld, int w, long) {
           return search(ld, t.base, LDAP_SCOPE_ONELEVEL, "(sn=Load" + std::to_string(pick(w) % fullGroups) + ")",
                         kGroup);
         });
       }},
      {"modify (one value replaced)",
       [=](const Target& t, const Options& o, unsigned seed, std::atomic<long>&) {
         auto pick = picker(seed, o.connections);
         return run_phase(t, o, 0, [&](LDAP* ld, int w, long n) { return modify_user(ld, t, pick(w), n); });
       }},
      // New entries past the loaded ones (their sn groups lie past those
      // the one-level search picks).
      {"add",
       [](const Target& t, const Options& o, unsigned, std::atomic<long>& extra) {
         return run_phase(t, o, 0, [&](LDAP* ld, int, long) { return add_user(ld, t, static_cast<int>(extra++)); });
       }},
  };
}

std::string thousands(double v) {
  if (v < 0) return "failed";
  std::string s = std::to_string(static_cast<long>(v + 0.5)), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  for (double x : v)
    if (x < 0) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// afterLoad runs once the entries are in (false: the run stops); it may
// change the targets (a server started again elsewhere).
int runInterleaved(std::vector<Target> ts, const Options& base, const Interleaved& il, size_t ours,
                   const std::function<bool(std::vector<Target>&)>& afterLoad) {
  if (base.entries < kGroup) {
    fprintf(stderr, "ldap_load: the interleaved mode wants at least %d entries\n", kGroup);
    return 2;
  }
  // The entries, into all servers at once (not measured).
  {
    std::vector<std::thread> loads;
    std::vector<double> rates(ts.size());
    for (size_t s = 0; s < ts.size(); ++s)
      loads.emplace_back([&, s] {
        Options o = base;
        o.connections = il.loadConnections;
        fprintf(stderr, "ldap_load: %s: loading %d entries\n", ts[s].name.c_str(), o.entries);
        rates[s] = run_phase(ts[s], o, o.entries,
                             [&](LDAP* ld, int, long n) { return add_user(ld, ts[s], static_cast<int>(n)); });
      });
    for (auto& th : loads) th.join();
    for (size_t s = 0; s < ts.size(); ++s) {
      if (rates[s] < 0) {
        fprintf(stderr, "ldap_load: loading %s failed\n", ts[s].name.c_str());
        return 1;
      }
      fprintf(stderr, "ldap_load: %s: loaded at %.0f adds/s with %d connections\n", ts[s].name.c_str(), rates[s],
              il.loadConnections);
    }
  }
  if (!afterLoad(ts)) return 1;
  const std::string loadBefore = loadAverage();
  std::vector<Phase> phases = interleavedPhases(base.entries);
  // [phase][connection count][server] -> the rate of each round
  std::vector<std::vector<std::vector<std::vector<double>>>> got(
      phases.size(), std::vector<std::vector<std::vector<double>>>(
                         il.connections.size(), std::vector<std::vector<double>>(ts.size())));
  std::vector<std::unique_ptr<std::atomic<long>>> extra;
  for (size_t s = 0; s < ts.size(); ++s) extra.push_back(std::make_unique<std::atomic<long>>(base.entries));
  for (int round = 0; round < il.rounds; ++round)
    for (size_t p = 0; p < phases.size(); ++p)
      for (size_t c = 0; c < il.connections.size(); ++c) {
        Options o = base;
        o.connections = il.connections[c];
        unsigned seed = static_cast<unsigned>((round * 100 + static_cast<int>(p)) * 100 + static_cast<int>(c));
        for (size_t s = 0; s < ts.size(); ++s) {
          // The phase marker a profiler can be pointed at.
          fprintf(stderr, "ldap_load: %s: %s, %d connections, round %d\n", ts[s].name.c_str(),
                  phases[p].name.c_str(), o.connections, round + 1);
          double r = phases[p].run(ts[s], o, seed, *extra[s]);
          fprintf(stderr, "ldap_load: %s: %s, %d connections, round %d: %.0f/s\n", ts[s].name.c_str(),
                  phases[p].name.c_str(), o.connections, round + 1, r);
          got[p][c][s].push_back(r);
        }
      }
  const std::string loadAfter = loadAverage();
  if (ours < 1 || ours >= ts.size()) ours = 1;
  std::string counts;
  for (size_t c = 0; c < il.connections.size(); ++c)
    counts += (c ? " / " : "") + std::to_string(il.connections[c]);
  printf("\n%d entries, %.1f s per run, median of %d rounds; load average %s at the start of the phases, %s at "
         "the end\n\n",
         base.entries, base.seconds, il.rounds, loadBefore.c_str(), loadAfter.c_str());
  printf("| ops/s at %s connections |", counts.c_str());
  for (const Target& t : ts) printf(" %s |", t.name.c_str());
  for (size_t a = 0; a < ours; ++a)
    for (size_t b = ours; b < ts.size(); ++b) printf(" %s / %s |", ts[a].name.c_str(), ts[b].name.c_str());
  printf("\n|---|");
  for (size_t i = 0; i < ts.size() + ours * (ts.size() - ours); ++i) printf("---|");
  printf("\n");
  for (size_t p = 0; p < phases.size(); ++p) {
    printf("| %s |", phases[p].name.c_str());
    for (size_t s = 0; s < ts.size(); ++s) {
      printf(" ");
      for (size_t c = 0; c < il.connections.size(); ++c)
        printf("%s%s", c ? " / " : "", thousands(median(got[p][c][s])).c_str());
      printf(" |");
    }
    for (size_t a = 0; a < ours; ++a)
      for (size_t b = ours; b < ts.size(); ++b) {
        printf(" ");
        for (size_t c = 0; c < il.connections.size(); ++c) {
          // The peer's own rate beside the ratio.
          double x = median(got[p][c][a]), y = median(got[p][c][b]);
          printf("%s%.2f (%s)", c ? " / " : "", x > 0 && y > 0 ? x / y : 0.0, thousands(y).c_str());
        }
        printf(" |");
      }
    printf("\n");
  }
  // A busy machine holds back_mdb below what it reaches idle, and the
  // ratios then are the machine's rather than the servers'.
  size_t mdb = ts.size();
  for (size_t s = 0; s < ts.size(); ++s)
    if (ts[s].name == "back_mdb") mdb = s;
  size_t c32 = il.connections.size();
  for (size_t c = 0; c < il.connections.size(); ++c)
    if (il.connections[c] == 32) c32 = c;
  if (mdb < ts.size() && c32 < il.connections.size() && !il.idleRates.empty()) {
    std::string low;
    for (size_t p = 0; p < phases.size(); ++p) {
      auto idle = il.idleRates.find(phases[p].name);
      if (idle == il.idleRates.end()) continue;
      double r = median(got[p][c32][mdb]);
      if (r < idle->second * il.idleShare)
        low += "\n  " + phases[p].name + ": " + thousands(r) + " (idle " + thousands(idle->second) + ")";
    }
    if (low.empty())
      printf("\ncomparable: back_mdb at 32 connections reached at least %.0f %% of its idle rates\n",
             il.idleShare * 100);
    else
      printf("\nNOT COMPARABLE: back_mdb at 32 connections fell below %.0f %% of its idle rate (the machine was "
             "busy):%s\n",
             il.idleShare * 100, low.c_str());
  }
  fflush(stdout);
  return 0;
}

// 'NAME|URL|BIND-DN|PASSWORD|BASE'
bool parseServer(const std::string& spec, Target* t) {
  std::vector<std::string> parts;
  std::stringstream in(spec);
  for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
  if (parts.size() != 5 || parts[1].find("//") == std::string::npos) return false;
  std::string hp = parts[1].substr(parts[1].find("//") + 2);
  *t = Target{parts[0], hp.substr(0, hp.find(':')), parts[2], parts[3], parts[4], atoi(hp.substr(hp.find(':') + 1).c_str())};
  return t->port > 0;
}

// The front end on the test back end, as a child process.
struct FrontEndServer {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
  bool start() {
    dir = wevtest::makeTempDir("ldap_load");
    std::ofstream(dir + "/pw") << "secret\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string pwf = dir + "/pw";
      execl(WEV_FE_SERVER, WEV_FE_SERVER, "--testbe", WEV_TESTBE_PATH, "--suffix", "dc=example,dc=com",
            "--admin-dn", "cn=admin,dc=example,dc=com", "--admin-pw-file", pwf.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64];
    bool ok = f && fgets(line, sizeof line, f) && sscanf(line, "PORT %d", &port) == 1;
    if (f) fclose(f);
    return ok;
  }
  ~FrontEndServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) wevtest::removeTree(dir);
  }
};

bool add_base(const Target& t) {
  LDAP* ld = open_session(t, t.bindDn.c_str(), t.password.c_str());
  if (!ld) return false;
  char* oc1[] = {const_cast<char*>("dcObject"), const_cast<char*>("organization"), nullptr};
  char* dc[] = {const_cast<char*>("example"), nullptr};
  char* o[] = {const_cast<char*>("Example"), nullptr};
  LDAPMod m1 = {LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc1}, nullptr};
  LDAPMod m2 = {LDAP_MOD_ADD, const_cast<char*>("dc"), {dc}, nullptr};
  LDAPMod m3 = {LDAP_MOD_ADD, const_cast<char*>("o"), {o}, nullptr};
  LDAPMod* mods[] = {&m1, &m2, &m3, nullptr};
  int rc = ldap_add_s(ld, "dc=example,dc=com", mods);
  char* ocp[] = {const_cast<char*>("organizationalUnit"), nullptr};
  char* ou[] = {const_cast<char*>("people"), nullptr};
  LDAPMod p1 = {LDAP_MOD_ADD, const_cast<char*>("objectClass"), {ocp}, nullptr};
  LDAPMod p2 = {LDAP_MOD_ADD, const_cast<char*>("ou"), {ou}, nullptr};
  LDAPMod* pmods[] = {&p1, &p2, nullptr};
  if (rc == LDAP_SUCCESS || rc == kAlreadyExists) rc = ldap_add_s(ld, t.base.c_str(), pmods);
  ldap_unbind(ld);
  return rc == LDAP_SUCCESS || rc == kAlreadyExists;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  Target given;
  std::vector<Target> servers;
  bool mdb = false, mdbAudit = false;
  std::vector<std::string> pairs;
  bool interleaved = false;
  Interleaved il;
  size_t ours = 1;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mdb") {
      mdb = true;
      --i;
      continue;
    }
    if (a == "--interleaved") {
      interleaved = true;
      --i;
      continue;
    }
    if (a == "--no-cleanup") {
      o.cleanUp = false;
      --i;
      continue;
    }
    if (a == "--mdb-audit") {
      mdbAudit = true;
      --i;
      continue;
    }
    if (a == "--modify-only") {
      o.modifyOnly = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    std::string v = argv[i + 1];
    if (a == "--connections") o.connections = atoi(v.c_str());
    else if (a == "--search-connections") {
      std::stringstream in(v);
      for (std::string c; std::getline(in, c, ',');) o.searchConnections.push_back(atoi(c.c_str()));
    } else if (a == "--server") {
      Target t;
      if (!parseServer(v, &t)) {
        fprintf(stderr, "ldap_load: --server wants 'NAME|URL|BIND-DN|PASSWORD|BASE', not %s\n", v.c_str());
        return 2;
      }
      servers.push_back(t);
    }
    else if (a == "--rounds") il.rounds = atoi(v.c_str());
    else if (a == "--load-connections") il.loadConnections = atoi(v.c_str());
    else if (a == "--ours") ours = static_cast<size_t>(atoi(v.c_str()));
    else if (a == "--ratio") pairs.push_back(v);
    else if (a == "--idle-rates") {
      if (!readIdleRates(v, &il)) {
        fprintf(stderr, "ldap_load: --idle-rates: cannot read %s\n", v.c_str());
        return 2;
      }
    }
    else if (a == "--seconds") o.seconds = atof(v.c_str());
    else if (a == "--entries") o.entries = atoi(v.c_str());
    else if (a == "--url") {
      // ldap://host:port
      std::string hp = v.substr(v.find("//") + 2);
      given.host = hp.substr(0, hp.find(':'));
      given.port = atoi(hp.substr(hp.find(':') + 1).c_str());
      given.name = v;
    } else if (a == "--bind-dn") given.bindDn = v;
    else if (a == "--password") given.password = v;
    else if (a == "--base") given.base = v;
  }
  signal(SIGPIPE, SIG_IGN);
  printf("ldap_load: %d connections, %d entries, %.1f s per phase\n", o.connections, o.entries, o.seconds);
  if (!given.host.empty()) {
    Result r;
    if (!measure(given, o, &r)) {
      fprintf(stderr, "ldap_load: the load failed on %s\n", given.name.c_str());
      return 1;
    }
    report(given.name.c_str(), r);
    return 0;
  }
  if (!servers.empty()) {
    // The audit overlay's folder, removed at the end (after the peers
    // stopped).
    struct Folder {
      std::string path;
      ~Folder() {
        if (!path.empty()) wevtest::removeTree(path);
      }
    } auditFolder;
    // objectClass too: back_mdb's search ORs the filter with
    // (objectClass=referral), so without that index every search scans.
    const std::string mdbConfig = "index objectClass,uid,sn eq\nmaxsize 4294967296\n";
    struct Peer {
      std::string name;
      std::string config;
      std::unique_ptr<wevtest::SlapdPeer> peer;
    };
    std::vector<Peer> peers;
    size_t placed = std::min(ours, servers.size());
    // A slapd with back_mdb, with or without its audit overlay writing to
    // a file of its own folder.
    auto startMdb = [&](const char* name, bool audit) {
      wevtest::SlapdPeer::Options so;
      std::string config = mdbConfig;
      std::string log;
      if (audit) {
        so.modules.push_back("auditlog");
        auditFolder.path = wevtest::makeTempDir("ldap_load_audit");
        log = auditFolder.path + "/audit.ldif";
        config += "overlay auditlog\nauditlog " + log + "\n";
      }
      // The interleaved mode loads it without syncs (at its synced rate a
      // load of 100,000 entries took some 18 minutes on a busy machine)
      // and measures it with them, as it is used.
      so.extraDatabaseConfig = config + (interleaved ? "dbnosync\n" : "");
      so.extraGlobalConfig = "sizelimit unlimited\n";
      peers.push_back({name, config, std::make_unique<wevtest::SlapdPeer>(so)});
      wevtest::SlapdPeer& peer = *peers.back().peer;
      if (!peer.ok()) {
        fprintf(stderr, "ldap_load: slapd did not start: %s\n", peer.error().c_str());
        return false;
      }
      Target m{name, "127.0.0.1", so.rootDn, so.rootPw, "ou=people,dc=example,dc=com", peer.port()};
      if (!add_base(m)) return false;
      // Next to our servers, before the other peers.
      servers.insert(servers.begin() + static_cast<long>(placed++), m);
      return true;
    };
    if (mdb && !startMdb("back_mdb", false)) return 1;
    if (mdbAudit && !startMdb("back_mdb+auditlog", true)) return 1;
    if (interleaved) {
      if (!o.searchConnections.empty()) il.connections = o.searchConnections;
      return runInterleaved(servers, o, il, ours, [&](std::vector<Target>& ts) {
        for (Peer& p : peers) {
          if (!p.peer->restart(p.config)) {
            fprintf(stderr, "ldap_load: slapd did not start again: %s\n", p.peer->error().c_str());
            return false;
          }
          for (Target& t : ts)
            if (t.name == p.name) t.port = p.peer->port();
        }
        return true;
      });
    }
    std::vector<Result> rs(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
      fprintf(stderr, "ldap_load: measuring %s\n", servers[i].name.c_str());
      if (!measure(servers[i], o, &rs[i])) {
        fprintf(stderr, "ldap_load: the load failed on %s\n", servers[i].name.c_str());
        return 1;
      }
    }
    reportTable(servers, rs, o, ours);
    for (const std::string& pair : pairs) {
      const std::string a = pair.substr(0, pair.find('/')), b = pair.substr(pair.find('/') + 1);
      const Result* ra = nullptr;
      const Result* rb = nullptr;
      for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].name == a) ra = &rs[i];
        if (servers[i].name == b) rb = &rs[i];
      }
      if (!ra || !rb || rb->modifies <= 0) {
        fprintf(stderr, "ldap_load: --ratio %s names no two measured servers\n", pair.c_str());
        return 2;
      }
      printf("modify ratio %s: %.2f\n", pair.c_str(), ra->modifies / rb->modifies);
    }
    return 0;
  }
  FrontEndServer fe;
  if (!fe.start()) {
    fprintf(stderr, "ldap_load: the front end did not start\n");
    return 1;
  }
  wevtest::SlapdPeer::Options so;
  so.extraDatabaseConfig = "index objectClass,uid eq\n";
  so.extraGlobalConfig = "sizelimit unlimited\n";
  wevtest::SlapdPeer slapd(so);
  if (!slapd.ok()) {
    fprintf(stderr, "ldap_load: slapd did not start: %s\n", slapd.error().c_str());
    return 1;
  }
  Target a{"front end (test back end)", "127.0.0.1", "cn=admin,dc=example,dc=com", "secret",
           "ou=people,dc=example,dc=com", fe.port};
  Target b{"slapd (back_mdb)", "127.0.0.1", slapd.options().rootDn, slapd.options().rootPw,
           "ou=people,dc=example,dc=com", slapd.port()};
  Result ra, rb;
  if (!add_base(a) || !add_base(b) || !measure(a, o, &ra) || !measure(b, o, &rb)) {
    fprintf(stderr, "ldap_load: the load failed\n");
    return 1;
  }
  report(a.name.c_str(), ra);
  report(b.name.c_str(), rb);
  printf("%-28s adds %9.2fx   binds %9.2fx   uid= search %9.2fx   base search %9.2fx\n",
         "ratio (front end / slapd)", ra.adds / rb.adds, ra.binds / rb.binds, ra.equality / rb.equality,
         ra.base / rb.base);
  return 0;
}
