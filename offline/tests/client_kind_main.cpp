// Reads the general settings of a configuration file with whichever client
// library build the program finds, and prints the reader's result: the
// reader test runs it with the relational build (its run path) and with the
// proxy build (LD_LIBRARY_PATH) to see both from the real libraries.
#include <cstdio>

#include "client/include/ldap_session.h"
#include "offline/include/hostrt.h"
#include "support/include/debuglog.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s config-file debug-file\n", argv[0]);
    return 2;
  }
  setDebugFileName(argv[2]);
  write_ldap_debug(0xFFFF);
  init();
  CFG* h = cfg_init();
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, argv[1]);
  if (cfg_bind_s(h, nullptr, nullptr, 128) != 0) return 3;
  int rc = getConfigurationInfo(h);
  cfg_unbind(h);
  printf("build=%d rc=%d\n", is_reentrant_client(), rc);
  return 0;
}
