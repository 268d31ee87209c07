/*
 * convert_bench.cpp - converting 1 MiB of mixed text with the library's
 * resumable converters and with the C library's iconv, same input, same
 * preallocated output: ISO-8859-1 to UTF-8, UTF-8 to ISO-8859-1 and
 * Shift-JIS to UTF-8.
 *
 * The text mixes ASCII words with accented Latin-1 words (the Latin-1
 * cases) or with kana and kanji (the Shift-JIS case), as log lines and
 * directory values do. The counter "allocs" is the number of malloc calls
 * per conversion of the whole text (the program counts them by standing in
 * front of the C library's malloc).
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <iconv.h>
#include <string>
#include <vector>

#include "textsvc/include/tis_codeset.h"

extern "C" void *__libc_malloc(size_t);

namespace {
std::atomic<long> g_mallocs{0};
}

extern "C" void *malloc(size_t n) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

constexpr size_t kTextSize = 1 << 20;

void count_allocs(benchmark::State &state, long before) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(g_mallocs.load() - before) / static_cast<double>(state.iterations()));
}

// Deterministic mixed text of about kTextSize bytes from the given words.
std::string mixed(const std::vector<std::string> &words) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < kTextSize) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % words.size()];
    s += (x >> 8) % 11 == 0 ? '\n' : ' ';
  }
  return s;
}

const std::string &latin1_text() {
  static const std::string s = mixed({"directory", "entry", "caf\xE9", "na\xEFve", "stra\xDF" "e",
                                      "r\xE9sum\xE9", "attribute", "value", "cn=admin",
                                      "\xC5ngstr\xF6m", "M\xFCller", "ou=people", "2024"});
  return s;
}

const std::string &sjis_text() {
  static const std::string s =
      mixed({"entry", "\x82\xA0\x82\xA2\x82\xA4",             // hiragana
             "\x83\x4A\x83\x5E\x83\x4A\x83\x69",             // katakana
             "\x93\xFA\x96\x7B\x8C\xEA", "cn=user", "\x8E\x9F", // kanji
             "value", "\x8A\xC7\x97\x9D\x8E\xD2", "uid=42"});
  return s;
}

std::string to_utf8_with_iconv(const std::string &in, const char *from) {
  iconv_t cd = iconv_open("UTF-8", from);
  std::string out(in.size() * 3, '\0');
  char *ip = const_cast<char *>(in.data()), *op = out.data();
  size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

const std::string &utf8_text() {
  static const std::string s = to_utf8_with_iconv(latin1_text(), "ISO-8859-1");
  return s;
}

tis_cs_t handle(const char *name) {
  setenv("TISDIR", TEXTSVC_BENCH_TISDIR, 1);
  tis_cs_t cs = tis_cs_new(name);
  if (cs == nullptr) std::abort();
  return cs;
}

using Direction = int (*)(tis_cs_t, const char **, int *, char **, int *);

void run_tis(benchmark::State &state, const char *table, const std::string &in, Direction fn) {
  tis_cs_t cs = handle(table);
  std::vector<char> out(in.size() * 3);
  const long before = g_mallocs.load();
  for (auto _ : state) {
    const char *p = in.data();
    int left = static_cast<int>(in.size());
    char *o = out.data();
    int room = static_cast<int>(out.size());
    if (fn(cs, &p, &left, &o, &room) != 0 || left != 0) state.SkipWithError("conversion stopped");
    benchmark::DoNotOptimize(o);
  }
  count_allocs(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  tis_cs_free(cs);
}

void run_iconv(benchmark::State &state, const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 3);
  const long before = g_mallocs.load();
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
      state.SkipWithError("iconv stopped");
    benchmark::DoNotOptimize(op);
  }
  count_allocs(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  iconv_close(cd);
}

void Latin1ToUtf8_tis(benchmark::State &s) { run_tis(s, "ISO88591", latin1_text(), tis_to_utf8_r); }
void Latin1ToUtf8_iconv(benchmark::State &s) { run_iconv(s, "UTF-8", "ISO-8859-1", latin1_text()); }
void Utf8ToLatin1_tis(benchmark::State &s) { run_tis(s, "ISO88591", utf8_text(), tis_from_utf8_r); }
void Utf8ToLatin1_iconv(benchmark::State &s) { run_iconv(s, "ISO-8859-1", "UTF-8", utf8_text()); }
void SjisToUtf8_tis(benchmark::State &s) { run_tis(s, "SJIS", sjis_text(), tis_to_utf8_r); }
void SjisToUtf8_iconv(benchmark::State &s) { run_iconv(s, "UTF-8", "SJIS", sjis_text()); }

} // namespace

BENCHMARK(Latin1ToUtf8_tis);
BENCHMARK(Latin1ToUtf8_iconv);
BENCHMARK(Utf8ToLatin1_tis);
BENCHMARK(Utf8ToLatin1_iconv);
BENCHMARK(SjisToUtf8_tis);
BENCHMARK(SjisToUtf8_iconv);

BENCHMARK_MAIN();
