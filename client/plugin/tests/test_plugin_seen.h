// test_plugin_seen.h - what the test SASL plug-in records of its calls,
// read by the tests through the symbols wevtest_seen_1 and wevtest_seen_2
// (one per build of the plug-in).
#ifndef WEV_CLIENT_PLUGIN_TESTS_TEST_PLUGIN_SEEN_H
#define WEV_CLIENT_PLUGIN_TESTS_TEST_PLUGIN_SEEN_H

#include <dlfcn.h>

struct WevtestSeen {
  int id;       // which build of the plug-in
  int inits;    // calls of its initialisation function
  int binds;
  int cleanups; // calls of the clean-up it stores under key 302
  int argc;
  char argv0[64];
  char mech[32];
  char dn[128];
  char host[128];
  int hadDn;    // key 201 present
  int saslMode; // key 208
  int tickets;
  void *ccache; // what the release functions were given
  void *context;
};

// The record of plug-in build 1 or 2 once it is loaded, else null.
inline WevtestSeen *wevtestSeen(int id) {
  return static_cast<WevtestSeen *>(dlsym(RTLD_DEFAULT, id == 1 ? "wevtest_seen_1" : "wevtest_seen_2"));
}

#endif
