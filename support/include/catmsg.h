/*
 * catmsg.h - catalog messages: every user-visible message of the servers
 * and tools, named by catalog id (0 to 34) and message number, printed on
 * standard error and appended to the error log when its class is enabled;
 * the process-wide log paths, the message-class mask and the counts.
 *
 * Message texts come from the installed catalog of the current locale, or
 * from the built-in English tables. String inserts are UTF-8 and printed in
 * the code page of the locale.
 *
 * Lock order: the message mutexes before set_locale_mutex, the environment
 * lock and the debug lock.
 *
 * The header compiles as C and as C++.
 */
#ifndef WEV_SUPPORT_CATMSG_H
#define WEV_SUPPORT_CATMSG_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include "wev_export.h"
#include "textsvc/include/ldap_charconv.h"

WEV_EXTERN_C_BEGIN

/* Message classes chosen by callers; 16 goes to the log file only. */
#define CATMSG_CLASS_LOG_ONLY 16
#define CATMSG_DEFAULT_MASK 9
#define CATMSG_NUM_CATALOGS 35

/* One catalog: its file, whether it is open, and its built-in table
 * (entry 0 the catalog's name, entry n message n). */
typedef struct cat_key {
  ldap_catd_t catd;
  char *file_name;
  int opened;
  const char *const *table;
  int count;
  int first;
  int open_tried;
} cat_key;

WEV_EXPORT extern cat_key *cat_keys[];

/* Start-up: the catalog records, the mask (9), the locks; once per process. */
WEV_EXPORT void InitPrintMessage(void);
WEV_EXPORT void debug_cat_key_init(void);
WEV_EXPORT void init_cat_name(const char *override_var, const char *default_file, char **out);
WEV_EXPORT void InitMutex(void);

/* The text of a message (never null; owned by the catalog or the table). */
WEV_EXPORT const char *getmessage(int msgnum, int catid, int catalog_only);
WEV_EXPORT const char *check_msg_table(int msgnum, cat_key *key);

/* Printing. */
WEV_EXPORT int PrintMessage(int catid, int msgclass, int msgnum, ...);
WEV_EXPORT int PrintMessageCmdLine(int catid, int msgclass, int msgnum, int force, int toFile, ...);
WEV_EXPORT int vPrintMessage(const char **text, int catid, int msgclass, int msgnum, va_list args);
WEV_EXPORT int vPrintMessageFile(const char **text, int catid, int msgclass, int msgnum,
                                 va_list args);
WEV_EXPORT int getPrintedMessage(char *buf, int size, int catid, int msgclass, int msgnum, ...);
WEV_EXPORT int LogError(int msgclass, const char *prefix, const char *format, ...);
WEV_EXPORT int vLogError(int msgclass, const char *prefix, const char *format, va_list args);
WEV_EXPORT int logCLIError(const char *prefix, int nativeRc, const char *state,
                           const char *message);
WEV_EXPORT int ClearMessage(int which);
WEV_EXPORT int ClearLogFile(const char *path);

/* A message with UTF-8 string inserts, printed in the locale's code page;
 * at most 10 arguments, no floating point, no %n. 0 or -1. */
WEV_EXPORT int ldx_printf(FILE *stream, const char *format, va_list args);
WEV_EXPORT char *xlate_utf8_to_localcp(const char *utf8);

/* State (read without locks; writers take the matching lock). */
WEV_EXPORT extern unsigned int ldap_syslog;
WEV_EXPORT extern int ldap_quiet_mode;
WEV_EXPORT extern char *g_errorFile;
WEV_EXPORT extern char *cli_errorFile;
WEV_EXPORT extern char *g_massimportFile;
WEV_EXPORT extern char *g_lostAndFoundLogFile;
WEV_EXPORT extern char *g_toolsLogFile;
WEV_EXPORT extern pthread_mutex_t PrintMessage_mutex;
WEV_EXPORT extern pthread_mutex_t CLIPrintMessage_mutex;
WEV_EXPORT extern pthread_mutex_t ldap_syslog_mutex;
WEV_EXPORT extern pthread_mutex_t g_errorFile_mutex;
WEV_EXPORT extern pthread_mutex_t g_cli_errorFile_mutex;
WEV_EXPORT extern pthread_mutex_t g_massimportFile_mutex;
WEV_EXPORT extern pthread_mutex_t g_lostAndFoundLogFile_mutex;
WEV_EXPORT extern pthread_mutex_t g_toolsLogFile_mutex;

WEV_EXPORT unsigned int read_ldap_syslog(void);
WEV_EXPORT void write_ldap_syslog(unsigned int mask);
WEV_EXPORT int lock_ldap_syslog(void);
WEV_EXPORT int unlock_ldap_syslog(void);

WEV_EXPORT const char *read_g_errorFile(void);
WEV_EXPORT const char *write_g_errorFile(const char *path);
WEV_EXPORT int lock_g_errorFile(void);
WEV_EXPORT int unlock_g_errorFile(void);
WEV_EXPORT const char *read_g_cliErrorFile(void);
WEV_EXPORT const char *write_g_cliErrorFile(const char *path);
WEV_EXPORT int lock_g_CLI_errorFile(void);
WEV_EXPORT int unlock_g_CLI_errorFile(void);
WEV_EXPORT const char *read_g_BulkErrorFile(void);
WEV_EXPORT const char *write_g_BulkErrorFile(const char *path);
WEV_EXPORT int lock_g_massimportFile(void);
WEV_EXPORT int unlock_g_massimportFile(void);
WEV_EXPORT const char *read_g_lostAndFoundLogFile(void);
WEV_EXPORT const char *write_g_lostAndFoundLogFile(const char *path);
WEV_EXPORT int lock_g_lostAndFoundLogFile(void);
WEV_EXPORT int unlock_g_lostAndFoundLogFile(void);
WEV_EXPORT const char *read_g_toolsLogFile(void);
WEV_EXPORT const char *write_g_toolsLogFile(const char *path);
WEV_EXPORT int lock_g_toolsLogFile(void);
WEV_EXPORT int unlock_g_toolsLogFile(void);

WEV_EXPORT void setQuietMode(int on);
WEV_EXPORT int isQuietMode(void);
WEV_EXPORT int getNumErrorLogMessages(void);
WEV_EXPORT int getNumCliLogMessages(void);
WEV_EXPORT void initNumErrorLogMessages(void);
WEV_EXPORT void initNumCliLogMessages(void);

WEV_EXTERN_C_END

#endif /* WEV_SUPPORT_CATMSG_H */
