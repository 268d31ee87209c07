// kit_fixture.h - the SSL kit as its callers see it: loaded by file name
// from the build's library folder with its entry points resolved by name,
// plus small owners for environments, sockets and descriptors.
#ifndef VKT7SSL_TESTS_KIT_FIXTURE_H
#define VKT7SSL_TESTS_KIT_FIXTURE_H

#include "platform/vkt7ssl/include/vkt.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kittest {

// Loads the kit with dlopen once per process and lets tests call it through a table of function
// pointers, so the library is used across its real exported C interface. kit() fills the table on
// first use, and Env and Soc make all their calls through it. Both start with a null handle, and
// their destructors release only what was really obtained. The declaring macro takes each
// pointer's type from the header, with :: naming the global function rather than the member being
// declared.
#define KIT_FN(name) decltype(&::name) name = nullptr;
struct Kit {
  // Never passed to dlclose, so the function pointers stay valid until the process ends.
  void *lib = nullptr;
  KIT_FN(vkt_environment_open)
  KIT_FN(vkt_environment_close)
  KIT_FN(vkt_environment_init)
  KIT_FN(vkt_secure_soc_open)
  KIT_FN(vkt_secure_soc_init)
  KIT_FN(vkt_secure_soc_close)
  KIT_FN(vkt_secure_soc_read)
  KIT_FN(vkt_secure_soc_write)
  KIT_FN(vkt_attribute_set_buffer)
  KIT_FN(vkt_attribute_get_buffer)
  KIT_FN(vkt_attribute_set_callback)
  KIT_FN(vkt_attribute_get_cert_info)
  KIT_FN(vkt_attribute_set_numeric_value)
  KIT_FN(vkt_attribute_get_numeric_value)
  KIT_FN(vkt_attribute_set_enum)
  KIT_FN(vkt_attribute_get_enum)
  KIT_FN(vkt_strerror)
  KIT_FN(vkt_get_cert_by_label)
};
#undef KIT_FN

inline std::string kitPath() {
  // With the variable unset the path becomes "./libvkt7ssl.so". The slash makes dlopen open that
  // very file instead of searching the library path.
  const char *lib = std::getenv("WEV_BUILD_LIB");
  return std::string(lib ? lib : ".") + "/libvkt7ssl.so";
}

// The loaded kit (aborts the test program when it cannot be loaded).
inline const Kit &kit() {
  // A function-local static is initialised once even when several threads arrive together, so
  // tests may call kit() from their own threads.
  static Kit k = [] {
    Kit r;
    // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
    // kit's symbols from satisfying other libraries.
    r.lib = dlopen(kitPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!r.lib)
      std::abort();
#define KIT_SYM(name) r.name = reinterpret_cast<decltype(r.name)>(dlsym(r.lib, #name));
    KIT_SYM(vkt_environment_open)
    KIT_SYM(vkt_environment_close)
    KIT_SYM(vkt_environment_init)
    KIT_SYM(vkt_secure_soc_open)
    KIT_SYM(vkt_secure_soc_init)
    KIT_SYM(vkt_secure_soc_close)
    KIT_SYM(vkt_secure_soc_read)
    KIT_SYM(vkt_secure_soc_write)
    KIT_SYM(vkt_attribute_set_buffer)
    KIT_SYM(vkt_attribute_get_buffer)
    KIT_SYM(vkt_attribute_set_callback)
    KIT_SYM(vkt_attribute_get_cert_info)
    KIT_SYM(vkt_attribute_set_numeric_value)
    KIT_SYM(vkt_attribute_get_numeric_value)
    KIT_SYM(vkt_attribute_set_enum)
    KIT_SYM(vkt_attribute_get_enum)
    KIT_SYM(vkt_strerror)
    KIT_SYM(vkt_get_cert_by_label)
#undef KIT_SYM
    return r;
  }();
  return k;
}

struct Env {
  vkt_handle h = nullptr;
  Env() { kit().vkt_environment_open(&h); }
  ~Env() {
    if (h)
      kit().vkt_environment_close(&h);
  }
  // A copy would hold the same handle and close it a second time.
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;
  int set(int id, const std::string &text) const {
    return kit().vkt_attribute_set_buffer(h, id, text.c_str(), 0);
  }
  int setEnum(int id, int value) const { return kit().vkt_attribute_set_enum(h, id, value); }
  std::string get(int id) const {
    char *p = nullptr;
    int n = 0;
    // A failed lookup becomes "<error>", so it shows up as a readable mismatch in a test's
    // comparison.
    return kit().vkt_attribute_get_buffer(h, id, &p, &n) == 0 ? std::string(p, n) : "<error>";
  }
  int init() const { return kit().vkt_environment_init(h); }
};

struct Soc {
  vkt_handle h = nullptr;
  int fd = -1;
  // The kit's socket is closed first, while its descriptor is still open; the other order would
  // leave it holding a closed number.
  ~Soc() {
    if (h)
      kit().vkt_secure_soc_close(&h);
    if (fd >= 0)
      close(fd);
  }
  int set(int id, const std::string &text) const {
    return kit().vkt_attribute_set_buffer(h, id, text.c_str(), 0);
  }
  std::string get(int id) const {
    char *p = nullptr;
    int n = 0;
    return kit().vkt_attribute_get_buffer(h, id, &p, &n) == 0 ? std::string(p, n) : "<error>";
  }
};

} // namespace kittest

#endif
