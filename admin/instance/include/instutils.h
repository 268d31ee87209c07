// instutils.h - the instance repository of a machine (libinstance): the
// registered directory-server instances with their location, version and
// description, the paths of every directory and file of an instance, and
// the start, stop and status of its two programs.
//
// The repository is the LDIF file /opt/ORV/ldap/wevinstinfo/wevinstances.ldif
// with the container "CN=WEV INSTANCES" and one entry
// "cn=<name>,CN=WEV INSTANCES" per instance; the constructor creates the
// directory (root, group wevldap, 0755), the file (0644) and the container
// when they are missing. An instance's home is <location>/wevslapd-<name>.
//
// Results are LDAP result codes: 0 success, 1 no access object on the
// repository, 16 attribute absent, 32 not registered or not found, 50 a
// file cannot be reached or used, 68 already registered, 89 a missing
// argument or a type outside its table, 90 no memory; others are passed on
// from the configuration access interface. Strings handed out are the
// caller's (free). Objects are short-lived and used by one thread.
#ifndef WEV_ADMIN_INSTANCE_INSTUTILS_H
#define WEV_ADMIN_INSTANCE_INSTUTILS_H

#include "include/wev_export.h"

namespace WEVConfigUtils {
class CfgUtils;
}

namespace WEVInstanceUtils {

// Directory types of getInstanceDirPath.
enum InstanceDirType {
  INST_DIR_HOME = 0,       // <home>
  INST_DIR_ETC = 1,        // <home>/etc
  INST_DIR_LOGS = 2,       // <home>/logs
  INST_DIR_TMP = 3,        // <home>/tmp
  INST_DIR_LDAPIMPORT = 4  // <home>/logs/ldapimport
};

// File types of getInstanceFilePath.
enum InstanceFileType {
  INST_FILE_CONFIG = 0,           // etc/orvslapd.conf
  INST_FILE_SLAPD_PID = 1,        // tmp/slapd.pid
  INST_FILE_ADMIN_PID = 2,        // tmp/adminsvcd.pid
  INST_FILE_QX7LOAD_LOG = 3,      // logs/ldapimport/qx7load.log
  INST_FILE_MASSIMPORT_STATUS = 4,// logs/massimport_status
  INST_FILE_AUDIT_LOG = 5,        // logs/audit.log
  INST_FILE_CFG_KEYSTASH = 6,     // etc/orvslapdcfg.ksf
  INST_FILE_DIR_KEYSTASH = 7,     // etc/orvslapddir.ksf
  INST_FILE_CONN_LOG = 8,         // etc/ldapconn.log
  INST_FILE_INST_PROFILE = 9,     // wevprofile
  INST_FILE_USER_PROFILE = 10,    // userprofile
  INST_FILE_SLAPD_SERVICE = 11,   // etc/orvslapdService.cmd
  INST_FILE_ADMIN_SERVICE = 12,   // etc/adminsvcdService.cmd
  INST_FILE_SCRIPTRUNNER = 13     // etc/scriptrunner
};

// Log file types of getInstanceLogFilePath, all in <home>/logs.
enum InstanceLogType {
  INST_LOG_SLAPD = 0,         // orvslapd.log
  INST_LOG_AUDIT = 1,         // audit.log
  INST_LOG_QX7CLI = 2,        // qx7cli.log
  INST_LOG_MASSIMPORT = 3,    // massimport.log
  INST_LOG_ADMIN = 4,         // adminsvcd.log
  INST_LOG_ADMIN_AUDIT = 5,   // adminaudit.log
  INST_LOG_TRACE = 6,         // traceorvslapd.log
  INST_LOG_TOOLS = 7,         // wevtools.log
  INST_LOG_LOSTANDFOUND = 8,  // lostandfound.log
  INST_LOG_QX7CLICMDS = 9     // qx7clicmds.log
};

// Schema file types of getInstanceSchemaFilePath, all in <home>/etc.
enum InstanceSchemaType {
  INST_SCHEMA_CONFIG_AT = 0,    // V3.config.at
  INST_SCHEMA_CONFIG_OC = 1,    // V3.config.oc
  INST_SCHEMA_ORV_AT = 2,       // V3.orv.at
  INST_SCHEMA_ORV_OC = 3,       // V3.orv.oc
  INST_SCHEMA_SYSTEM_AT = 4,    // V3.system.at
  INST_SCHEMA_SYSTEM_OC = 5,    // V3.system.oc
  INST_SCHEMA_USER_AT = 6,      // V3.user.at
  INST_SCHEMA_USER_OC = 7,      // V3.user.oc
  INST_SCHEMA_SYNTAXES = 8,     // V3.ldapsyntaxes
  INST_SCHEMA_MATCHING = 9,     // V3.matchingrules
  INST_SCHEMA_MODIFIED = 10     // V3.modifiedschema
};

// Answers of statusInstance.
enum InstanceStatus { INST_NOT_RUNNING = 0, INST_RUNNING = 1, INST_STATUS_UNKNOWN = 2 };

class WEV_EXPORT ServerInstanceRepository {
public:
  // One instance as listed; five owned strings (description may be null).
  struct _InstanceEntry {
    char *dn;
    char *name;
    char *location;
    char *version;
    char *description;
  };

  ServerInstanceRepository();
  virtual ~ServerInstanceRepository();
  ServerInstanceRepository(const ServerInstanceRepository &) = delete;
  ServerInstanceRepository &operator=(const ServerInstanceRepository &) = delete;

  int getBindStatus();
  char *getRepositoryPath();
  bool isValidInstanceName(const char *name);
  char *constructInstanceDN(const char *name);
  bool doesInstanceExist(const char *name);

  int addServerInstance(const char *name, const char *location, const char *version,
                        const char *description);
  int removeServerInstance(const char *name);
  // The DNs of every instance entry; *dns is written only when there is one.
  int getServerInstanceDNList(char ***dns, int *count);
  int getInstanceCN(const char *dn, char **name);
  // The location comes back without a trailing "/" or "\"; the setter cuts
  // it off the caller's own string before storing.
  int getInstanceLocation(const char *name, char **location);
  int setInstanceLocation(const char *name, char *location);
  int getInstanceVersion(const char *name, char **version);
  int setInstanceVersion(const char *name, char *version);
  int getInstanceDescription(const char *name, char **description);
  int setInstanceDescription(const char *name, char *description);
  int removeInstanceDescription(const char *name);
  int getServerInstanceDetails(const char *name, char **cn, char **location, char **version,
                               char **description);
  // Every instance with its details; *list is written only when there is
  // one, and released with freeServerInstDetailsList.
  int getServerInstDetailsList(_InstanceEntry ***list, int *count);
  int freeServerInstDetailsList(_InstanceEntry **list, int count);
  int createContainerEntry();
  int getInstAttribute(const char *dn, const char *attr, char **value);
  int setInstAttribute(const char *dn, const char *attr, char *value);
  int removeInstAttribute(const char *dn, const char *attr);

  // Paths of an instance; composed only, nothing is checked on disk.
  int getInstanceDirPath(const char *name, const int dirType, char **path);
  int getInstanceFilePath(const char *name, const int fileType, char **path);
  int getInstanceLogFilePath(int logType, char **path, const char *name);
  int getInstanceSchemaFilePath(int schemaType, char **path, const char *name);

  // The directory server (server true, "orvslapd") or the administration
  // daemon ("adminsvcd") of an instance, run through the instance's
  // etc/scriptrunner with the arguments -e <program> -I <name> and argv,
  // each passed as one word. When the caller is root the runner must be a
  // regular file owned by root without group or other write (else 50).
  // 89 for a missing name, argc > 0 without argv, an argument holding a
  // shell metacharacter, or arguments longer than 1024 bytes together.
  int startInstance(const char *name, int argc, const char **argv, bool server);
  // Ends the process named by the program's process-id file when it runs
  // that program (asked to end, then killed after a grace time), and waits
  // for its end. 0 also when nothing was running.
  int stopInstance(const char *name, bool server);
  // InstanceStatus: 0 not running, 1 running, 2 cannot tell.
  int statusInstance(const char *name, bool server);
  // 0 the file is usable or was created (with one missing parent
  // directory); 50 access denied, 32 cannot be created, 19 a directory.
  int checkFileStatus(char *path);

private:
  char *m_repositoryPath;
  int m_bindStatus;
  WEVConfigUtils::CfgUtils *m_configUtils;
};

} // namespace WEVInstanceUtils

#endif
