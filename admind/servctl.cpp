// Server control: start, stop, restart and status of the instance's
// directory server. The server is started through the instance repository
// (its script runner), stopped by the same extended operation sent to the
// server itself and, when that fails, by ending the process its pid file
// names; its state is found by binding to it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/instance/include/instutils.h"
#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "client/include/ber.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_exop.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_ssl.h"
#include "ossupport/include/osmetachars.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "security/include/slapd_mask.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

using WEVInstanceUtils::ServerInstanceRepository;

namespace {

const char kServerCtrlOid[] = "1.3.6.1.4.1.32473.1.12.26";
const char kSeeLog[] = "See orvslapd.log for more information.";
const char kSslDn[] = "CN=SSL,CN=CONFIGURATION";

// Starts, stops and restarts of the server run one at a time: two
// administrators starting at once start one server.
std::mutex g_serverCtlMutex;

// The pause of a restart between the stop and the start, and how long a
// restart waits for the stopped server to be gone (and a start for the
// started one to come up).
constexpr int kRestartPauseSeconds = 6;
constexpr int kServerWaitSeconds = 60;

int err(int rc) {
  PrintDebug(LDAP_DEBUG_TRACE, "Extended operation %s returned rc=%d\n", kServerCtrlOid, rc);
  return rc;
}

bool isSSLOnly() { return strcasecmp(getCfgValue("orv-slapdSecurity", kSslDn).c_str(), "SSLOnly") == 0; }
std::string getKdb() { return getCfgValue("orv-slapdSslKeyDatabase", kSslDn); }
// The key database password in clear text; "" when none is configured
// (the key database's stash serves then).
std::string getKeyPw() {
  const std::string v = getCfgValue("orv-slapdSslKeyDatabasePW", kSslDn);
  if (v.empty() || strcasecmp(v.c_str(), "none") == 0) return "";
  char *clear = nullptr;
  if (_slapd_utils_decode_buffer(v.c_str(), &clear) != 0 || !clear) return "";
  std::string pw = clear;
  _slapd_utils_decode_buffer_free(&clear);
  return pw;
}
int portOf(const std::string &text, int fallback) { return text.empty() ? fallback : atoi(text.c_str()); }
int getSSLPort() { return portOf(getCfgValue("orv-slapdSecurePort", kSslDn), 636); }
int getPort() { return portOf(getCfgValue("orv-slapdPort", "CN=CONFIGURATION"), 389); }

// The primary administrator's DN and password, copied under the lock that
// guards their re-reads.
void adminAccount(std::string *dn, std::string *pw) {
  pthread_mutex_lock(&cfgMutex);
  *dn = adminDn ? adminDn : "";
  *pw = adminPw ? adminPw : "";
  pthread_mutex_unlock(&cfgMutex);
}

// A client session to the instance's own server, bound as the primary
// administrator (any bind answer within 45 s counts); null when the server
// could not be reached.
LDAP *bindToServer() {
  const char *host = g_ipAddressList && g_ipAddressList[0] ? g_ipAddressList[0] : nullptr;
  LDAP *ld = nullptr;
  if (isSSLOnly()) {
    const int port = getSSLPort();
    const std::string kdb = getKdb(), pw = getKeyPw();
    int reason = 0;
    if (ldap_ssl_environment_init(kdb.empty() ? nullptr : kdb.c_str(), pw.empty() ? nullptr : pw.c_str(), 0,
                                  &reason) != 0)
      return nullptr;
    ld = ldap_ssl_init(host, port, nullptr);
  } else {
    ld = ldap_init(host, getPort());
  }
  if (!ld) return nullptr;
  const int version = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  std::string dn, pw;
  adminAccount(&dn, &pw);
  const int msgid = ldap_simple_bind(ld, dn.c_str(), pw.c_str());
  explicit_bzero(pw.data(), pw.size());
  if (msgid == -1) {
    PrintDebug(LDAP_DEBUG_TRACE, "Coudln't perform simple bind!\n");
    ldap_unbind(ld);
    return nullptr;
  }
  struct timeval timeout = {45, 0};
  LDAPMessage *res = nullptr;
  int rc = ldap_result(ld, msgid, 1, &timeout, &res);
  if (rc == -1) {
    PrintDebug(LDAP_DEBUG_TRACE, "ldap_result returned -1!\n");
  } else if (rc == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "simple bind taking longer than 45 seconds!\n");
  } else if (rc != LDAP_RES_BIND) {
    PrintDebug(LDAP_DEBUG_TRACE, "Unknown result %d\n", rc);
  } else {
    PrintDebug(LDAP_DEBUG_TRACE, "ldap_async resulted OK\n");
  }
  if (res) ldap_msgfree(res);
  if (rc != LDAP_RES_BIND) {
    ldap_unbind(ld);
    return nullptr;
  }
  return ld;
}

// Binds to the instance's own server and, for an option other than 3,
// sends it the server-control request. 0 or the extended operation's
// result; -1 when the server could not be reached.
int sendOpToServer(int option) {
  LDAP *ld = bindToServer();
  if (!ld) return -1;
  int rc = 0;
  if (option != 3) {
    struct berval *value = createRequest(option, "localhost");
    char *oid = nullptr;
    struct berval *data = nullptr;
    rc = value ? ldap_extended_operation_s(ld, kServerCtrlOid, value, nullptr, nullptr, &oid, &data) : -1;
    ber_bvfree(value);
    ldap_memfree(oid);
    ber_bvfree(data);
  }
  ldap_unbind(ld);
  return rc;
}

// Whether the answering server says in its root DSE that it serves its
// configuration only (which it falls back to when it cannot start as
// configured).
bool servesConfigurationOnly() {
  LDAP *ld = bindToServer();
  if (!ld) return false;
  char attr[] = "orv-slapdisconfigurationmode";
  char *attrs[] = {attr, nullptr};
  LDAPMessage *res = nullptr;
  bool only = false;
  // As long as a bind may take: a server that never answers keeps no
  // worker.
  struct timeval timeout = {45, 0};
  if (ldap_search_st(ld, "", LDAP_SCOPE_BASE, "(objectclass=*)", attrs, 0, &timeout, &res) == 0) {
    LDAPMessage *e = ldap_first_entry(ld, res);
    char **v = e ? ldap_get_values(ld, e, attr) : nullptr;
    only = v && v[0] && strcasecmp(v[0], "TRUE") == 0;
    if (v) ldap_value_free(v);
  }
  if (res) ldap_msgfree(res);
  ldap_unbind(ld);
  return only;
}

int hardStop() {
  ServerInstanceRepository repo;
  return repo.stopInstance(g_srvInstanceName, true) != 0 ? 1 : 0;
}

// Waits (at most the server wait) until the server's state is one of the
// wanted ones; the last state seen.
int waitForStatus(bool (*wanted)(int)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kServerWaitSeconds);
  int status = serverStatusOp();
  while (!wanted(status) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status = serverStatusOp();
  }
  return status;
}

// The prepared options and the configuration file as the runner's words,
// the file one word whatever it holds; nothing passes a shell. 0, 53 for a
// file name the runner would refuse or split, or the repository's result;
// 1 when the started server never came up.
int callServerStart(const std::string &options) {
  std::vector<std::string> words;
  if (!options.empty()) words.push_back(options);
  if (g_configFile && *g_configFile) {
    if (checkForMetaChars(g_configFile) || strpbrk(g_configFile, " \t")) {
      PrintDebug(LDAP_DEBUG_TRACE, "The configuration file name %s cannot be given to the server.\n", g_configFile);
      return 53;
    }
    words.push_back("-f");
    words.push_back(g_configFile);
  }
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  ServerInstanceRepository repo;
  int rc = repo.startInstance(g_srvInstanceName, static_cast<int>(argv.size()), argv.data(), true);
  // The runner's wait status: its exit code is the result.
  if (rc > 255 && (rc & 0xff) == 0) rc >>= 8;
  if (rc != 0) return rc;
  // The runner does not wait for the server: a start is done once the
  // server answers (or at least runs).
  const int status = waitForStatus([](int s) { return s == 0; });
  if (status == 2) return 1;
  // A server that could not start as configured serves its configuration
  // only: unless that was asked for, the start failed (the server's log
  // says why).
  if (status == 0 && options != "-a" && servesConfigurationOnly()) {
    PrintDebug(LDAP_DEBUG_TRACE, "The server started in configuration only mode.\n");
    PrintMessage(11, 1, 55, g_srvInstanceName);
    return 80;
  }
  return 0;
}

// Starts the server unless it answers or runs already. The caller holds the
// server-control lock.
int serverStartInternal(const std::string &options) {
  PrintDebug(LDAP_DEBUG_TRACE, "serverStart entered with options %s\n", options.c_str());
  const int rc = serverStatusOp() == 2 ? callServerStart(options) : 0;
  return err(rc);
}

int serverStartOp(const char *options) {
  PrintDebug(LDAP_DEBUG_TRACE, "serverStart entered with options %s\n", options ? options : "");
  PrintDebug(LDAP_DEBUG_TRACE, "Checking for valid options before starting.\n");
  std::string prepared = options ? options : "";
  if (prepareAndCheckArgs(&prepared) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Invalid start options: Admin Daemon will not start the server.\n");
    return 53;
  }
  std::lock_guard<std::mutex> lock(g_serverCtlMutex);
  return err(serverStartInternal(prepared));
}

// The caller holds the server-control lock.
int serverStopLocked() {
  PrintDebug(LDAP_DEBUG_TRACE, "Server stop requested\n");
  const int status = serverStatusOp();
  int rc = 0;
  if (status == 0 || status == 1) {
    if (sendOpToServer(1) != 0) {
      PrintDebug(LDAP_DEBUG_TRACE, "Graceful shutdown unsuccessful, hard stopping slapd\n");
      rc = hardStop();
    }
  }
  return err(rc);
}

int serverStopOp() {
  std::lock_guard<std::mutex> lock(g_serverCtlMutex);
  return serverStopLocked();
}

// Stops, pauses, waits until the server is gone and starts it again; a
// server that never went or did not come back is a failure (1).
int serverRestartOp(const char *options) {
  PrintDebug(LDAP_DEBUG_TRACE, "Server restart requested\n");
  PrintDebug(LDAP_DEBUG_TRACE, "Checking for valid options before stopping.\n");
  std::string prepared = options ? options : "";
  if (prepareAndCheckArgs(&prepared) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Invalid restart options: Admin Daemon will not stop server.\n");
    return 53;
  }
  std::lock_guard<std::mutex> lock(g_serverCtlMutex);
  int rc = serverStopLocked();
  PrintDebug(LDAP_DEBUG_TRACE, "serverStop returned %d!\n", rc);
  if (rc == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(kRestartPauseSeconds));
    if (waitForStatus([](int s) { return s == 2; }) != 2) {
      PrintDebug(LDAP_DEBUG_TRACE, "The server did not stop: Admin Daemon will not start it.\n");
      rc = 1;
    } else {
      rc = serverStartInternal(prepared);
      PrintDebug(LDAP_DEBUG_TRACE, "serverStartInternal returned %d\n", rc);
    }
  }
  return err(rc);
}

}  // namespace

int prepareAndCheckArgs(std::string *options) {
  std::string &o = *options;
  std::string cleaned;
  for (char c : o)
    if (c != '\n' && c != '\t' && c != ' ') cleaned += c;
  const size_t dd = cleaned.find("--");
  if (dd != std::string::npos) cleaned.erase(dd, 2);
  PrintDebug(LDAP_DEBUG_TRACE, "Cleaned up server startup options are: %s\n", cleaned.c_str());
  if (!cleaned.empty() && cleaned != "-a" && cleaned != "-n") {
    PrintDebug(LDAP_DEBUG_TRACE, "Options to start the server are invalid.  Only -a and -n are allowed.\n");
    PrintMessage(11, 1, 51);
    return 53;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "All option to start server are valid.\n");
  o = cleaned;
  return 0;
}

int serverStatusOp(void) {
  if (sendOpToServer(3) == 0) return 0;
  PrintDebug(LDAP_DEBUG_TRACE, "Couldn't bind to orv-slapd!\n");
  PrintDebug(LDAP_DEBUG_TRACE, "Checking to see if there's a PID\n");
  ServerInstanceRepository repo;
  return repo.statusInstance(g_srvInstanceName, true) == WEVInstanceUtils::INST_RUNNING ? 1 : 2;
}

int serverCtrlOp(int option, char *arguments, struct berval **response) {
  PrintDebug(LDAP_DEBUG_TRACE, "serverStartStop entered\n");
  int rc = 0;
  switch (option) {
    case 0:
      rc = serverStartOp(arguments);
      break;
    case 1:
      rc = serverStopOp();
      break;
    case 2:
      rc = serverRestartOp(arguments);
      break;
    case 3:
      *response = createRequest(serverStatusOp(), kSeeLog);
      return err(0);
    case 4:
      PrintDebug(LDAP_DEBUG_TRACE, "Admin daemon stop requested\n");
      if (g_auditManager) g_auditManager->writeShutdownRecord();
      // At once and without an answer: the client's request is the end.
      _exit(0);
    default:
      PrintDebug(LDAP_DEBUG_TRACE, "Invalid enumeration value for the extop\n");
      rc = 2;
      break;
  }
  *response = createRequest(rc, kSeeLog);
  return err(rc);
}
