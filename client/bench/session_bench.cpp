// session_bench.cpp - synchronous search round trips per second (a base
// search returning one entry) through our client library and through the
// system's libldap, against the same private slapd in the same run: one
// connection, then 8 threads on 8 connections. The comparison library is
// loaded privately (RTLD_LOCAL, RTLD_DEEPBIND) through its documented
// programming interface, so its symbols of the same names never mix with
// ours.
#include "client/include/ldap_session.h"
#include "client/session/session_internal.h"
#include "tests/support/slapd_peer.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Base of the timed searches on both sides; it has to match the DN that peer() adds.
const char kEntry[] = "cn=user0,ou=people,dc=example,dc=com";

// With eight threads the first call may come from several at once; initialisation of a function's
// static is done by one thread while the others wait. A failed add shows up later, as searches
// that do not return one entry.
wevtest::SlapdPeer *peer() {
  static wevtest::SlapdPeer *p = [] {
    auto *s = new wevtest::SlapdPeer();
    if (s->ok())
      s->ldapAdd("dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
                 "dn: cn=user0,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: user0\n"
                 "sn: Jensen\nmail: u0@example.com\n\n");
    return s;
  }();
  return p;
}

// The pointers have no initial values: test ok, which turns true when all six were found, before
// using one.
struct Libldap {
  int (*initialize)(void **, const char *);
  int (*set_option)(void *, int, const void *);
  int (*search_ext_s)(void *, const char *, int, const char *, char **, int, void **, void **,
                      struct timeval *, int, void **);
  int (*count_entries)(void *, void *);
  int (*msgfree)(void *);
  int (*unbind_ext_s)(void *, void **, void **);
  bool ok = false;
};

// Loaded once and shared by all threads. They share the function table, not a connection.
Libldap &libldap() {
  static Libldap l = [] {
    Libldap x;
    void *h = dlopen("libldap-2.5.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!h)
      h = dlopen("libldap.so", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!h)
      return x;
    x.initialize = reinterpret_cast<decltype(x.initialize)>(dlsym(h, "ldap_initialize"));
    x.set_option = reinterpret_cast<decltype(x.set_option)>(dlsym(h, "ldap_set_option"));
    x.search_ext_s = reinterpret_cast<decltype(x.search_ext_s)>(dlsym(h, "ldap_search_ext_s"));
    x.count_entries = reinterpret_cast<decltype(x.count_entries)>(dlsym(h, "ldap_count_entries"));
    x.msgfree = reinterpret_cast<decltype(x.msgfree)>(dlsym(h, "ldap_msgfree"));
    x.unbind_ext_s = reinterpret_cast<decltype(x.unbind_ext_s)>(dlsym(h, "ldap_unbind_ext_s"));
    x.ok = x.initialize && x.set_option && x.search_ext_s && x.count_entries && x.msgfree &&
           x.unbind_ext_s;
    return x;
  }();
  return l;
}

// One synchronous base search through our library: the number of entries.
int oursSearch(LDAP *ld) {
  // A list with nothing but its end mark: the request names no attributes, which in LDAP asks for
  // all user attributes.
  static const char *const none[] = {nullptr};
  int id = 0;
  // The callback writes the request body and returns true when encoding failed. A nonzero result
  // of sendRequest ends the search with -1, a number that no successful search returns.
  if (dirclient::sendRequest(
          ld, 0x63,
          [](BerElement *b) {
            // In order: base DN, scope 0 (base object), alias handling, size limit and time limit
            // all 0, types-only false, then the filter under tag 0x87, which tests that
            // objectClass is present, and last the attribute list.
            return fber_printf(b, "{seeiibts{v}}", kEntry, 0, 0, 0, 0, 0, 0x87, "objectClass",
                               none) == -1;
          },
          &id) != 0)
    return -1;
  LDAPMessage *res = nullptr;
  // LDAP_MSG_ALL collects the entry and the final result in one chain, so one call completes the
  // round trip.
  if (ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res) != LDAP_RES_SEARCH_RESULT)
    return -1;
  // The entries must be counted first: the last argument of the next call makes it free res.
  int n = ldap_count_entries(ld, res);
  ldap_result2error(ld, res, 1);
  return n;
}

// Runs once in each thread, and ld is a local variable, so eight threads use eight connections.
void BM_SearchRoundTrip_Ours(benchmark::State &state) {
  if (!peer()->ok()) {
    state.SkipWithError(peer()->error().c_str());
    return;
  }
  std::string host = "127.0.0.1:" + std::to_string(peer()->port());
  LDAP *ld = ldap_init(host.c_str(), 389);
  // One search before the timed loop checks the set-up and keeps the cost of a first request out
  // of the figures.
  if (!ld || oursSearch(ld) != 1) {
    state.SkipWithError("search through our library failed");
    if (ld)
      ldap_unbind(ld);
    return;
  }
  for (auto _ : state)
    if (oursSearch(ld) != 1) {
      // SkipWithError does not leave the loop by itself, hence the break; the connection is still
      // closed below.
      state.SkipWithError("search failed");
      break;
    }
  // One item is one search, so the items per second in the report are the round trips per second.
  state.SetItemsProcessed(state.iterations());
  ldap_unbind(ld);
}

void BM_SearchRoundTrip_Libldap(benchmark::State &state) {
  Libldap &l = libldap();
  if (!l.ok || !peer()->ok()) {
    state.SkipWithError(!l.ok ? "libldap not loadable" : peer()->error().c_str());
    return;
  }
  void *ld = nullptr;
  int v3 = 3;
  if (l.initialize(&ld, peer()->url().c_str()) != 0 || l.set_option(ld, 0x0011, &v3) != 0) {
    state.SkipWithError("libldap set-up failed");
    return;
  }
  // The same search as in oursSearch: base scope, any object class, all user attributes. A failed
  // search gives -1, which the loop below takes as an error.
  auto once = [&] {
    void *res = nullptr;
    int rc = l.search_ext_s(ld, kEntry, 0, "(objectClass=*)", nullptr, 0, nullptr, nullptr,
                            nullptr, 0, &res);
    int n = rc == 0 ? l.count_entries(ld, res) : -1;
    l.msgfree(res);
    return n;
  };
  for (auto _ : state)
    if (once() != 1) {
      state.SkipWithError("search failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  l.unbind_ext_s(ld, nullptr, nullptr);
}

// Most of a round trip is spent waiting for the server, which CPU time would leave out, so the
// rates are based on elapsed time.
BENCHMARK(BM_SearchRoundTrip_Ours)->UseRealTime();
BENCHMARK(BM_SearchRoundTrip_Libldap)->UseRealTime();
BENCHMARK(BM_SearchRoundTrip_Ours)->Threads(8)->UseRealTime();
BENCHMARK(BM_SearchRoundTrip_Libldap)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
