// fe_test_server - the front end on the in-memory test back end, for tests
// and the load program (never installed).
//
//   fe_test_server --testbe <libtestbe.so> --suffix <dn> [--suffix <dn>]
//                  [--port N] [--local <path>] [--admin-dn <dn>]
//                  [--admin-pw-file <file>] [--workers N] [--max-pdu N]
//                  [--max-conns N] [--max-per-address N] [--reap-at N]
//                  [--admin-reserve N] [--max-queued N] [--write-timeout S]
//                  [--idle-timeout S] [--paged-limit N] [--paged-total N]
//                  [--paged-idle S] [--nonadmin-paging 0|1] [--max-queued-bytes N]
//                  [--max-queued-total N] [--max-names N] [--bind-delay-ms N]
//                  [--keydb <file> --keydb-pw-file <file> [--label L] [--ldaps]]
//                  [--sslkit <libvkt7ssl.so>] [--txnext <libtxnext.so>]
//                  [--audit-out <file>]
//
// With --txnext the client-transaction operations are loaded; with
// --audit-out the test back end's audit function writes one line per
// operation record ("op=<n> phase=<n> rc=<n> dn=<bind DN>") to the file. With a key
// database, StartTLS is offered on the plain port and --ldaps
// adds an ldaps port. Prints "PORT <n>" (and "LDAPS <n>") on lines of
// their own once it listens, serves until
// SIGTERM or SIGINT, then stops the front end and the back end and exits 0.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "server/frontend/include/frontend.h"
#include "platform/host/include/txn_flow.h"
#include "platform/host/tests/testbe.h"
#include "txn/include/tran_extop.h"

namespace {

int usage() {
  fprintf(stderr, "usage: fe_test_server --testbe LIB --suffix DN [options]\n");
  return 2;
}

FILE* g_auditOut = nullptr;
std::mutex g_auditMutex;

void audit_line(const audit_data* d) {
  if (!d || d->type != AUDIT_DATA_RECORD || !d->data) return;
  auto* r = static_cast<const audit_record*>(d->data);
  std::lock_guard<std::mutex> lock(g_auditMutex);
  fprintf(g_auditOut, "op=%d phase=%d rc=%d dn=%s\n", r->operation, r->phase, r->resultCode,
          r->bindDn ? r->bindDn : "");
  fflush(g_auditOut);
}

std::string read_secret(const char* path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lib = nullptr;
  std::vector<const char*> suffixes;
  std::string adminPw, keydbPw;
  const char* txnext = nullptr;
  const char* auditOut = nullptr;
  SocketConfig& cfg = gSocketConfig;
  cfg.port = 0;
  cfg.securePort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    ++i;
    if (a == "--testbe") lib = v;
    else if (a == "--suffix") suffixes.push_back(v);
    else if (a == "--port") cfg.port = atoi(v);
    else if (a == "--local") g_frontendSettings.localSocket = v;
    else if (a == "--admin-dn") g_frontendSettings.adminDn = v;
    else if (a == "--admin-pw-file") adminPw = read_secret(v);
    else if (a == "--workers") g_frontendSettings.workers = atoi(v);
    else if (a == "--max-pdu") g_frontendSettings.maxPduBytes = strtoul(v, nullptr, 10);
    else if (a == "--max-conns") g_frontendSettings.maxConnections = atoi(v);
    else if (a == "--max-per-address") g_frontendSettings.maxConnectionsPerAddress = atoi(v);
    else if (a == "--reap-at") g_frontendSettings.anonReapingThreshold = atoi(v);
    else if (a == "--admin-reserve") g_frontendSettings.adminReserve = atoi(v);
    else if (a == "--max-queued") g_frontendSettings.maxQueuedPerConnection = atoi(v);
    else if (a == "--write-timeout") g_frontendSettings.writeTimeoutSeconds = atoi(v);
    else if (a == "--idle-timeout") g_frontendSettings.idleTimeoutSeconds = atoi(v);
    else if (a == "--paged-limit") g_frontendSettings.pagedLimit = atoi(v);
    else if (a == "--paged-total") g_frontendSettings.pagedTotalLimit = atoi(v);
    else if (a == "--paged-idle") g_frontendSettings.pagedIdleSeconds = atoi(v);
    else if (a == "--nonadmin-paging") g_frontendSettings.allowNonAdminPaging = atoi(v);
    else if (a == "--max-queued-bytes") g_frontendSettings.maxQueuedBytesPerConnection = strtoul(v, nullptr, 10);
    else if (a == "--max-queued-total") g_frontendSettings.maxQueuedBytesTotal = strtoul(v, nullptr, 10);
    else if (a == "--max-names") g_frontendSettings.maxNamesPerRequest = atoi(v);
    else if (a == "--bind-delay-ms") g_frontendSettings.failedBindDelayMs = atoi(v);
    else if (a == "--keydb") cfg.keyRingFile = strdup(v);
    else if (a == "--keydb-pw-file") keydbPw = read_secret(v);
    else if (a == "--label") cfg.certLabel = strdup(v);
    else if (a == "--ldaps") cfg.securityMode = atoi(v) ? SOCKET_SECURITY_SSLTLS : SOCKET_SECURITY_TLS;
    else if (a == "--sslkit") g_frontendSettings.sslKitPath = v;
    else if (a == "--txnext") txnext = v;
    else if (a == "--audit-out") auditOut = v;
    else return usage();
  }
  if (!lib || suffixes.empty()) return usage();
  if (!adminPw.empty()) g_frontendSettings.adminPassword = adminPw.c_str();
  if (!keydbPw.empty()) cfg.keyRingPassword = strdup(keydbPw.c_str());

  // Only the main thread takes the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TestBackend t;
  switch (suffixes.size()) {
    case 1: t = testbe_attach(lib, {suffixes[0]}); break;
    default: t = testbe_attach(lib, {suffixes[0], suffixes[1]}); break;
  }
  if (!t.be) {
    fprintf(stderr, "fe_test_server: cannot load %s\n", lib);
    return 1;
  }
  Slapi_Plugin* audit = nullptr;
  if (auditOut) {
    g_auditOut = fopen(auditOut, "w");
    audit = g_auditOut ? newPlugin(SLAPI_PLUGIN_AUDIT, lib, "testbe_audit_init", 0, nullptr) : nullptr;
    auto sink = audit ? reinterpret_cast<void (*)(void (*)(const audit_data*))>(
                            dlsym(audit->plg_handle, "testbe_set_audit_sink"))
                      : nullptr;
    if (!sink || insertAuditPlugin(audit_backend, audit) != 0) {
      fprintf(stderr, "fe_test_server: cannot set up the audit output\n");
      return 1;
    }
    sink(audit_line);
  }
  Slapi_Plugin* txn = nullptr;
  if (txnext) {
    char start[] = TRAN_START_OID, end[] = TRAN_END_OID;
    char* targv[] = {start, end, nullptr};
    txn = newPlugin(SLAPI_PLUGIN_EXTENDEDOP, txnext, "tranExtOpInit", 2, targv);
    if (!txn || txn_flow_init() != 0 || newExtendedOp(nullptr, pGExtendedOps, txn, 0) != 0) {
      fprintf(stderr, "fe_test_server: cannot load %s\n", txnext);
      return 1;
    }
    // The registry keeps copies of the OID list; the plug-in's own goes.
    char** oids = nullptr;
    if (slapi_pblock_get(txn->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids) == 0) charray_free(oids);
    slapi_pblock_delete(txn->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST);
  }
  _portList* ports = nullptr;
  int rc = InitPortList(&ports, &cfg);
  if (rc != 0) {
    fprintf(stderr, "fe_test_server: cannot listen: %s\n", strerror(rc));
    testbe_detach(t);
    return 1;
  }
  rc = SocketStart(ports, 1);
  if (rc != 0) {
    fprintf(stderr, "fe_test_server: cannot start: %d\n", rc);
    testbe_detach(t);
    return 1;
  }
  printf("PORT %d\n", SocketPort(0));
  if (SocketPort(1)) printf("LDAPS %d\n", SocketPort(1));
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  SocketStop();
  txn_flow_shutdown();
  clearExtendedOps(pGExtendedOps);
  if (txn) slapi_plugin_free(txn);
  if (audit) {
    slapi_plugins_release(audit_backend, 1);
    fclose(g_auditOut);
  }
  testbe_detach(t);
  slapi_clear_registrations();
  initSocketConfigValues(&cfg);  // frees the texts set above
  return 0;
}
