// secutil_bench.cpp - costs of the password and key library: deriving a
// key data record (the stash-file creation cost), masking and unmasking a
// configuration secret, and verifying a bind against each stored form.
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "security/include/slapd_mask.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The kit where the loader's second candidate location looks for it.
struct KitInstall {
  std::string home;
  KitInstall() {
    char tmpl[] = "/tmp/secbench.XXXXXX";
    home = mkdtemp(tmpl);
    for (std::string p : {home + "/lib", home + "/lib/krx", home + "/lib/krx/krxlib"})
      mkdir(p.c_str(), 0755);
    std::string kit = std::string(WEV_BENCH_LIB_DIR) + "/libvkt7krxs.so";
    if (symlink(kit.c_str(), (home + "/lib/krx/krxlib/libvkt7krxs.so").c_str()) != 0)
      abort();
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
  }
  ~KitInstall() { (void)system(("rm -rf " + home).c_str()); }
};
KitInstall gKit;

void BM_DeriveKeyData(benchmark::State &state) {
  std::string seed(static_cast<size_t>(state.range(0)), 's');
  for (auto _ : state) {
    aes_key_data *kd = nullptr;
    if (genTmpKeyDataVal(seed.c_str(), "abcdefghijkl", &kd) != 0)
      state.SkipWithError("derivation failed");
    freeAesKeyData(kd);
  }
}
BENCHMARK(BM_DeriveKeyData)->Arg(12)->Arg(1016)->Unit(benchmark::kMillisecond);

void BM_MaskRoundTrip(benchmark::State &state) {
  for (auto _ : state) {
    char *m = nullptr, *c = nullptr;
    _slapd_utils_encode_buffer("the database password", &m);
    _slapd_utils_decode_buffer(m, &c);
    benchmark::DoNotOptimize(c);
    _slapd_utils_decode_buffer_free(&c);
    _slapd_utils_encode_buffer_free(&m);
  }
}
BENCHMARK(BM_MaskRoundTrip);

void BM_VerifyBind(benchmark::State &state) {
  const int code = static_cast<int>(state.range(0));
  aes_key_data *kd = nullptr;
  genTmpKeyDataVal("bench-seed-value", "abcdefghijkl", &kd);
  char *stored = nullptr;
  int len = format_password(code, "ab", kd, "secret", 6, &stored);
  for (auto _ : state)
    benchmark::DoNotOptimize(verify_password("secret", 6, stored, len, 1, kd));
  free(stored);
  freeAesKeyData(kd);
}
BENCHMARK(BM_VerifyBind)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(5);

} // namespace

BENCHMARK_MAIN();
