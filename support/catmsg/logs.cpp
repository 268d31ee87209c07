/*
 * logs.cpp - the call-level interface error log, clearing logs, and what
 * every log writer shares: the time stamp and the whole-file lock.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/catmsg/catmsg_internal.h"
#include "support/catmsg/printer.h"

namespace catmsg {

void write_stamp(FILE *f) {
  char stamp[128];
  const time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // strftime returns 0 when the result does not fit and leaves the buffer undefined, so the stamp
  // is then made empty. The format's trailing space separates the stamp from the text that
  // follows.
  if (std::strftime(stamp, sizeof stamp, "%x %X ", &local) == 0) stamp[0] = '\0';
  std::fputs(stamp, f);
}

// The lock belongs to the process, so it holds off other processes but not other threads; those
// are kept apart by the mutexes the callers hold. lockf needs a descriptor open for writing.
bool lock_file(int fd) {
  while (lockf(fd, F_LOCK, 0) != 0)
    if (errno != EINTR) return false;
  return true;
}

void unlock_file(int fd) {
  while (lockf(fd, F_ULOCK, 0) != 0 && errno == EINTR) {
  }
}

} // namespace catmsg

namespace {

// Skipped is kept apart from Yes, although both return 0 to the caller, because only Yes resets
// the message count.
enum class Cleared { Yes, Skipped, Failed, NoPath };

// The file is opened without O_TRUNC and emptied only after the lock call, so that a writer
// holding the lock can finish its line first. The new log then starts with one stamped message.
Cleared clear_log(const char *path) {
  if (path == nullptr) {
    CATMSG_DEBUG(catmsg::kError, "Error - ClearLogFile: fileName is NULL\n");
    return Cleared::NoPath;
  }
  CATMSG_DEBUG(catmsg::kTrace, "ClearLogFile: fileName=[%s]\n", path);
  const char *text = getmessage(17, 7, 1);
  if ((read_ldap_syslog() & catmsg::kLogClass) == 0) return Cleared::Skipped;
  // A link in the log's place is refused, not followed to another file.
  const int fd = open(path, O_WRONLY | O_CREAT | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    CATMSG_DEBUG(catmsg::kError, "Error - ClearLogFile: failed to open file [%s] errno=%d\n", path,
                 errno);
    return Cleared::Failed;
  }
  const bool locked = catmsg::lock_file(fd);
  if (ftruncate(fd, 0) != 0) {
    // Reported before the unlock and close below, which could change errno.
    CATMSG_DEBUG(catmsg::kError, "Error - ClearLogFile: failed to truncate file [%s] errno=%d\n",
                 path, errno);
    if (locked) catmsg::unlock_file(fd);
    close(fd);
    return Cleared::Failed;
  }
  // fdopen with "w" does not truncate, hence the ftruncate above. Once it succeeds the stream owns
  // fd and fclose closes it; on the failure paths fd is closed directly.
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    if (locked) catmsg::unlock_file(fd);
    close(fd);
    return Cleared::Failed;
  }
  catmsg::write_stamp(f);
  std::fputs(text, f); // as it stands: no arguments
  // Flushed while the lock is held; otherwise fclose would write the buffered text after the lock
  // is gone.
  std::fflush(f);
  if (locked) catmsg::unlock_file(fd);
  std::fclose(f);
  return Cleared::Yes;
}

int result_of(Cleared c) {
  switch (c) {
  case Cleared::Yes:
  case Cleared::Skipped: return 0;
  case Cleared::NoPath: return 1;
  case Cleared::Failed: break;
  }
  return 80;
}

} // namespace

int ClearLogFile(const char *path) { return result_of(clear_log(path)); }

// 1 clears the error log and 2 the call-level interface log; any other value returns 80 before a
// lock is taken. The mutex is the one that log's writers hold, so the clearing and the count reset
// cannot interleave with their appends.
int ClearMessage(int which) {
  InitPrintMessage();
  InitMutex();
  pthread_mutex_t *m = which == 1 ? &PrintMessage_mutex : which == 2 ? &CLIPrintMessage_mutex : nullptr;
  if (m == nullptr) return 80;
  pthread_mutex_lock(m);
  const Cleared c = clear_log(which == 1 ? read_g_errorFile() : read_g_cliErrorFile());
  // Only a log that was cleared starts counting again.
  if (c == Cleared::Yes) {
    if (which == 1) initNumErrorLogMessages();
    else initNumCliLogMessages();
  }
  pthread_mutex_unlock(m);
  return result_of(c);
}

// With no log path set nothing is written and the result is still 0; -1 means only that the file
// could not be opened.
int logCLIError(const char *prefix, int nativeRc, const char *state, const char *message) {
  InitPrintMessage();
  InitMutex();
  pthread_mutex_lock(&CLIPrintMessage_mutex);
  int rc = 0;
  if (const char *path = read_g_cliErrorFile()) {
    FILE *f = std::fopen(path, "ae");
    if (f == nullptr) {
      CATMSG_DEBUG(catmsg::kError, "Error - logCLIError: Failed to open file [%s]\n", path);
      rc = -1;
    } else {
      // Five characters and a terminator: strncpy copies at most 5, so st[5] stays zero. "42S02"
      // is kept whole, a longer state is cut, and a null one prints as empty.
      char st[6] = {0};
      if (state != nullptr) std::strncpy(st, state, 5);
      catmsg::print_text(f, "%snative retcode = %d; state = \"%s\"; message = \"%s\"\n",
                         prefix ? prefix : "", nativeRc, st, message ? message : "");
      catmsg::count_cli_log();
      std::fclose(f);
    }
  }
  pthread_mutex_unlock(&CLIPrintMessage_mutex);
  return rc;
}
