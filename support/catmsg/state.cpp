/*
 * state.cpp - the process-wide state of the message library: the
 * message-class mask, quiet mode, the five log paths with their locks, the
 * two log counts and the message mutexes.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/catmsg/catmsg_internal.h"

// Holds the message library's shared settings as plain globals and wraps them in small C-style
// accessors. Each log path is a heap string that its writer replaces through store(), and each has
// a mutex of its own. Readers and writers do not lock by themselves; a caller brackets them with
// the matching lock and unlock calls. The two print mutexes become usable only through InitMutex,
// whereas the counts are atomic and need no lock.
unsigned int ldap_syslog = 0;
int ldap_quiet_mode = 0;
char *g_errorFile = nullptr;
char *cli_errorFile = nullptr;
char *g_massimportFile = nullptr;
char *g_lostAndFoundLogFile = nullptr;
char *g_toolsLogFile = nullptr;

// These two have no static initializer, so InitMutex must have run before either is locked; the
// six below are ready from program start.
pthread_mutex_t PrintMessage_mutex;
pthread_mutex_t CLIPrintMessage_mutex;
pthread_mutex_t ldap_syslog_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_errorFile_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_cli_errorFile_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_massimportFile_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_lostAndFoundLogFile_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_toolsLogFile_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

pthread_once_t mutex_once = PTHREAD_ONCE_INIT;
std::atomic<int> error_log_count{0};
std::atomic<int> cli_log_count{0};

void init_mutexes() {
  pthread_mutex_init(&PrintMessage_mutex, nullptr);
  pthread_mutex_init(&CLIPrintMessage_mutex, nullptr);
  initLocaleMutex();
}

// Copies path before freeing the old string, so passing the slot's current value works. A null
// path clears the slot, and a failed strdup leaves it null as well. The slot owns the result: the
// next write frees it, so a pointer got earlier must not be used after that.
const char *store(char **slot, const char *path) {
  char *copy = path ? strdup(path) : nullptr;
  std::free(*slot);
  *slot = copy;
  return copy;
}

} // namespace

namespace catmsg {
void count_error_log() { ++error_log_count; }
void count_cli_log() { ++cli_log_count; }
} // namespace catmsg

// Repeated and concurrent calls are fine: pthread_once runs init_mutexes a single time, and a
// caller arriving meanwhile waits until it has finished.
void InitMutex(void) { pthread_once(&mutex_once, init_mutexes); }

unsigned int read_ldap_syslog(void) { return ldap_syslog; }
void write_ldap_syslog(unsigned int mask) { ldap_syslog = mask; }
int lock_ldap_syslog(void) { return pthread_mutex_lock(&ldap_syslog_mutex); }
int unlock_ldap_syslog(void) { return pthread_mutex_unlock(&ldap_syslog_mutex); }

// The read function returns the stored pointer, not a copy, so the lock has to be held until the
// caller is done with the string, not just during the read.
#define CATMSG_PATH(read, write, lock, unlock, var, mutex)                                        \
  const char *read(void) { return var; }                                                          \
  const char *write(const char *path) { return store(&var, path); }                               \
  int lock(void) { return pthread_mutex_lock(&mutex); }                                           \
  int unlock(void) { return pthread_mutex_unlock(&mutex); }

CATMSG_PATH(read_g_errorFile, write_g_errorFile, lock_g_errorFile, unlock_g_errorFile,
            g_errorFile, g_errorFile_mutex)
CATMSG_PATH(read_g_cliErrorFile, write_g_cliErrorFile, lock_g_CLI_errorFile,
            unlock_g_CLI_errorFile, cli_errorFile, g_cli_errorFile_mutex)
CATMSG_PATH(read_g_BulkErrorFile, write_g_BulkErrorFile, lock_g_massimportFile,
            unlock_g_massimportFile, g_massimportFile, g_massimportFile_mutex)
CATMSG_PATH(read_g_lostAndFoundLogFile, write_g_lostAndFoundLogFile, lock_g_lostAndFoundLogFile,
            unlock_g_lostAndFoundLogFile, g_lostAndFoundLogFile, g_lostAndFoundLogFile_mutex)
CATMSG_PATH(read_g_toolsLogFile, write_g_toolsLogFile, lock_g_toolsLogFile, unlock_g_toolsLogFile,
            g_toolsLogFile, g_toolsLogFile_mutex)

void setQuietMode(int on) { ldap_quiet_mode = on; }
int isQuietMode(void) { return ldap_quiet_mode; }
int getNumErrorLogMessages(void) { return error_log_count; }
int getNumCliLogMessages(void) { return cli_log_count; }
void initNumErrorLogMessages(void) { error_log_count = 0; }
void initNumCliLogMessages(void) { cli_log_count = 0; }
