// engine_fixture.h - the engine running in the test's own process on a
// loopback port, with the test handler set, started once per process.
#ifndef WEV_ADMIND_TESTS_ENGINE_FIXTURE_H
#define WEV_ADMIND_TESTS_ENGINE_FIXTURE_H

#include <chrono>
#include <thread>

#include "admind/include/adm_engine.h"
#include "admind/tests/test_handlers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"
#include "tests/support/test_util.h"

namespace admtest {

// The engine's plain port (0 when it could not start).
inline int enginePort() {
  static int port = [] {
    SocketConfig cfg = {};
    cfg.port = 0;
    cfg.securePort = -1;
    cfg.securityMode = SOCKET_SECURITY_NONE;
    _portList *list = nullptr;
    if (srv_make_port_list(&list, &cfg, "127.0.0.1", nullptr) != 0) return 0;
    install(false);
    // A client that stops reading is cut off after this long (scaled: a
    // test that watches a blocked writer sees it before the cut).
    g_adm_write_timeout_ms = static_cast<int>(wevtest::scaled(std::chrono::milliseconds(5000)).count());
    __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
    const int p = list[0].port;
    std::thread([list] { Daemon(list); }).detach();
    return p;
  }();
  return port;
}

}  // namespace admtest

#endif
