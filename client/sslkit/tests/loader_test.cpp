// loader_test.cpp - loading the SSL kit by name, the entry points it binds,
// the library path it sets up, the text of a kit status, and the cipher
// filter of the set-text entry point. Each test runs in a process of its
// own (CTest), so "not loaded yet" is a real starting state.
#include "client/sslkit/sslkit_internal.h"

#include "client/ber/ber_internal.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string buildLib(const char *file) {
  const char *lib = std::getenv("WEV_BUILD_LIB");
  return std::string(lib ? lib : ".") + "/" + file;
}

struct Freed {
  void operator()(char *p) const { std::free(p); }
};
std::string filtered(const char *value, const char *list) {
  std::unique_ptr<char, Freed> out(hex_filter(value, list));
  return out ? out.get() : "NULL";
}

// The build's kit by its path: a sanitizer runtime that intercepts dlopen
// would search a bare name from its own location, not the program's.
const char *buildKit() {
  static const std::string path = buildLib("libvkt7ssl.so");
  return path.c_str();
}

TEST(SslKitLoader, LoadsOnceAndBindsEveryEntryPoint) {
  EXPECT_STREQ(g_vktLibrary, "libvkt7ssl.so");
  EXPECT_STREQ(getVktError(VKT_WOULD_BLOCK), "VKTit not loaded");
  g_vktLibrary = buildKit();
  ASSERT_EQ(loadSkitShared(), 0);
  void *first = g_pLoadVKTit;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(loadSkitShared(), 0); // already loaded: nothing changes
  EXPECT_EQ(g_pLoadVKTit, first);
  void *ptrs[17] = {};
  getLoadPtrs(ptrs);
  const char *names[17] = {"vkt_environment_open", "vkt_environment_close",
                           "vkt_environment_init", "vkt_secure_soc_open",
                           "vkt_secure_soc_init", "vkt_secure_soc_close",
                           "vkt_secure_soc_read", "vkt_secure_soc_write",
                           nullptr /* the wrapper */, "vkt_attribute_get_buffer",
                           "vkt_attribute_set_numeric_value", "vkt_attribute_get_numeric_value",
                           "vkt_attribute_set_enum", "vkt_attribute_get_enum",
                           "vkt_attribute_set_callback", "vkt_attribute_get_cert_info",
                           "vkt_get_cert_by_label"};
  void *kit = dlopen(buildKit(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(kit, nullptr);
  for (int i = 0; i < 17; ++i) {
    if (names[i])
      EXPECT_EQ(ptrs[i], dlsym(kit, names[i])) << i;
    else
      EXPECT_EQ(ptrs[i], reinterpret_cast<void *>(vktAttributeSetBufferWrapper));
  }
  dlclose(kit);
  EXPECT_EQ(reinterpret_cast<void *>(pVktAttributeSetBuffer),
            reinterpret_cast<void *>(vktAttributeSetBufferWrapper));
  EXPECT_NE(pVktSecureSocRead, nullptr); // the BER layer's secure reads and writes
  EXPECT_NE(pVktSecureSocWrite, nullptr);
  EXPECT_STREQ(getVktError(VKT_WOULD_BLOCK), "VKT_WOULD_BLOCK: RC=502");
  EXPECT_STREQ(pBerSecureErrorText(VKT_ERROR_IO), "VKT_ERROR_IO: RC=406");
}

TEST(SslKitLoader, RefusesAMissingOrIncompleteKitAndTriesAgainLater) {
  // Starts from an unloaded kit whatever ran before in this process: a
  // partial kit is refused only while no kit is loaded, and what a load set
  // up beside the resolved entry points is cleared with it.
  if (g_pLoadVKTit) {
    clearLoadSkit(&g_pLoadVKTit, nullptr);
    pVktAttributeSetBuffer = nullptr;
    g_pVktKitSetBuffer = nullptr;
  }
  g_vktLibrary = nullptr;
  EXPECT_EQ(loadSkitShared(), 118);
  g_vktLibrary = "libno_such_kit.so";
  EXPECT_EQ(loadSkitShared(), 118);
  EXPECT_EQ(g_pLoadVKTit, nullptr);
  std::string partial = buildLib("libsslkit_partial.so");
  g_vktLibrary = partial.c_str();
  EXPECT_EQ(loadSkitShared(), 118);
  EXPECT_EQ(g_pLoadVKTit, nullptr);
  // Nothing points into the unloaded kit.
  EXPECT_STREQ(getVktError(1), "VKTit not loaded");
  void *ptrs[17];
  getLoadPtrs(ptrs);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(ptrs[i], nullptr) << i;
  }
  EXPECT_EQ(pVktSecureSocRead, nullptr);
  // The next set-up loads the real kit from the start.
  g_vktLibrary = buildKit();
  EXPECT_EQ(loadSkitShared(), 0);
  EXPECT_NE(g_pLoadVKTit, nullptr);
  EXPECT_NE(pVktGetCertByLabel, nullptr);
}

TEST(SslKitLoader, LibraryPathGetsUsrLibInFront) {
  struct Case {
    const char *before; // null: unset
    const char *after;
  } cases[] = {
      {nullptr, "/usr/lib"},
      {"/opt/x:/usr/lib", "/opt/x:/usr/lib"},
      {"/opt/x", "/usr/lib:/opt/x"},
      {"/usr/lib", "/usr/lib"},
  };
  const char *old = std::getenv("LD_LIBRARY_PATH");
  std::string keep = old ? old : "";
  for (const Case &c : cases) {
    if (c.before)
      setenv("LD_LIBRARY_PATH", c.before, 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(ldap_set_libpath(), 0);
    const char *now = std::getenv("LD_LIBRARY_PATH");
    EXPECT_STREQ(now ? now : "(unset)", c.after) << (c.before ? c.before : "(unset)");
  }
  if (old)
    setenv("LD_LIBRARY_PATH", keep.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

TEST(SslKitCipherFilter, WeakCodesGoAsWholeUnits) {
  const char *weak = "00010203040506096264";
  struct Case {
    const char *value, *list, *result;
  } cases[] = {
      {"0A0504090306", weak, "0A"}, {"0A2F", weak, "0A2F"}, {"1020", weak, "1020"},
      {"0A5", weak, "NULL"},        {"", weak, ""},         {"0A05", "", ""},
      {"6264", weak, ""},           {"0062", weak, ""},     {"2062", weak, "20"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(filtered(c.value, c.list), c.result) << c.value << " / " << c.list;
  EXPECT_EQ(filtered(nullptr, weak), "NULL");
}

TEST(SslKitCipherFilter, AllowingWeakCiphersNeedsTrueInAnyCase) {
  struct Case {
    const char *value; // null: unset
    int allowed;
  } cases[] = {{nullptr, 0}, {"TRUE", 1}, {"true", 1}, {"TrUe", 1}, {"yes", 0}, {"TRUE ", 0}, {"", 0}};
  for (const Case &c : cases) {
    if (c.value)
      setenv("LDAP_OPT_ALLOW_WEAK_CIPHER", c.value, 1);
    else
      unsetenv("LDAP_OPT_ALLOW_WEAK_CIPHER");
    EXPECT_EQ(weak_ciphers_are_allowed(), c.allowed) << (c.value ? c.value : "(unset)");
  }
  unsetenv("LDAP_OPT_ALLOW_WEAK_CIPHER");
}

// What the kit keeps of a cipher list set through the wrapper.
TEST(SslKitCipherFilter, WrapperHandsTheFilteredListToTheKit) {
  g_vktLibrary = buildKit();
  ASSERT_EQ(loadSkitShared(), 0);
  EXPECT_EQ(vktAttributeSetBufferWrapper(nullptr, VKT_KEYRING_FILE, "x", 0), VKT_INVALID_HANDLE);
  vkt_handle env = nullptr;
  ASSERT_EQ(pVktEnvOpen(&env), 0);
  auto kept = [&](int id) {
    char *p = nullptr;
    int n = 0;
    return pVktAttributeGetBuffer(env, id, &p, &n) == 0 ? std::string(p, static_cast<size_t>(n))
                                                        : std::string("<error>");
  };
  unsetenv("LDAP_OPT_ALLOW_WEAK_CIPHER");
  // All codes weak: the kit gets an empty list and refuses it.
  EXPECT_EQ(pVktAttributeSetBuffer(env, VKT_V3_CIPHER_SPECS, "0001", 0), VKT_ERROR_BAD_V3_CIPHER);
  // An explicit length follows the filtered list.
  EXPECT_EQ(pVktAttributeSetBuffer(env, VKT_TLSV10_CIPHER_SPECS, "05352F", 6), 0);
  EXPECT_EQ(kept(VKT_TLSV10_CIPHER_SPECS), "352F");
  // An odd list cannot be filtered: it is refused and never reaches the
  // kit, whatever the kit would make of it.
  ASSERT_EQ(pVktAttributeSetBuffer(env, VKT_V3_CIPHER_SPECS, "352F", 0), 0);
  static int reached;
  reached = 0;
  VktAttributeSetBufferFn kit = g_pVktKitSetBuffer;
  g_pVktKitSetBuffer = [](vkt_handle, int, const char *, int) {
    ++reached;
    return 0;
  };
  for (const char *odd : {"0A5", "010", "2F0"})
    for (int id : {VKT_V3_CIPHER_SPECS, VKT_TLSV10_CIPHER_SPECS})
      EXPECT_EQ(pVktAttributeSetBuffer(env, id, odd, 0), VKT_ERROR_BAD_V3_CIPHER) << odd;
  g_pVktKitSetBuffer = kit;
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(kept(VKT_V3_CIPHER_SPECS), "352F");
  // Weak codes allowed by the process still find no weak suite in the kit.
  setenv("LDAP_OPT_ALLOW_WEAK_CIPHER", "True", 1);
  EXPECT_EQ(pVktAttributeSetBuffer(env, VKT_V3_CIPHER_SPECS, "00012F", 0), 0);
  EXPECT_EQ(kept(VKT_V3_CIPHER_SPECS), "2F");
  unsetenv("LDAP_OPT_ALLOW_WEAK_CIPHER");
  // Other attributes pass unchanged.
  EXPECT_EQ(pVktAttributeSetBuffer(env, VKT_KEYRING_FILE, "/k/a.kdb", 0), 0);
  EXPECT_EQ(kept(VKT_KEYRING_FILE), "/k/a.kdb");
  EXPECT_EQ(pVktEnvClose(&env), 0);
}

} // namespace
