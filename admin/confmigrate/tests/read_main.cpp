// read_main.cpp - reads a configuration file the way the server's tools do
// (the offline runtime's reader, without plug-in lines) and prints the
// reader's result (the configuration key stash given opens the password
// values); the chain test runs it on each migrated file. The
// relational back end's configuration call is answered here, as the
// binding by name finds it in the program.
#include <cstdio>

#include "offline/include/hostrt.h"
#include "platform/host/include/srv_globals.h"
#include "security/include/aes_keydata.h"
#include "support/include/debuglog.h"

extern "C" __attribute__((visibility("default"))) int rdbm_back_config32(slapi_pblock *) { return 0; }
extern "C" __attribute__((visibility("default"))) int rdbm_update_attr_cache_config(_Backend *) { return 0; }

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s config-file key-stash-file debug-file\n", argv[0]);
    return 2;
  }
  aes_key_data *key = nullptr;
  if (setAESKeyData(argv[2], &key) != 0) {
    fprintf(stderr, "cannot read the key stash %s\n", argv[2]);
    return 3;
  }
  g_cfgKeyData = key;
  setDebugFileName(argv[3]);
  write_ldap_debug(0xFFFF);
  g_configFile = argv[1];
  init();
  printf("rc=%d\n", read_config32(0, 0, BE_CALLER_BULKLOAD));
  return 0;
}
