// Registration: libsqlstore loaded as the host loads it, the slots in the
// host's order, a refusal part way, and the controls in every case.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "store/core/tests/core_env.h"

namespace {

// What the store stored, in order, and the slot this test's block refuses.
std::vector<int> g_stored;
int g_refuse = 0;
constexpr int kRefused = 7;

}  // namespace

// The host's parameter block, watched: every store goes to the real block
// except the one slot a test refuses.
extern "C" int slapi_pblock_set(slapi_pblock* pb, int slot, void* value) {
  using Set = int (*)(slapi_pblock*, int, void*);
  static Set real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "slapi_pblock_set"));
  if (slot == SLAPI_PLUGIN_ARGV || slot == SLAPI_PLUGIN_ARGC) return real(pb, slot, value);
  g_stored.push_back(slot);
  if (g_refuse != 0 && slot == g_refuse) return kRefused;
  return real(pb, slot, value);
}

namespace {

const int kOrder[58] = {200,  201,  202,  203,  204,  205,  206,  207,  -19,  209,  210,  208,
                        -72,  -73,  -62,  -63,  -64,  -86,  -65,  -66,  -69,  -70,  -71,  -89,
                        -90,  -91,  -92,  -93,  -124, -125, -117, -118, -119, -120, -123, -121,
                        -122, -132, -15,  -16,  -17,  -18,  -87,  302,  -104, -105, -106, -107,
                        -108, -109, -110, -111, -112, -113, -114, -115, -116, -97};

const std::pair<const char*, int> kControls[9] = {
    {"2.16.840.1.113730.3.4.2", -1},    {"1.3.6.1.4.1.32473.1.10.5", 120}, {"1.2.840.113556.1.4.473", 4},
    {"1.2.840.113556.1.4.319", 4},      {"1.3.6.1.4.1.42.2.27.8.5.1", 253}, {"1.2.840.113556.1.4.805", 32},
    {"1.3.6.1.4.1.32473.1.10.21", -1},  {"1.3.6.1.4.1.32473.1.10.26", 96}, {"1.3.6.1.4.1.32473.1.10.25", 96},
};

std::string libraryPath() {
  const char* lib = getenv("WEV_BUILD_LIB");
  return std::string(lib ? lib : ".") + "/libsqlstore.so";
}

void expectControls() {
  for (auto [oid, mask] : kControls) EXPECT_EQ(slapi_get_supported_control_mask(oid), mask) << oid;
}

class Registration : public ::testing::Test {
 protected:
  Registration() {
    slapi_clear_registrations();
    g_stored.clear();
    g_refuse = 0;
  }
  ~Registration() override {
    g_refuse = 0;
    slapi_clear_registrations();
  }
  storetest::Logs logs_;
};

TEST_F(Registration, NewPluginRecordsTheSlotsInOrder) {
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_DATABASE, libraryPath().c_str(), "rdbm_backend_init", 0, nullptr);
  ASSERT_NE(p, nullptr) << dlerror();
  ASSERT_EQ(g_stored.size(), 58u);
  for (size_t i = 0; i < 58; ++i) EXPECT_EQ(g_stored[i], kOrder[i]) << "store " << i + 1;

  // The life-cycle slots hold the exported functions; the thread hooks are
  // cleared; every other slot holds a function.
  const std::pair<int, const char*> named[] = {
      {-19, "rdbm_back_init"}, {210, "rdbm_back_close"}, {201, "rdbm_back_unbind"}, {208, "rdbm_back_abandon"}};
  for (auto [slot, name] : named) {
    void* v = nullptr;
    ASSERT_EQ(slapi_pblock_get(p->plg_pb, slot, &v), 0) << slot;
    EXPECT_EQ(v, dlsym(p->plg_handle, name)) << name;
  }
  for (int slot : kOrder) {
    void* v = reinterpret_cast<void*>(1);
    ASSERT_EQ(slapi_pblock_get(p->plg_pb, slot, &v), 0) << slot;
    if (slot == -15 || slot == -16)
      EXPECT_EQ(v, nullptr) << slot;
    else
      EXPECT_NE(v, nullptr) << slot;
  }
  expectControls();
  slapi_plugin_free(p);
}

// A block that refuses a store: the earlier slots stay, no later one is
// stored, the refusal's result comes back, the debug line names the slot,
// and the controls are registered all the same.
TEST_F(Registration, RefusedSlotStopsTheSequence) {
  void* lib = dlopen(libraryPath().c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int (*)(slapi_pblock*)>(dlsym(lib, "rdbm_backend_init"));
  ASSERT_NE(init, nullptr);
  for (int refuse : {202, -19}) {
    SCOPED_TRACE(refuse);
    slapi_clear_registrations();
    g_stored.clear();
    g_refuse = refuse;
    slapi_pblock* pb = slapi_pblock_new();
    EXPECT_EQ(init(pb), kRefused);
    size_t at = 0;
    while (kOrder[at] != refuse) ++at;
    ASSERT_EQ(g_stored.size(), at + 1);
    for (size_t i = 0; i < 58; ++i) {
      void* v = nullptr;
      EXPECT_EQ(slapi_pblock_get(pb, kOrder[i], &v) == 0, i < at) << kOrder[i];
    }
    EXPECT_NE(logs_.debug().find("rdbm backend initialization error. Function number=" + std::to_string(refuse) + "\n"),
              std::string::npos)
        << logs_.debug();
    expectControls();
    slapi_pblock_destroy(pb);
  }
  dlclose(lib);
}

}  // namespace
