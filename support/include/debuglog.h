/*
 * debuglog.h - the process-wide debug log and serialised environment access.
 *
 * The lowest layer of the suite: a 32-bit debug mask with a fixed table from
 * debug levels (0xC8NN0000, category NN 1..19) to mask bits, debug lines with
 * a time stamp and the thread number, hex-and-ASCII dumps, the environment
 * calls every component uses instead of the platform's (which are not safe
 * against concurrent writers), and the few process-wide mutexes the client
 * library shares. Compiles as C and as C++.
 *
 * Lock order: env_var_mutex (lock_syscall_mutex) before debug_mutex.
 */
#ifndef WEV_SUPPORT_DEBUGLOG_H
#define WEV_SUPPORT_DEBUGLOG_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* Debug mask bits. */
#define LDAP_DEBUG_TRACE    0x0001
#define LDAP_DEBUG_PACKETS  0x0002
#define LDAP_DEBUG_ARGS     0x0004
#define LDAP_DEBUG_CONNS    0x0008
#define LDAP_DEBUG_BER      0x0010
#define LDAP_DEBUG_FILTER   0x0020
#define LDAP_DEBUG_MESSAGE  0x0040
#define LDAP_DEBUG_ACL      0x0080
#define LDAP_DEBUG_STATS    0x0100
#define LDAP_DEBUG_THREAD   0x0200
#define LDAP_DEBUG_REPL     0x0400
#define LDAP_DEBUG_PARSE    0x0800
#define LDAP_DEBUG_PERF     0x1000
#define LDAP_DEBUG_RDBM     0x2000
#define LDAP_DEBUG_REFERRAL 0x4000
#define LDAP_DEBUG_ERROR    0x8000
#define LDAP_DEBUG_ANY      0xFFFF

/* Levels in common use: the general trace level and the error level. */
#define LDAP_DEBUG_LEVEL_TRACE 0xC8010000u
#define LDAP_DEBUG_LEVEL_ERROR 0xC8110000u

/* Number of categories in levelmap (levels 0xC8010000 to 0xC8130000). */
#define LDAP_DEBUG_LEVELS 19

/* Result codes shared by the support libraries. */
#define LDAP_DEBUGLOG_LOCAL_ERROR 82
#define LDAP_DEBUGLOG_PARAM_ERROR 89
#define LDAP_DEBUGLOG_NO_MEMORY   90

/* Process-wide state (read and written by other components directly). */
WEV_EXPORT extern unsigned int ldap_debug;
WEV_EXPORT extern unsigned int levelmap[LDAP_DEBUG_LEVELS];
WEV_EXPORT extern int timeFlag;
WEV_EXPORT extern FILE *debug_fp;
WEV_EXPORT extern char *debug_file_string;
WEV_EXPORT extern pthread_mutex_t debug_mutex;
WEV_EXPORT extern int ldap_debug_envar_used;
WEV_EXPORT extern pthread_mutex_t env_var_mutex;
WEV_EXPORT extern pthread_mutex_t ConnectMutex;
WEV_EXPORT extern pthread_mutex_t SslMutex;
WEV_EXPORT extern pthread_mutex_t SaslPblockMutex;
WEV_EXPORT extern pthread_mutexattr_t mutex_attributes;
WEV_EXPORT extern int configfile_read;

/* Debug output. A level whose category is not 1..19 is shown under any of
 * the low 16 mask bits, like category 19. */
WEV_EXPORT void InitDebug(void);
WEV_EXPORT void PrintDebug(unsigned int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
WEV_EXPORT void PrintDebugVa(unsigned int level, const char *format, va_list args);
WEV_EXPORT void PrintDebugDump(const void *data, unsigned int length, const char *title);
WEV_EXPORT unsigned int read_ldap_debug(void);
WEV_EXPORT void write_ldap_debug(int mask);
WEV_EXPORT int write_ldap_debug_ptr(const int *mask);
WEV_EXPORT int SetDebugFromString(const char *text);
WEV_EXPORT int ldap_debug_envarused(void);
WEV_EXPORT const char *getDebugFileName(void);
WEV_EXPORT int setDebugFileName(const char *name);
WEV_EXPORT void ldap_debug_file_close(void);
WEV_EXPORT void getTimeStamp(char *buf);
WEV_EXPORT int ldap_get_thread_id(void);

/* Mutexes. */
WEV_EXPORT int ldap_init_all_mutex(void);
WEV_EXPORT int ldap_mutex_lock(pthread_mutex_t *m);
WEV_EXPORT int ldap_mutex_unlock(pthread_mutex_t *m);
WEV_EXPORT int lock_syscall_mutex(void);
WEV_EXPORT int unlock_syscall_mutex(void);

/* Environment. ldap_getenv's result is the caller's to free. Values of
 * variables whose names mark them as secrets (PASS, PWD, SECRET, KEY,
 * TOKEN, CRED, STASH) are logged as "pw(***)". ldap_putenv keeps the text
 * in the environment; it returns -1 when the text is not NAME=value, the
 * lock fails or the platform refuses it. */
WEV_EXPORT int ldap_chkenv(const char *name);
WEV_EXPORT char *ldap_getenv(const char *name);
WEV_EXPORT int ldap_putenv(char *assignment);
WEV_EXPORT int ldap_change_env_var(int where, const char *name, char separator,
                                   const char *value);
WEV_EXPORT int ldap_path_is_found(char separator, const char *list, const char *item);
WEV_EXPORT void ldap_normalize_path(char *text);

WEV_EXTERN_C_END

#endif /* WEV_SUPPORT_DEBUGLOG_H */
