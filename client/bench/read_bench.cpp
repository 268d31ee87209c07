// read_bench.cpp - reading a search result: walking 1000 entries, every
// attribute of each and every value of each attribute, through our client
// library and through the system's libldap, on results both fetched from
// the same private slapd in the same run. Only the walk is timed, not the
// search. The comparison library is loaded privately (RTLD_LOCAL,
// RTLD_DEEPBIND) through its documented programming interface, so its
// symbols of the same names never mix with ours.
//
// BM_ReadWalk_Ratio alternates the two walks and reports the thread CPU
// time of each per walk and their ratio (libldap's time over ours: 1 or
// more means ours is at least as fast).
#include "client/include/ldap_client.h"
#include "tests/support/slapd_peer.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <string>

namespace {

// Used for seeding, for checking both results and for the items count, so the three stay in step.
constexpr int kEntries = 1000;
const char kBase[] = "ou=people,dc=example,dc=com";

// Starts and seeds the server on the first call; later calls get the same one, so both libraries
// read the same data.
wevtest::SlapdPeer *peer() {
  static wevtest::SlapdPeer *p = [] {
    wevtest::SlapdPeer::Options o;
    // slapd cuts a search off at 500 entries by default, which would be half of what is needed
    // here.
    o.extraGlobalConfig = "sizelimit unlimited\n";
    auto *s = new wevtest::SlapdPeer(o);
    // A server that did not start is returned unseeded; ready() then reports its error and skips
    // the benchmark.
    if (!s->ok())
      return s;
    // The parent entry has to come first, since a server refuses an entry whose parent does not
    // exist.
    std::string ldif = std::string("dn: ") + kBase + "\nobjectClass: organizationalUnit\nou: people\n\n";
    // Each entry has 11 attributes with 17 values in all: four object classes, two each of cn,
    // mail and telephoneNumber, and one of each other attribute. The number n keeps the DNs
    // distinct.
    for (int i = 0; i < kEntries; ++i) {
      std::string n = std::to_string(i);
      ldif += "dn: uid=user" + n + "," + kBase +
              "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
              "objectClass: inetOrgPerson\nuid: user" + n + "\ncn: User " + n + "\ncn: U. " + n +
              "\nsn: Jensen" + n + "\ngivenName: Babs\nmail: user" + n + "@example.com\nmail: u" + n +
              "@mail.example.com\ntelephoneNumber: +1 555 0100 " + n + "\ntelephoneNumber: +1 555 0199 " + n +
              "\ntitle: Engineer\ndescription: Entry number " + n +
              " of the read benchmark, with a value of some length\nl: Cupertino\n"
              "postalCode: 95014\n\n";
    }
    std::string out;
    // A failure is just printed. If entries are missing as a result, the count in ok() differs
    // from kEntries and the benchmarks are skipped.
    if (s->ldapAdd(ldif, &out) != 0)
      fprintf(stderr, "read_bench: seeding failed: %s\n", out.c_str());
    return s;
  }();
  return p;
}

// CPU time of the calling thread in seconds; time spent waiting or in other processes such as
// slapd does not count. 2 s and 500000000 ns give 2.5.
double cpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- Our library ----

struct Ours {
  LDAP *ld = nullptr;
  LDAPMessage *res = nullptr;
  // Connects and fetches the whole result up front, so that walk() works on a result already
  // received.
  Ours() {
    std::string host = "127.0.0.1:" + std::to_string(peer()->port());
    ld = ldap_init(host.c_str(), 389);
    // The null attribute list asks for all user attributes. One-level scope leaves the base entry
    // itself out, so the result holds just the seeded people. After a failure res is reset to
    // null, which makes ok() false.
    if (ld && ldap_search_s(ld, kBase, LDAP_SCOPE_ONELEVEL, "(objectClass=inetOrgPerson)", nullptr, 0, &res) != 0) {
      ldap_msgfree(res);
      res = nullptr;
    }
  }
  ~Ours() {
    ldap_msgfree(res);
    if (ld)
      ldap_unbind(ld);
  }
  // Insists on the exact number: a shorter result would make the walk look faster than it is.
  bool ok() const { return res && ldap_count_entries(ld, res) == kEntries; }

  // The number of values and their bytes, so nothing is optimised away.
  size_t walk() const {
    size_t seen = 0;
    for (LDAPMessage *e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
      BerElement *it = nullptr;
      // The first call creates the iterator it, the following ones advance it, and it is freed
      // after the loop. The 0 passed to ber_free leaves the buffer alone, because those bytes
      // belong to the message.
      for (char *a = ldap_first_attribute(ld, e, &it); a; a = ldap_next_attribute(ld, e, it)) {
        struct berval **v = ldap_get_values_len(ld, e, a);
        // The list ends with a null pointer, and the test of p covers a null list. Each value adds
        // one plus its length, so "Jensen7" adds 8 and an empty value would still count.
        for (struct berval **p = v; p && *p; ++p)
          seen += 1 + (*p)->bv_len;
        ldap_value_free_len(v);
        ldap_memfree(a);
      }
      ber_free(it, 0);
    }
    return seen;
  }
};

// ---- libldap ----

struct Libldap {
  struct Bv {
    unsigned long len;
    char *val;
  };
  // The pointers start as null and loaded as false, so an object whose library was not found can
  // be tested and destroyed like any other.
  int (*initialize)(void **, const char *) = nullptr;
  int (*set_option)(void *, int, const void *) = nullptr;
  int (*search_ext_s)(void *, const char *, int, const char *, char **, int, void **, void **, struct timeval *,
                      int, void **) = nullptr;
  int (*count_entries)(void *, void *) = nullptr;
  void *(*first_entry)(void *, void *) = nullptr;
  void *(*next_entry)(void *, void *) = nullptr;
  char *(*first_attribute)(void *, void *, void **) = nullptr;
  char *(*next_attribute)(void *, void *, void *) = nullptr;
  Bv **(*get_values_len)(void *, void *, const char *) = nullptr;
  void (*value_free_len)(Bv **) = nullptr;
  void (*memfree)(void *) = nullptr;
  void (*ber_free)(void *, int) = nullptr;
  int (*msgfree)(void *) = nullptr;
  int (*unbind_ext_s)(void *, void **, void **) = nullptr;
  void *ld = nullptr;
  void *res = nullptr;
  bool loaded = false;

  // Loads, binds, checks and searches in that order, and stops at the first step that fails; ok()
  // tells afterwards whether the result is usable.
  Libldap() {
    void *h = dlopen("libldap-2.5.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!h)
      h = dlopen("libldap.so", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!h)
      return;
    bind(h, initialize, "ldap_initialize");
    bind(h, set_option, "ldap_set_option");
    bind(h, search_ext_s, "ldap_search_ext_s");
    bind(h, count_entries, "ldap_count_entries");
    bind(h, first_entry, "ldap_first_entry");
    bind(h, next_entry, "ldap_next_entry");
    bind(h, first_attribute, "ldap_first_attribute");
    bind(h, next_attribute, "ldap_next_attribute");
    bind(h, get_values_len, "ldap_get_values_len");
    bind(h, value_free_len, "ldap_value_free_len");
    bind(h, memfree, "ldap_memfree");
    // This function lives in liblber. dlsym finds it through the libldap handle because it also
    // searches the libraries that libldap depends on.
    bind(h, ber_free, "ber_free");
    bind(h, msgfree, "ldap_msgfree");
    bind(h, unbind_ext_s, "ldap_unbind_ext_s");
    loaded = initialize && set_option && search_ext_s && count_entries && first_entry && next_entry &&
             first_attribute && next_attribute && get_values_len && value_free_len && memfree && ber_free &&
             msgfree && unbind_ext_s;
    if (!loaded)
      return;
    int v3 = 3;
    // The conditions run from left to right: the option needs the handle that initialize creates,
    // and the search comes last. Scope 1 is the one-level scope, and base and filter are the same
    // as in Ours, so both results hold the same entries.
    if (initialize(&ld, peer()->url().c_str()) != 0 || set_option(ld, 0x0011, &v3) != 0 ||
        search_ext_s(ld, kBase, 1, "(objectClass=inetOrgPerson)", nullptr, 0, nullptr, nullptr, nullptr, 0, &res) !=
            0) {
      msgfree(res);
      res = nullptr;
    }
  }
  // F is deduced from the member, so the cast yields exactly the pointer type declared there. A
  // missing symbol leaves null for the loaded test.
  template <typename F> static void bind(void *h, F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(h, name));
  }
  // Frees the result before closing its connection. Both tests are needed: when loading failed,
  // res and ld are null, and the function pointers may be null too.
  ~Libldap() {
    if (res)
      msgfree(res);
    if (ld)
      unbind_ext_s(ld, nullptr, nullptr);
  }
  bool ok() const { return loaded && res && count_entries(ld, res) == kEntries; }

  // Makes the same calls in the same order as Ours::walk and sums the same way, so the times
  // compare like with like and the sums can be checked against each other.
  size_t walk() const {
    size_t seen = 0;
    for (void *e = first_entry(ld, res); e; e = next_entry(ld, e)) {
      void *it = nullptr;
      for (char *a = first_attribute(ld, e, &it); a; a = next_attribute(ld, e, it)) {
        Bv **v = get_values_len(ld, e, a);
        for (Bv **p = v; p && *p; ++p)
          seen += 1 + (*p)->len;
        value_free_len(v);
        memfree(a);
      }
      if (it)
        ber_free(it, 0);
    }
    return seen;
  }
};

// Pass null for a library that the benchmark does not use. The server is checked first, since its
// error explains the failed searches that follow from it.
bool ready(benchmark::State &state, const Ours *ours, const Libldap *theirs) {
  if (!peer()->ok()) {
    state.SkipWithError(peer()->error().c_str());
    return false;
  }
  if (ours && !ours->ok()) {
    state.SkipWithError("search through our library failed");
    return false;
  }
  if (theirs && !theirs->ok()) {
    state.SkipWithError("libldap not loadable, or its search failed");
    return false;
  }
  return true;
}

// The framework may call this function several times while it looks for an iteration count. Each
// call repeats the search, but outside the timed loop.
void BM_ReadWalk_Ours(benchmark::State &state) {
  Ours ours;
  if (!ready(state, &ours, nullptr))
    return;
  for (auto _ : state)
    benchmark::DoNotOptimize(ours.walk());
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ReadWalk_Libldap(benchmark::State &state) {
  Libldap theirs;
  if (!ready(state, nullptr, &theirs))
    return;
  for (auto _ : state)
    benchmark::DoNotOptimize(theirs.walk());
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ReadWalk_Ratio(benchmark::State &state) {
  Ours ours;
  Libldap theirs;
  if (!ready(state, &ours, &theirs))
    return;
  // Equal sums show that both walks read the same amount of data. This also runs each walk once
  // before the timing starts.
  if (ours.walk() != theirs.walk()) {
    state.SkipWithError("the two walks saw different values");
    return;
  }
  double oursCpu = 0, theirsCpu = 0;
  for (auto _ : state) {
    // t1 ends one measurement and begins the next. The sums are kept here because the framework's
    // own time covers both walks together.
    double t0 = cpuNow();
    benchmark::DoNotOptimize(ours.walk());
    double t1 = cpuNow();
    benchmark::DoNotOptimize(theirs.walk());
    double t2 = cpuNow();
    oursCpu += t1 - t0;
    theirsCpu += t2 - t1;
  }
  double n = static_cast<double>(state.iterations());
  // Seconds in total to microseconds per walk: 0.05 s over 100 iterations gives 500.
  state.counters["ours_us"] = oursCpu / n * 1e6;
  state.counters["libldap_us"] = theirsCpu / n * 1e6;
  state.counters["libldap_over_ours"] = oursCpu > 0 ? theirsCpu / oursCpu : 0;
}

BENCHMARK(BM_ReadWalk_Ours);
BENCHMARK(BM_ReadWalk_Libldap);
BENCHMARK(BM_ReadWalk_Ratio);

} // namespace

BENCHMARK_MAIN();
