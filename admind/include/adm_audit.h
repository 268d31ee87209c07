// adm_audit.h - the administration audit log: one record per bind,
// unbind, search and extended operation the daemon serves, one at start
// and one at stop, appended to the file the configuration names.
#ifndef WEV_ADMIND_ADM_AUDIT_H
#define WEV_ADMIND_ADM_AUDIT_H

#include <pthread.h>

#include <string>

#include "include/wev_export.h"

class Connection;
class Operation;
struct ldapcontrol;

enum CALL_TYPE { ADM_AUDIT_BIND = 0, ADM_AUDIT_UNBIND = 1, ADM_AUDIT_EXOP = 2, ADM_AUDIT_SEARCH = 3 };

class WEV_EXPORT AdminAuditManager {
 public:
  AdminAuditManager();
  AdminAuditManager(const AdminAuditManager &other);
  AdminAuditManager &operator=(const AdminAuditManager &other);
  virtual ~AdminAuditManager();

  void enableAudit() { auditEnabled = true; }
  void disableAudit() { auditEnabled = false; }
  bool isEnabled() const { return auditEnabled; }
  void setAuditFileName(const char *name);
  char *getFileName();  // heap copy, null when none
  void setAuditMaxUIDLen(const int n) { auditMaxUIDLen = n; }
  int getAuditMaxUIDLen() const { return auditMaxUIDLen; }
  void setAuditMaxUID(const int n) { auditMaxUID = n; }
  int getAuditMaxUID() const { return auditMaxUID; }
  void setAuditAllowControlNonAdmin(const bool b) { auditAllowControlNonAdmin = b; }
  bool getAuditAllowControlNonAdmin() const { return auditAllowControlNonAdmin; }
  void initAuditControlSettings();

  void writeBindRecord(const char *bindDN, const char *clientIP, const int port, const int connectionID,
                       const char *text);
  void writeUnBindRecord(const char *bindDN, const char *clientIP, const int port, const int connectionID,
                         const char *text);
  void writeExOpRecord(const char *bindDN, const char *clientIP, const int port, const int connectionID,
                       const char *text);
  void writeSearchRecord(const char *bindDN, const char *clientIP, const int port, const int connectionID,
                         const char *text);
  void writeStartupRecord();
  void writeShutdownRecord();

  // Reads the request's controls (op->o_ber still at the start of the
  // request's element); *text is set (heap) only when an audit control is
  // taken. The result of reading the controls.
  int auditChainingControl(const Connection *conn, const Operation *op, char **text);
  char *createAuditCtrlString(ldapcontrol *control);
  char *createRequestIDString(char **idList);
  char *createClientIPString(char *address);
  static void freeIdValues(char **idList);
  static char *getTimeStamp_();

 private:
  void writeRecord_(const CALL_TYPE kind, const char *bindDN, const char *clientIP, const int port,
                    const int connectionID, const char *text);
  int openAuditLog_(int *fd);
  int closeAuditLogFileAndCheckForFull_(int *fd, const int count, int err);
  int admAuditLogEntry_(const char *timeStamp, const char *record, bool noPrefix);

  bool auditEnabled = false;
  char *auditFileName = nullptr;
  pthread_mutex_t recordLock_;
  pthread_mutex_t openReportLock_;
  pthread_mutex_t fullReportLock_;
  int auditMaxUIDLen = 200;
  int auditMaxUID = 3;
  bool auditAllowControlNonAdmin = true;
};

// Client-supplied text as it may stand in one audit field: CR, LF, other
// control bytes and the backslash written as escapes, so that a client
// cannot forge a record or split one.
WEV_EXPORT std::string adm_audit_escape(const char *text);

WEV_EXPORT extern AdminAuditManager *g_auditManager;

#endif  // WEV_ADMIND_ADM_AUDIT_H
