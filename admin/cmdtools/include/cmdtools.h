/*
 * cmdtools.h - what every command-line program of the suite shares
 * (libcmdtools): the start-up of the process environment, the program
 * name, usage and version texts, the debug level from an option, the
 * redirection of standard error, a yes/no question and a password prompt
 * without echo, the three log files of a tool run, and the database
 * administration library, opened by name once per process and reached
 * only through the cmd* wrappers.
 *
 * Messages are those of catalog 29 (and the tools' own catalogs for their
 * usage texts). The functions belong to the single main thread of a tool.
 * The header compiles as C and as C++.
 */
#ifndef WEV_ADMIN_CMDTOOLS_CMDTOOLS_H
#define WEV_ADMIN_CMDTOOLS_CMDTOOLS_H

#include <stdbool.h>
#include <stdio.h>

#include "include/wev_export.h"
#include "ossupport/include/oslibs.h"
#include "security/include/aes_keydata.h"

WEV_EXTERN_C_BEGIN

/* The version text every program prints for its version option. */
WEV_EXPORT extern const char *const CMDTOOLS_PRODUCT_BANNER;

/* ---- start-up, usage and dialogue ---- */

/* LANG (en_US when unset), TISDIR, NLSPATH, the locale of the environment
 * and the message library; first thing a program does. */
WEV_EXPORT void initCommandLineUtility(void);
/* 0 (also when TISDIR is already set), 1 no installation directory, or the
 * result of setting the variable. */
WEV_EXPORT int setTISDir(void);
/* Puts <install>/nls/msg/%L/%N in front of NLSPATH unless it is there
 * already: 0, 1 no installation directory, 90 no memory, or the result of
 * setting the variable. */
WEV_EXPORT int setNLSPath(void);
/* The part of path behind its last "/" (inside path); null for null. */
WEV_EXPORT const char *getProgramName(const char *path);
/* The usage text of usage number 0 to 23 with the program's name. */
WEV_EXPORT void printUsage(int usage, int force, const char *programPath);
WEV_EXPORT void printVersionInfo(const char *programPath, int toLogFile, const char *buildDate,
                                 const char *buildTime);
/* The core file, file size and data segment limits, soft and hard. */
WEV_EXPORT void printProcessInfo(void);
/* A decimal level, or a hexadecimal one when the decimal reading gives 0,
 * with the bits 0xC8110000 added; starts the trace facility. */
WEV_EXPORT void setDebugFromString(const char *level);
/* Standard error appended to path (created 0600 when missing); null after
 * message 58, 59, 60 or 61. A root caller never follows a link there. */
WEV_EXPORT FILE *redirectStderr(const char *path);
/* Asks the message (catalog, number) until the answer is the yes or the
 * no answer (letters in any case); false also at the end of input. */
WEV_EXPORT bool askQuestion(int catalog, int msgnum, const char *yesAnswer, const char *noAnswer);
/* Prompts with the message (number, catalog) and reads one line with the
 * terminal's echo off (put back before returning, and before the process
 * ends on code 3, which ends it with status 0, or on an interrupt). A new
 * string the caller frees; "" at the end of input; null, and nothing
 * printed, for a line longer than 255 characters. */
WEV_EXPORT char *getPwdWithoutDisplaying(int msgnum, int catalog);

/* ---- the log files of a tool run ---- */

/* Chooses, checks or creates the tool log, the call-level log and the
 * command log (of the instance, or the administration logs without one)
 * and hands them to the message library and the database library: 0, 50
 * a log cannot be written (message 73), 80 the instance's paths are not
 * known, 90 the administration logs' paths cannot be built. */
WEV_EXPORT int setCommandLogging(const char *instanceName, const char *configFile);

/* Makes each missing directory of path, outermost first (root's, 0755),
 * the last one with owner, group and mode: what a new machine lacks of a
 * folder a tool needs. True when path is a directory at the end. */
WEV_EXPORT bool makeMissingLevels(const char *path, const char *owner, const char *group, int mode);

/* ---- the database administration library ---- */

/* The opened library; null while it is not loaded. */
WEV_EXPORT extern SharedLibHandle *g_pLoadDBUtils;
/* 0 loaded (or loaded before), 90 no library path, 32 the library cannot
 * be opened (a root caller opens only one owned by root that nobody else
 * may write), 1 an entry point is missing (the library is unloaded). */
WEV_EXPORT int loadDbUtilsShared(void);
/* Unloads, clears *handle, prints message 56 naming the symbol; 1. */
WEV_EXPORT int clearDbUtilsShared(SharedLibHandle **handle, const char *symbol);

/* Wrappers of the library's entry points; without the library they do
 * nothing and answer false, 1, null or nothing. Those that change the
 * database print their start, success and failure messages. */
WEV_EXPORT bool cmdDoesQX7InstanceExist(const char *qx7Instance);
WEV_EXPORT const char *cmdGetQX7LogFile(void);
WEV_EXPORT void cmdSetQX7LogFile(const char *path);
WEV_EXPORT const char *cmdGetQX7CommandLogFile(void);
WEV_EXPORT void cmdSetQX7CommandLogFile(const char *path);
WEV_EXPORT int cmdSetQX7Instance(const char *qx7Instance);
WEV_EXPORT int cmdCreateQX7Instance(const char *qx7Instance, const char *fencedUser);
WEV_EXPORT int cmdDropQX7Instance(const char *qx7Instance, bool force);
WEV_EXPORT bool cmdStartQX7Instance(const char *qx7Instance);
WEV_EXPORT bool cmdStopQX7Instance(const char *qx7Instance);
WEV_EXPORT bool cmdUncatalogInstanceNode(const char *qx7Instance);
WEV_EXPORT bool cmdUnCatalogRemoteNode(const char *qx7Instance);
WEV_EXPORT bool cmdCatalogInstanceNode(const char *qx7Instance);
WEV_EXPORT bool cmdCatalogRemoteNode(const char *host, const char *service);
WEV_EXPORT bool cmdSetNullQX7COMM(const char *owner, const char *qx7Instance);
WEV_EXPORT bool cmdSetQX7COMM(const char *owner, const char *qx7Instance, const char *protocols);
/* Attaches to the node "wevrnode" when remote is set; the messages name
 * the instance all the same. */
WEV_EXPORT bool cmdUpdateDatabaseManager(const char *qx7Instance, const char *userId,
                                         const char *password, bool remote);
WEV_EXPORT bool cmdCallQx7empfa(const char *qx7Instance, const char *dbName, const char *userId,
                                const char *password);
WEV_EXPORT bool cmdRegTCPIPServices(const char *qx7Instance);
WEV_EXPORT bool cmdUnregTCPIPServices(const char *qx7Instance);
WEV_EXPORT bool cmdDoesDatabaseExist(const char *qx7Instance, const char *dbName);
WEV_EXPORT bool cmdIsDatabaseUTF8(const char *dbName);
WEV_EXPORT char *cmdGetDatabaseLocation(const char *qx7Instance, const char *dbName);
WEV_EXPORT bool cmdCreateDatabase(const char *qx7Instance, const char *dbName, const char *alias,
                                  const char *userId, const char *password, const char *location,
                                  bool utf8, bool collation);
WEV_EXPORT bool cmdDropDatabase(const char *qx7Instance, const char *dbName);
WEV_EXPORT bool cmdUpdateDatabase(const char *qx7Instance, const char *dbName, const char *userId,
                                  const char *password, bool directoryDatabase);
WEV_EXPORT bool cmdAddLocalLoopback(const char *qx7Instance, const char *dbName, const char *userId,
                                    const char *location, const char *alias);
WEV_EXPORT bool cmdRemoveLocalLoopback(const char *qx7Instance, const char *alias);
WEV_EXPORT bool cmdAddLocalLoopbackChglog(const char *qx7Instance, const char *dbName,
                                          const char *userId, const char *location,
                                          const char *alias);
WEV_EXPORT bool cmdRemoveLocalLoopbackChglog(const char *qx7Instance, const char *alias);
WEV_EXPORT int cmdBackupDatabase(const char *qx7Instance, const char *dbName, const char *userId,
                                 const char *password, const char *directory, char **timestamp,
                                 unsigned int *size);
WEV_EXPORT int cmdRestoreDatabase(const char *sourceInstance, const char *targetInstance,
                                  const char *sourceDatabase, const char *targetDatabase,
                                  const char *userId, const char *password, const char *directory,
                                  const char *timestamp);
WEV_EXPORT bool cmdCatalogDatabase(const char *dbName, const char *alias, const char *node,
                                   const char *owner, const char *location);
WEV_EXPORT bool cmdUncatalogDatabase(const char *alias);
/* True when the library answers 0; no caller reads it. */
WEV_EXPORT bool cmdCatalogRemoteDatabase(const char *qx7Instance, const char *dbName,
                                         const char *alias, const char *userId,
                                         const char *password, const char *path);

/* ---- the common checks of the instance tools ---- */

/* The checks an instance tool runs before it changes anything: an instance
 * named (or the only one chosen, stored in *instanceName), registered, the
 * repository readable (writable with needWrite), the server (or with
 * adminDaemon the administration daemon) stopped with requireStopped, the
 * configuration file (stored in *configFile when null) there and writable,
 * version 6.0, both key stashes readable and matching the file, and no
 * proxy server unless allowProxy. 0, or the code of the first failing check
 * after its message. The directory key data stays installed. */
WEV_EXPORT int validateCmdUtility(char **instanceName, char **configFile, bool allowProxy, bool needWrite,
                                  bool requireStopped, bool adminDaemon);
/* Message 71 or 72 with the repository's path when it cannot be read or
 * written. */
WEV_EXPORT bool canReadInstRepository(void);
WEV_EXPORT bool canWriteInstRepository(void);
/* 0 stopped, 51 running (message 88 or 108), 50 not known (89 or 109). */
WEV_EXPORT int checkInstanceStopped(const char *instanceName, bool adminDaemon);
/* Each port above 0 free for the instance among the other instances (on
 * the given addresses, null: all): 0, 89 after message 95 of catalog 17 for
 * the first taken one, 80 the instances' table cannot be made. Another
 * instance whose configuration cannot be read is skipped after warning
 * 116. */
WEV_EXPORT int verifyPortsAreAvaliable(const char *instanceName, int port, int securePort, int adminPort,
                                       int adminSecurePort, char **addresses);
/* The instance's configuration key data, a new record the caller frees: 0,
 * 89 a null argument, 49 not loadable (both with message 106). */
WEV_EXPORT int loadCfgKeyStashfile(const char *instanceName, aes_key_data **keyData);
/* True for a process whose real user is root; else message 112. */
WEV_EXPORT bool isCurrentProcessOwner_Root(void);
/* The comma-separated addresses of the list, blanks dropped, each one of
 * this machine: a new null-ended array of new strings; null for a null
 * list, an address not of this machine (message 62), more than 40
 * addresses or one of 1000 bytes or more (message 62). */
WEV_EXPORT char **parseAndValidateIPs(const char *list);

WEV_EXTERN_C_END

#endif
