// adm_test_server - the engine with the test handler set as a program of
// its own, for clients that watch the server process (the hostile client
// measures its memory and descriptors) and for ldap-utils and
// python3-ldap. Prints "port N" once it listens; ends on SIGTERM with the
// engine's status.
//
//   adm_test_server [--keydb FILE --keydb-pw-file FILE --label L --sslkit LIB]
//
// With a key database the engine also listens on an SSL port ("ssl N").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "admind/include/adm_engine.h"
#include "admind/tests/test_handlers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"

int main(int argc, char **argv) {
  SocketConfig cfg = {};
  cfg.port = 0;
  cfg.securePort = -1;
  cfg.securityMode = SOCKET_SECURITY_NONE;
  const char *kit = nullptr;
  std::string pw;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--keydb") {
      cfg.keyRingFile = argv[i + 1];
    } else if (a == "--keydb-pw-file") {
      std::ifstream in(argv[i + 1]);
      std::getline(in, pw);
      cfg.keyRingPassword = pw.data();
    } else if (a == "--label") {
      cfg.certLabel = argv[i + 1];
    } else if (a == "--sslkit") {
      kit = argv[i + 1];
    }
  }
  if (cfg.keyRingFile) {
    cfg.securityMode = SOCKET_SECURITY_SSL;
    cfg.securePort = 0;
    if (srv_tls_start(&cfg, kit) != 0) return 4;
  }
  _portList *list = nullptr;
  if (srv_make_port_list(&list, &cfg, "127.0.0.1", nullptr) != 0) return 2;
  // The state's reset comes before the watcher, which may set it at once.
  admin_init();
  if (srv_watch_shutdown_signals() != 0) return 3;
  admtest::install(true);
  // The hostile client expects a client that takes nothing for 2 s cut off.
  g_adm_write_timeout_ms = 2000;
  // The threads' way out may take longer under the sanitizers (the test's
  // time scale, as the tests have it).
  const char *scale = getenv("WEV_TEST_TIME_SCALE");
  g_adm_shutdown_grace_ms = 3000 * (scale && atoi(scale) > 1 ? atoi(scale) : 1);
  printf("port %d\n", list[0].port);
  if (cfg.keyRingFile) printf("ssl %d\n", list[1].port);
  fflush(stdout);
  // Running only from the initial state: a stop signal that came since the
  // watcher started is not lost.
  int initial = 0;
  __atomic_compare_exchange_n(&g_server_state, &initial, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  int rc = Daemon(list);
  if (adm_threads_left() > 0) {
    fflush(nullptr);
    _exit(rc);
  }
  srv_free_port_list(list);
  return rc;
}
