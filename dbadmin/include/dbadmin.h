/*
 * dbadmin.h - the database administration library (libdbadmin): the RDBMS
 * instance, node and database directories, communications, databases,
 * their 32K storage, loopback aliases, backup and restore of a directory
 * instance.
 *
 * Every operation has C linkage except the three marked C++ below. Integer
 * results are LDAP result codes (0 success, 89 null or unacceptable
 * argument, 90 no memory, 80 other failure, and the few codes an operation
 * names); the predicates answer true or false. Heap strings returned are
 * freed by the caller with free(). Programs of the RDBMS are started from
 * an argument vector (never through a shell), as the instance owner where
 * they need its environment, with their output appended to the command
 * log. The header compiles as C.
 */
#ifndef WEV_DBADMIN_DBADMIN_H
#define WEV_DBADMIN_DBADMIN_H

#include <stdbool.h>
#include <stdint.h>

#include "include/wev_export.h"
#include "platform/qx7/admin/include/qx7adm.h"

WEV_EXTERN_C_BEGIN

/* Node names used by the directory instance. */
#define DBADMIN_INSTANCE_NODE "wevinode"
#define DBADMIN_REMOTE_NODE "wevrnode"
#define DBADMIN_LOOPBACK_NODE "ldapqx7n"

/* Logs and the SQL status. */
WEV_EXPORT int checkSQLStatus(struct sqlca *ca);
WEV_EXPORT const char *getQX7LogFile(void);
WEV_EXPORT void setQX7LogFile(const char *path);
WEV_EXPORT void setQX7CommandLogFile(const char *path);
WEV_EXPORT const char *getQX7CommandLogFile(void);

/* RDBMS instances. getQX7Instances: a NULL-terminated heap array of heap
   names (caller frees each and the array), or NULL. */
WEV_EXPORT char **getQX7Instances(void);
WEV_EXPORT bool doesQX7InstanceExist(const char *name);
WEV_EXPORT char *getQX7Instance(void);
WEV_EXPORT int setQX7Instance(const char *name);
WEV_EXPORT int createQX7Instance(const char *instance, const char *user);
WEV_EXPORT int dropQX7Instance(const char *instance, bool force);
WEV_EXPORT bool startQX7Instance(const char *instance);
WEV_EXPORT bool stopQX7Instance(const char *instance);
WEV_EXPORT int attachQX7Instance(const char *node, const char *user, const char *password);
WEV_EXPORT bool detachQX7Instance(void);

/* Node directory entries. */
WEV_EXPORT bool catalogInstanceNode(const char *instance);
WEV_EXPORT bool catalogRemoteNode(const char *host, const char *port);
WEV_EXPORT bool catalogNodeTCPIP(const char *instance, const char *node, const char *service);
WEV_EXPORT bool uncatalogNodename(const char *node);
WEV_EXPORT bool uncatalogInstanceNode(void);
WEV_EXPORT bool uncatalogRemoteNode(void);
/* Whether the owner's database directory lists an entry of that alias. */
WEV_EXPORT bool doesNodeExist(const char *owner, const char *name);

/* Communications, service entries and manager configuration. */
WEV_EXPORT bool queryDatabaseManagerValue(uint16_t token, void *value);
WEV_EXPORT bool updateDatabaseManagerValue(uint16_t token, void *value);
WEV_EXPORT bool setQX7COMM(const char *owner, const char *instance, const char *value);
WEV_EXPORT bool setNullQX7COMM(const char *owner, const char *instance);
WEV_EXPORT bool updateDatabaseManager(const char *instance, const char *user, const char *password);
WEV_EXPORT bool callQx7empfa(const char *instance, const char *database, const char *user,
                             const char *password);
WEV_EXPORT bool regTCPIPServices(const char *instance);
WEV_EXPORT bool unregTCPIPServices(const char *instance);

/* Databases: existence, connection and properties. */
WEV_EXPORT bool doesDatabaseExist(const char *instance, const char *database);
WEV_EXPORT bool connectToDatabase(const char *instance, const char *database, const char *user,
                                  const char *password);
WEV_EXPORT bool isDatabaseUTF8(const char *database);
WEV_EXPORT char *getDatabaseLocation(const char *instance, const char *database);
WEV_EXPORT int getQX7Level(int *level, const char *instance);

/* Database creation, catalog and configuration. */
WEV_EXPORT int createDatabase(const char *instance, const char *database, const char *alias,
                              const char *user, const char *password, const char *path, bool utf8,
                              bool collation);
WEV_EXPORT int catalogRemoteDatabase(const char *instance, const char *database, const char *alias,
                                     const char *user, const char *password, const char *path);
WEV_EXPORT bool dropDatabase(const char *instance, const char *database);
WEV_EXPORT bool catalogDatabase(const char *database, const char *alias, const char *node,
                                const char *owner, const char *location);
WEV_EXPORT bool uncatalogDatabase(const char *alias);
WEV_EXPORT bool updateDatabase(const char *instance, const char *database, const char *user,
                               const char *password, bool large);

/* 32K buffer pool and tablespace. */
WEV_EXPORT char *form32kContDir(const char *instance, const char *database);
WEV_EXPORT bool create32kTablespace(const char *instance, const char *database, const char *user,
                                    const char *password, bool large);

/* Loopback aliases. */
WEV_EXPORT bool addLocalLoopback(const char *owner, const char *database, const char *user,
                                 const char *location, const char *alias);
WEV_EXPORT bool removeLocalLoopback(const char *instance, const char *alias);
WEV_EXPORT bool addLocalLoopbackChglog(const char *owner, const char *database, const char *user,
                                       const char *location, const char *alias);
WEV_EXPORT bool removeLocalLoopbackChglog(const char *owner, const char *alias);

/* Backup and restore. backupDatabase hands a new 15-byte time stamp to
   *timestamp on success (caller frees); size may be NULL. */
WEV_EXPORT int backupDatabase(const char *instance, const char *database, const char *user,
                              const char *password, const char *directory, char **timestamp,
                              unsigned int *size);
WEV_EXPORT int restoreDatabase(const char *sourceInstance, const char *targetInstance,
                               const char *sourceDatabase, const char *targetDatabase,
                               const char *user, const char *password, const char *directory,
                               const char *timestamp);

/* The database descriptor of the create call ("SQLDBD02"). */
struct qx7_db_descriptor {
  char eyecatcher[8];   /* "SQLDBD02" */
  char comment[31];
  int32_t collate;      /* collating sequence: 0 system, -2 identity, -11 16-bit identity */
  char collating[256];  /* user-defined sequence, unused */
  int16_t numsegs;      /* -1: the RDBMS default */
  int32_t extent;       /* default extent size, -1: the RDBMS default */
};

/* The territory record of the create call: code set and territory. */
struct qx7_db_territory {
  char codeset[18];
  char territory[34];
};

WEV_EXTERN_C_END

#ifdef __cplusplus
/* Executes one statement; 0, or the native code of the last diagnostic
   record (negative error, positive warning), -1 without one. */
WEV_EXPORT int sqlExecDirect(long statement, char *sql);
/* Frees the statement, connection and environment handles that are set
   and sets each variable to 0. */
WEV_EXPORT void sqlReleaseHandles(long *statement, long *connection, long *environment);
/* The descriptor defaults; returns its argument. */
WEV_EXPORT qx7_db_descriptor *Init_dbDescriptor_defaults(qx7_db_descriptor *descriptor);
#endif

#endif
