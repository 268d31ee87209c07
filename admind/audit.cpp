// The administration audit log (see adm_audit.h).
#include "admind/include/adm_audit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/host_operation.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

AdminAuditManager *g_auditManager = nullptr;

namespace {

const char kAuditCtrlOid[] = "1.3.6.1.4.1.32473.1.10.22";
const char *const kLabels[] = {"Bind--bindDN: ", "Unbind--bindDN: ", "extended operation--bindDN: ",
                               "Search--bindDN: "};

// The report state of the process: which file's open failure and which
// file's full file system have been reported (once each, until it works
// again).
std::string g_openReported;
bool g_openReportedFlag = false;
std::string g_fullReported;
bool g_fullReportedFlag = false;

char *dupOrNull(const char *s) { return s ? strdup(s) : nullptr; }

}  // namespace

std::string adm_audit_escape(const char *text) {
  std::string out;
  if (!text) return out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    switch (*p) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          char b[5];
          snprintf(b, sizeof b, "\\x%02x", *p);
          out += b;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out;
}

AdminAuditManager::AdminAuditManager() {
  pthread_mutex_init(&recordLock_, nullptr);
  pthread_mutex_init(&openReportLock_, nullptr);
  pthread_mutex_init(&fullReportLock_, nullptr);
}

AdminAuditManager::AdminAuditManager(const AdminAuditManager &o) : AdminAuditManager() { *this = o; }

AdminAuditManager &AdminAuditManager::operator=(const AdminAuditManager &o) {
  if (this == &o) return *this;
  auditEnabled = o.auditEnabled;
  free(auditFileName);
  auditFileName = dupOrNull(o.auditFileName);
  auditMaxUIDLen = o.auditMaxUIDLen;
  auditMaxUID = o.auditMaxUID;
  auditAllowControlNonAdmin = o.auditAllowControlNonAdmin;
  return *this;
}

AdminAuditManager::~AdminAuditManager() {
  auditEnabled = false;
  free(auditFileName);
  pthread_mutex_destroy(&recordLock_);
  pthread_mutex_destroy(&openReportLock_);
  pthread_mutex_destroy(&fullReportLock_);
}

void AdminAuditManager::setAuditFileName(const char *name) {
  free(auditFileName);
  auditFileName = dupOrNull(name);
}

char *AdminAuditManager::getFileName() { return dupOrNull(auditFileName); }

void AdminAuditManager::initAuditControlSettings() {
  char *v = ldap_getenv("SLAPD_AUDIT_UID_MAX_LENGTH");
  if (v && atoi(v) > 0)
    auditMaxUIDLen = atoi(v);
  else
    PrintDebug(LDAP_DEBUG_TRACE, "SLAPD_AUDIT_UID_MAX_LENGTH set to default value %i\n", auditMaxUIDLen);
  free(v);
  v = ldap_getenv("SLAPD_AUDIT_MAX_NUM_UID");
  if (v && atoi(v) > 0)
    auditMaxUID = atoi(v);
  else
    PrintDebug(LDAP_DEBUG_TRACE, "SLAPD_AUDIT_MAX_NUM_UID set to default value %i\n", auditMaxUID);
  free(v);
  v = ldap_getenv("SLAPD_AUDIT_DISABLE_NON_ADMIN");
  if (v) auditAllowControlNonAdmin = strcasecmp(v, "TRUE") != 0;
  free(v);
}

char *AdminAuditManager::getTimeStamp_() {
  PrintDebug(LDAP_DEBUG_TRACE, "audit_get_timestamp entered\n");
  char *buf = static_cast<char *>(calloc(1, 1024));
  if (!buf) return nullptr;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm local, utc;
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // mktime reads the UTC broken-down time as standard time (isdst 0 from
  // gmtime), so the offset is the zone's standard one and DST marks the
  // season.
  const long offset = static_cast<long>(difftime(now, mktime(&utc)));
  size_t n = strftime(buf, 25, "%Y-%m-%d-%H:%M:%S.", &local);
  const long a = offset < 0 ? -offset : offset;
  int rc = snprintf(buf + n, 1024 - n, "%03d%s%02i:%02i%s", static_cast<int>(tv.tv_usec / 1000),
                    offset >= 0 ? "+" : "-", static_cast<int>(a / 3600), static_cast<int>((a % 3600) / 60),
                    local.tm_isdst > 0 ? "DST" : "");
  if (rc < 0 || static_cast<size_t>(rc) >= 1024 - n)
    PrintDebug(LDAP_DEBUG_TRACE, "getTimeStamp: wev_snprintf failed. rc=%d\n", rc);
  PrintDebug(LDAP_DEBUG_TRACE, "exiting audit_get_timestamp\n");
  return buf;
}

int AdminAuditManager::openAuditLog_(int *fd) {
  *fd = -1;
  if (!auditFileName) {
    PrintDebug(LDAP_DEBUG_TRACE, "Admin Audit log file is not specified!\n");
    return 80;
  }
  // Never through a symbolic link: the daemon may run as root until its
  // user switch, and the file's folder belongs to the instance owner.
  const mode_t old = umask(077);
  *fd = open(auditFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int err = errno;
  umask(old);
  if (*fd >= 0) {
    pthread_mutex_lock(&openReportLock_);
    g_openReportedFlag = false;
    g_openReported.clear();
    pthread_mutex_unlock(&openReportLock_);
    return 0;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Could not open admin audit log file %s, errno = %d!\n", auditFileName, err);
  pthread_mutex_lock(&openReportLock_);
  if (!(g_openReportedFlag && strcasecmp(g_openReported.c_str(), auditFileName) == 0)) {
    g_openReported = auditFileName;
    g_openReportedFlag = true;
    slapi_printmessage(11, 2, 18, auditFileName);
  }
  pthread_mutex_unlock(&openReportLock_);
  return 80;
}

int AdminAuditManager::closeAuditLogFileAndCheckForFull_(int *fd, const int count, int err) {
  if (close(*fd) != 0 && err == 0) err = errno;
  *fd = -1;
  pthread_mutex_lock(&fullReportLock_);
  int rc = 0;
  if (err == ENOSPC) {
    PrintDebug(LDAP_DEBUG_TRACE, "Could not log an audit entry, errno = %d\n", err);
    if (!(g_fullReportedFlag && strcasecmp(g_fullReported.c_str(), auditFileName) == 0)) {
      g_fullReported = auditFileName;
      g_fullReportedFlag = true;
      slapi_printmessage(11, 2, 5, auditFileName);
    }
    rc = 80;
  } else {
    if (count < 0) {
      PrintDebug(LDAP_DEBUG_TRACE, "Could not log an audit entry, errno = %d\n", err);
      rc = 80;
    }
    g_fullReportedFlag = false;
    g_fullReported.clear();
  }
  pthread_mutex_unlock(&fullReportLock_);
  return rc;
}

int AdminAuditManager::admAuditLogEntry_(const char *timeStamp, const char *record, bool noPrefix) {
  int fd = -1;
  if (openAuditLog_(&fd) != 0) return -1;
  while (lockf(fd, F_LOCK, 0) != 0 && errno == EINTR) {
  }
  std::string text = noPrefix ? "" : "AuditV3--";
  text += timeStamp ? timeStamp : "";
  text += record ? record : "";
  int count = 0, err = 0;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      count = -1;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (count == 0) count = static_cast<int>(done);
  lseek(fd, 0, SEEK_SET);
  lockf(fd, F_ULOCK, 0);
  return closeAuditLogFileAndCheckForFull_(&fd, count, err) == 0 ? count : -1;
}

void AdminAuditManager::writeRecord_(const CALL_TYPE kind, const char *bindDN, const char *clientIP,
                                     const int port, const int connectionID, const char *text) {
  char *ts = getTimeStamp_();
  pthread_mutex_lock(&recordLock_);
  char portText[25], connText[25];
  int rc = snprintf(portText, sizeof portText, "%d", port);
  if (rc < 0 || rc >= 25) PrintDebug(LDAP_DEBUG_TRACE, "writeRecord:1 wev_snprintf failed. rc=%d\n", rc);
  rc = snprintf(connText, sizeof connText, "%d", connectionID);
  if (rc < 0 || rc >= 25) PrintDebug(LDAP_DEBUG_TRACE, "writeRecord:2 wev_snprintf failed. rc=%d\n", rc);
  if (ts) {
    std::string r = "--V3 ";
    r += kLabels[kind];
    r += adm_audit_escape(bindDN);
    r += "--client: ";
    r += adm_audit_escape(clientIP);
    r += ":";
    r += portText;
    r += "--connectionID: ";
    r += connText;
    r += "--received: ";
    r += ts;
    r += "--";
    r += text ? text : "";
    r += "\n";
    admAuditLogEntry_(ts, r.c_str(), false);
  }
  pthread_mutex_unlock(&recordLock_);
  free(ts);
}

void AdminAuditManager::writeBindRecord(const char *dn, const char *ip, const int port, const int id,
                                        const char *text) {
  if (auditEnabled) writeRecord_(ADM_AUDIT_BIND, dn, ip, port, id, text);
}
void AdminAuditManager::writeUnBindRecord(const char *dn, const char *ip, const int port, const int id,
                                          const char *text) {
  if (auditEnabled) writeRecord_(ADM_AUDIT_UNBIND, dn, ip, port, id, text);
}
void AdminAuditManager::writeExOpRecord(const char *dn, const char *ip, const int port, const int id,
                                        const char *text) {
  if (auditEnabled) writeRecord_(ADM_AUDIT_EXOP, dn, ip, port, id, text);
}
void AdminAuditManager::writeSearchRecord(const char *dn, const char *ip, const int port, const int id,
                                          const char *text) {
  if (auditEnabled) writeRecord_(ADM_AUDIT_SEARCH, dn, ip, port, id, text);
}

void AdminAuditManager::writeStartupRecord() {
  if (!auditEnabled) {
    PrintMessage(11, 2, 30);
    return;
  }
  pthread_mutex_lock(&recordLock_);
  char *ts = getTimeStamp_();
  PrintMessage(11, 2, 28);
  admAuditLogEntry_(ts, getmessage(28, 11, 1), true);
  free(ts);
  pthread_mutex_unlock(&recordLock_);
}

void AdminAuditManager::writeShutdownRecord() {
  if (!auditEnabled) return;
  pthread_mutex_lock(&recordLock_);
  PrintMessage(11, 1, 29);
  char *ts = getTimeStamp_();
  admAuditLogEntry_(ts, getmessage(29, 11, 1), true);
  free(ts);
  pthread_mutex_unlock(&recordLock_);
}

void AdminAuditManager::freeIdValues(char **idList) {
  if (!idList) return;
  for (char **p = idList; *p; ++p) free(*p);
  free(idList);
}

char *AdminAuditManager::createRequestIDString(char **idList) {
  if (!idList || !idList[0] || auditMaxUID == 0) return strdup("RequestID: None\n");
  std::string out;
  for (int i = 0; idList[i] && i < auditMaxUID; ++i) {
    std::string id = adm_audit_escape(idList[i]);
    if (id.size() > static_cast<size_t>(auditMaxUIDLen)) id.resize(static_cast<size_t>(auditMaxUIDLen));
    out += "RequestID: " + id + "\n";
  }
  return strdup(out.c_str());
}

char *AdminAuditManager::createClientIPString(char *address) {
  if (!address) return strdup("ClientIP: None");
  std::string a = adm_audit_escape(address);
  if (a.size() > 46) a.resize(46);
  return strdup(("ClientIP: " + a).c_str());
}

char *AdminAuditManager::createAuditCtrlString(ldapcontrol *control) {
  BerElement *ber = ber_init2(&control->ldctl_value);
  if (!ber) {
    PrintDebug(LDAP_DEBUG_TRACE, "createAuditCtrlString: ber_init2 failed\n");
    return nullptr;
  }
  char **ids = nullptr;
  char *address = nullptr;
  if (ber_scanf(ber, "{{v}a}", &ids, &address) == LBER_DEFAULT) {
    PrintDebug(LDAP_DEBUG_TRACE, "createAuditCtrlString: ber_scanf failed.\n");
    freeIdValues(ids);
    free(address);
    ber_free(ber, 1);
    return nullptr;
  }
  ber_free(ber, 1);
  char *idText = createRequestIDString(ids);
  char *ipText = createClientIPString(address);
  const char *crit = control->ldctl_iscritical == 0 ? "false" : control->ldctl_iscritical == 1 ? "true" : "unknown";
  std::string t = std::string("\ncontrolType: ") + control->ldctl_oid + "\ncriticality: " + crit + "\n" +
                  (idText ? idText : "") + (ipText ? ipText : "");
  free(idText);
  free(ipText);
  freeIdValues(ids);
  free(address);
  return strdup(t.c_str());
}

int AdminAuditManager::auditChainingControl(const Connection *conn, const Operation *op, char **text) {
  LDAPControl **ctrls = nullptr;
  // The controls follow the request's element; op->o_ber stands at that
  // element's start (callers pass the operation before decoding it), and
  // a copy is read so that the caller's decoding is not disturbed.
  BerElement *copy = op->o_ber ? ber_dup(op->o_ber) : nullptr;
  if (!copy) return 90;
  int rc = ber_skip_element(copy) == 0 ? get_ctrls_from_ber(copy, &ctrls) : 2;
  free(copy);  // a shallow copy: the buffer stays the operation's
  if (rc == 0 && ctrls) {
    for (LDAPControl **c = ctrls; *c; ++c) {
      if (!(*c)->ldctl_oid || strcmp((*c)->ldctl_oid, kAuditCtrlOid) != 0) continue;
      if (auditAllowControlNonAdmin || (conn->c_user_type & 4)) *text = createAuditCtrlString(*c);
      break;
    }
  }
  ldap_controls_free(ctrls);
  return rc;
}
