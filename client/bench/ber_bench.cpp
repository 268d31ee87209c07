// ber_bench.cpp - speed of our BER codecs against the system's liblber on
// two messages: a search-result entry with 20 attributes, and one 1 MiB
// octet string. The comparison library is loaded privately (RTLD_LOCAL,
// RTLD_DEEPBIND) through its documented programming interface, so its
// symbols of the same names never mix with ours.
//
// Both codecs allocate through the same C library allocator, whose
// trimming of freed megabyte blocks would otherwise make the 1 MiB cases
// measure page faults; unless BER_BENCH_DEFAULT_MALLOC is set, the
// allocator keeps freed memory (the same setting for both sides).
#include "client/include/ber.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The comparison library's types: lengths and tags are unsigned long there.
struct LberBerval {
  unsigned long bv_len;
  char *bv_val;
};
// Table of the liblber functions that the benchmarks call, filled by loadLber. The pointers have
// no initial values, so ok must be tested before one of them is called; it starts false and turns
// true when all nine were found.
struct Lber {
  void *(*alloc_t)(int);
  int (*printf)(void *, const char *, ...);
  unsigned long (*scanf)(void *, const char *, ...);
  int (*flatten)(void *, LberBerval **);
  void (*free)(void *, int);
  void *(*init)(LberBerval *);
  void (*bvfree)(LberBerval *);
  void (*bvecfree)(LberBerval **);
  void (*memfree)(void *);
  bool ok = false;
};

// Tries the versioned library name first and the plain development name second. With neither
// present the table goes back with ok still false. The handle is not closed, because the pointers
// taken from it are used until the process ends.
Lber loadLber() {
  Lber l;
  void *h = dlopen("liblber-2.5.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!h)
    h = dlopen("liblber.so", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!h)
    return l;
  // dlsym gives null for a missing name. The assignments below store that null unchecked, and the
  // single test at the end catches it.
  auto sym = [h](const char *n) { return dlsym(h, n); };
  l.alloc_t = reinterpret_cast<void *(*)(int)>(sym("ber_alloc_t"));
  l.printf = reinterpret_cast<int (*)(void *, const char *, ...)>(sym("ber_printf"));
  l.scanf = reinterpret_cast<unsigned long (*)(void *, const char *, ...)>(sym("ber_scanf"));
  l.flatten = reinterpret_cast<int (*)(void *, LberBerval **)>(sym("ber_flatten"));
  l.free = reinterpret_cast<void (*)(void *, int)>(sym("ber_free"));
  l.init = reinterpret_cast<void *(*)(LberBerval *)>(sym("ber_init"));
  l.bvfree = reinterpret_cast<void (*)(LberBerval *)>(sym("ber_bvfree"));
  l.bvecfree = reinterpret_cast<void (*)(LberBerval **)>(sym("ber_bvecfree"));
  l.memfree = reinterpret_cast<void (*)(void *)>(sym("ber_memfree"));
  l.ok = l.alloc_t && l.printf && l.scanf && l.flatten && l.free && l.init && l.bvfree &&
         l.bvecfree && l.memfree;
  return l;
}

// Initialising this constant runs the lambda before main, so the allocator is set up before a
// benchmark allocates. The variable counts by its presence alone: even an empty value selects the
// default allocator.
const bool kMallocTuned = [] {
  if (std::getenv("BER_BENCH_DEFAULT_MALLOC"))
    return false;
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

// The library is loaded on the first call and kept, so a run without liblber benchmarks does not
// load it.
const Lber &lber() {
  static Lber l = loadLber();
  return l;
}

constexpr int kAttrs = 20;

// The message in the forms the codecs take. The bervals point into the strings of values, and the
// pointer lists point into the berval vectors, so an object must stay where it was built and its
// strings must not change: a copied object would still point into the first one.
struct EntryData {
  std::string dn = "cn=Barbara Jensen,ou=Product Development,dc=example,dc=com";
  std::vector<std::string> types;
  std::vector<std::vector<std::string>> values;
  std::vector<std::vector<berval>> bvs;
  std::vector<std::vector<berval *>> bvps;
  std::vector<std::vector<LberBerval>> lbvs;
  std::vector<std::vector<LberBerval *>> lbvps;
  EntryData() {
    for (int i = 0; i < kAttrs; ++i) {
      types.push_back("attributeType" + std::to_string(i));
      std::vector<std::string> v;
      // Attribute i gets i % 3 + 1 values: attribute 0 has one, 1 has two, 2 has three, 3 has one
      // again. Over 20 attributes that makes 39 values.
      for (int k = 0; k <= i % 3; ++k)
        v.push_back("value number " + std::to_string(k) + " of attribute " + std::to_string(i));
      values.push_back(v);
    }
    // The addresses are taken from the strings stored in values, not from v above, which is
    // destroyed at the end of each round.
    for (auto &v : values) {
      bvs.emplace_back();
      lbvs.emplace_back();
      for (auto &s : v) {
        bvs.back().push_back({static_cast<ber_len_t>(s.size()), &s[0]});
        lbvs.back().push_back({s.size(), &s[0]});
      }
    }
    // This needs a pass of its own: push_back may move a berval vector while it grows, which would
    // leave pointers taken earlier dangling. Here the vectors have their final size.
    for (size_t i = 0; i < values.size(); ++i) {
      bvps.emplace_back();
      lbvps.emplace_back();
      for (auto &b : bvs[i])
        bvps.back().push_back(&b);
      for (auto &b : lbvs[i])
        lbvps.back().push_back(&b);
      // The V format letter takes a list of pointers that ends with a null pointer, so both lists
      // get one.
      bvps.back().push_back(nullptr);
      lbvps.back().push_back(nullptr);
    }
  }
};

// Built in place on the first call and handed out by reference, which keeps the inner pointers
// valid.
const EntryData &entry() {
  static EntryData e;
  return e;
}

std::string oneMiB(1 << 20, 'M');

// ---- encoders, each producing a flat copy of the message ----

template <typename Printf, typename Ber>
bool encodeEntryWith(Ber *ber, Printf pf) {
  // The print function is a parameter, so the fast and the general codec run the same formats.
  // Variadic arguments are not converted to the type the callee reads, so the tag is an unsigned
  // int here, while the liblber benchmark passes 0x64ul.
  const EntryData &e = entry();
  // Opens the message with id 7, then a sequence under tag 0x64 with the DN, then the attribute
  // list. Three braces stay open until the last call below.
  if (pf(ber, "{it{s{", 7, 0x64u, e.dn.c_str()) == -1)
    return false;
  // One sequence per attribute: its type, then the set of its values.
  for (int i = 0; i < kAttrs; ++i)
    if (pf(ber, "{s[V]}", e.types[i].c_str(), e.bvps[i].data()) == -1)
      return false;
  return pf(ber, "}}}") != -1;
}

// Input for all three entry decoders, so they read the same bytes whichever codec is timed. The
// flattened copy and the element are separate allocations, and both are freed once the string
// holds the bytes.
std::string encodeFastEntry() {
  BerElement *b = fber_alloc();
  encodeEntryWith(b, fber_printf);
  berval *bv;
  fber_flatten(b, &bv);
  std::string s(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  fber_free(b);
  return s;
}

// The timed part is the whole life of an element: allocate, encode, flatten, free. The other two
// entry encoders time the same steps.
void BM_EncodeEntry20_Fast(benchmark::State &st) {
  for (auto _ : st) {
    BerElement *b = fber_alloc();
    encodeEntryWith(b, fber_printf);
    berval *bv;
    fber_flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    ber_bvfree(bv);
    fber_free(b);
  }
}

void BM_EncodeEntry20_General(benchmark::State &st) {
  for (auto _ : st) {
    BerElement *b = ber_alloc_t(0);
    encodeEntryWith(b, ber_printf);
    berval *bv;
    ber_flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    ber_bvfree(bv);
    ber_free(b, 1);
  }
}

void BM_EncodeEntry20_Liblber(benchmark::State &st) {
  const Lber &l = lber();
  if (!l.ok) {
    st.SkipWithError("liblber not found");
    return;
  }
  const EntryData &e = entry();
  for (auto _ : st) {
    void *b = l.alloc_t(0);
    l.printf(b, "{it{s{", 7, 0x64ul, e.dn.c_str());
    // Uses lbvps, not bvps: liblber's berval has an unsigned long length, so the list must be made
    // of its own type.
    for (int i = 0; i < kAttrs; ++i)
      l.printf(b, "{s[V]}", e.types[i].c_str(), e.lbvps[i].data());
    l.printf(b, "}}}");
    LberBerval *bv;
    l.flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    l.bvfree(bv);
    l.free(b, 1);
  }
}

// ---- decoders: every attribute type and value copied out ----

void BM_DecodeEntry20_Fast(benchmark::State &st) {
  std::string msg = encodeFastEntry();
  // The berval borrows the bytes of msg, which therefore has to outlive the loop.
  berval in{static_cast<ber_len_t>(msg.size()), &msg[0]};
  for (auto _ : st) {
    // Decoding moves the read position, so each iteration starts with a new element over the same
    // input.
    BerElement *b = fber_init2(&in);
    long id;
    char *dn;
    fber_scanf(b, "{i{a{", &id, &dn);
    // The message is known to hold kAttrs attributes, so the loop counts instead of testing for
    // the end. The closing braces are not scanned, since nothing is read after the last attribute.
    for (int i = 0; i < kAttrs; ++i) {
      char *type;
      berval **vals;
      fber_scanf(b, "{a[V]}", &type, &vals);
      benchmark::DoNotOptimize(vals);
      // The a letter hands over a malloc'ed string and V a list with its bervals; the caller frees
      // both, and this is part of the time measured.
      std::free(type);
      ber_bvecfree(vals);
    }
    std::free(dn);
    fber_free(b);
  }
}

void BM_DecodeEntry20_General(benchmark::State &st) {
  std::string msg = encodeFastEntry();
  berval in{static_cast<ber_len_t>(msg.size()), &msg[0]};
  for (auto _ : st) {
    BerElement *b = ber_init2(&in);
    long id;
    char *dn;
    ber_scanf(b, "{i{a{", &id, &dn);
    for (int i = 0; i < kAttrs; ++i) {
      char *type;
      berval **vals;
      ber_scanf(b, "{a[V]}", &type, &vals);
      benchmark::DoNotOptimize(vals);
      std::free(type);
      ber_bvecfree(vals);
    }
    std::free(dn);
    ber_free(b, 1);
  }
}

void BM_DecodeEntry20_Liblber(benchmark::State &st) {
  const Lber &l = lber();
  if (!l.ok) {
    st.SkipWithError("liblber not found");
    return;
  }
  std::string msg = encodeFastEntry();
  LberBerval in{msg.size(), &msg[0]};
  for (auto _ : st) {
    // ber_init makes its own copy of the input, so that copy is inside the timed loop; l.free with
    // 1 releases it along with the element.
    void *b = l.init(&in);
    // liblber's i letter stores an int, whereas our decoders store a long; the variable must have
    // the size that is written.
    int id;
    char *dn;
    l.scanf(b, "{i{a{", &id, &dn);
    for (int i = 0; i < kAttrs; ++i) {
      char *type;
      LberBerval **vals;
      l.scanf(b, "{a[V]}", &type, &vals);
      benchmark::DoNotOptimize(vals);
      // Memory that liblber allocated goes back through liblber's own functions, not through
      // std::free.
      l.memfree(type);
      l.bvecfree(vals);
    }
    l.memfree(dn);
    l.free(b, 1);
  }
}

// ---- one 1 MiB octet string ----

void BM_Encode1MiB_Fast(benchmark::State &st) {
  for (auto _ : st) {
    BerElement *b = fber_alloc();
    // The o letter takes a pointer and a length. The cast gives the variadic argument the width
    // the codec reads; the liblber variant casts to unsigned long for the same reason.
    fber_printf(b, "{o}", oneMiB.data(), static_cast<ber_len_t>(oneMiB.size()));
    berval *bv;
    fber_flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    ber_bvfree(bv);
    fber_free(b);
  }
  // Counts the contents alone, 1048576 bytes per iteration, without the few tag and length octets
  // around them.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_Encode1MiB_General(benchmark::State &st) {
  for (auto _ : st) {
    BerElement *b = ber_alloc_t(0);
    ber_printf(b, "{o}", oneMiB.data(), static_cast<ber_len_t>(oneMiB.size()));
    berval *bv;
    ber_flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    ber_bvfree(bv);
    ber_free(b, 1);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_Encode1MiB_Liblber(benchmark::State &st) {
  const Lber &l = lber();
  if (!l.ok) {
    st.SkipWithError("liblber not found");
    return;
  }
  for (auto _ : st) {
    void *b = l.alloc_t(0);
    l.printf(b, "{o}", oneMiB.data(), static_cast<unsigned long>(oneMiB.size()));
    LberBerval *bv;
    l.flatten(b, &bv);
    benchmark::DoNotOptimize(bv->bv_val);
    l.bvfree(bv);
    l.free(b, 1);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

// Takes the finished bytes straight from the element's buffer, from buf up to the write position
// ptr, without a flattened copy. The element may be freed after that because the string owns its
// bytes.
std::string encoded1MiB() {
  BerElement *b = fber_alloc();
  fber_printf(b, "{o}", oneMiB.data(), static_cast<ber_len_t>(oneMiB.size()));
  std::string s(b->buf, static_cast<size_t>(b->ptr - b->buf));
  fber_free(b);
  return s;
}

void BM_Decode1MiB_Fast(benchmark::State &st) {
  std::string msg = encoded1MiB();
  berval in{static_cast<ber_len_t>(msg.size()), &msg[0]};
  for (auto _ : st) {
    BerElement *b = fber_init2(&in);
    berval *v;
    // The O letter returns a new berval with its own copy of the contents, so one allocation and
    // one copy of 1 MiB are timed along with the parsing.
    fber_scanf(b, "{O}", &v);
    benchmark::DoNotOptimize(v->bv_val);
    ber_bvfree(v);
    fber_free(b);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_Decode1MiB_General(benchmark::State &st) {
  std::string msg = encoded1MiB();
  berval in{static_cast<ber_len_t>(msg.size()), &msg[0]};
  for (auto _ : st) {
    BerElement *b = ber_init2(&in);
    berval *v;
    ber_scanf(b, "{O}", &v);
    benchmark::DoNotOptimize(v->bv_val);
    ber_bvfree(v);
    ber_free(b, 1);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_Decode1MiB_Liblber(benchmark::State &st) {
  const Lber &l = lber();
  if (!l.ok) {
    st.SkipWithError("liblber not found");
    return;
  }
  std::string msg = encoded1MiB();
  LberBerval in{msg.size(), &msg[0]};
  for (auto _ : st) {
    void *b = l.init(&in);
    LberBerval *v;
    l.scanf(b, "{O}", &v);
    benchmark::DoNotOptimize(v->bv_val);
    l.bvfree(v);
    l.free(b, 1);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

} // namespace

// Benchmarks run in the order of registration, which puts the three codecs side by side in the
// report for each case.
BENCHMARK(BM_EncodeEntry20_Fast);
BENCHMARK(BM_EncodeEntry20_General);
BENCHMARK(BM_EncodeEntry20_Liblber);
BENCHMARK(BM_DecodeEntry20_Fast);
BENCHMARK(BM_DecodeEntry20_General);
BENCHMARK(BM_DecodeEntry20_Liblber);
BENCHMARK(BM_Encode1MiB_Fast);
BENCHMARK(BM_Encode1MiB_General);
BENCHMARK(BM_Encode1MiB_Liblber);
BENCHMARK(BM_Decode1MiB_Fast);
BENCHMARK(BM_Decode1MiB_General);
BENCHMARK(BM_Decode1MiB_Liblber);
BENCHMARK_MAIN();
