/*
 * local.h - process-local state of the trace buffer library.
 *
 * One process-wide mutex (trcLocalLock) is held around every operation that
 * reads or changes this state, and it is always taken before the machine-
 * wide semaphore, never after it. So at most one thread of a process is in
 * the library at a time, and attachment changes never race a writer.
 */
#ifndef WEV_TRACE_BUF_LOCAL_H
#define WEV_TRACE_BUF_LOCAL_H

#include <signal.h>
#include <sys/types.h>

#include <mutex>

#include "trace/include/trcbuf.h"

namespace trcbuf {

struct Local {
  int semId = -1;
  int shmId = -1;
  int fileFd = -1;            // descriptor of a file trace's file
  unsigned int flags = 0;     // taken at attach
  int areaSize = 0;
  char* data = nullptr;
  int generation = 0;
  unsigned int segMask = 0;
  int cpid = 0;
  pid_t initPid = 0;          // recorded at the first trcInit
  bool wasOff = false;
  int lastGeneration = 0;
  bool exitInProgress = false;
};

extern Local g;
std::recursive_mutex& lock();

// Semaphore with the signal mask handling; the saved mask is the caller's.
int semP(sigset_t* saved, int timeoutMs);
int semV(const sigset_t* saved);
int semPDefault(sigset_t* saved);
constexpr int kWriterWaitMs = 2000;
constexpr int kControlWaitMs = 10000;

// Owner and mode checks of the IPC objects (not world-accessible, owned by
// root, this user or the service account).
bool trustedUid(uid_t uid);
bool trustedIpcPerm(uid_t uid, uid_t cuid, unsigned mode);

// Drops the attachment without touching the semaphore.
void forget();
// Detaches; the caller holds the semaphore, which is given back.
void detachLocked(const sigset_t* saved);

// The descriptor holder of a file trace.
int holderStart(int fileFd);
int holderAcquire(const trcHeader* header);

int fileCreate(const char* name);
int writeAll(int fd, const void* data, size_t count, off_t offset);

}  // namespace trcbuf

#endif
