/*
 * ipc.cpp - the trace's System V semaphore and shared-memory segment.
 *
 * Both objects are created 0660 (never world-accessible) and are trusted on
 * look-up only when their owner and creator are root, this process's user or
 * the service account and no "other" permission bit is set: anyone else who
 * could write the segment could set the crash mask of every traced process.
 * Waits on the semaphore are bounded; asynchronous signals are blocked while
 * it is held, so that no handler runs with the machine-wide lock taken.
 */
#include <errno.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "trace/buf/local.h"

namespace trcbuf {

// Creates, finds, checks and removes the two System V objects behind TRC_KEY, and keeps this
// process's hold on them in g, trcPtr and trcBufferPtr. Create and attach calls record an id in g;
// semP and semV then work on g.semId alone, so one of the semaphore calls must have succeeded
// first. The attach calls accept an object only after its kernel-held owner, creator and mode pass
// trustedIpcPerm. When a semaphore operation finds the set gone, forget() drops the mapping.
Local g;

// Recursive because locked functions call each other: trcShmRemove holds it while trcShmDetach
// takes it again. Being a function-local static, it is built on first use, whatever the order of
// static initialisation.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

namespace {

constexpr int kMode = 0660;
constexpr const char* kServiceAccount = "wevldap";

uid_t serviceUid() {
  // Looked up once per process; a failed lookup is kept as well.
  static uid_t uid = [] {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(kServiceAccount, &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_uid;
    return static_cast<uid_t>(-1);
  }();
  return uid;
}

sigset_t blockedSignals() {
  sigset_t s;
  sigfillset(&s);
  // Synchronous faults must still reach their handlers.
  for (int sig : {SIGILL, SIGTRAP, SIGBUS, SIGSEGV, SIGSYS, SIGFPE}) sigdelset(&s, sig);
  return s;
}

bool semTrusted(int id) {
  struct semid_ds ds;
  union semun { int val; struct semid_ds* buf; unsigned short* array; } arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) != 0) return false;
  return trustedIpcPerm(ds.sem_perm.uid, ds.sem_perm.cuid, ds.sem_perm.mode);
}

bool shmTrusted(int id, size_t* size) {
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return false;
  if (size) *size = ds.shm_segsz;
  return trustedIpcPerm(ds.shm_perm.uid, ds.shm_perm.cuid, ds.shm_perm.mode);
}

}  // namespace

bool trustedUid(uid_t uid) {
  return uid == 0 || uid == geteuid() || uid == serviceUid();
}

bool trustedIpcPerm(uid_t uid, uid_t cuid, unsigned mode) {
  // Mode 0660 passes, while 0664 leaves 4 after the mask and is refused.
  return (mode & 0007) == 0 && trustedUid(uid) && trustedUid(cuid);
}

// On success the signals stay blocked and the caller must pass the same saved mask to semV. On
// failure nothing is held, so semV must not follow.
int semP(sigset_t* saved, int timeoutMs) {
  if (g.semId < 0) { errno = EINVAL; return -1; }
  sigset_t block = blockedSignals();
  pthread_sigmask(SIG_BLOCK, &block, saved);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  // Carries into seconds: 2500 ms added to a clock at 0.7 s gives 2 s and 1200000000 ns, which
  // becomes 3 s and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) { deadline.tv_sec++; deadline.tv_nsec -= 1000000000L; }
  for (;;) {
    struct timespec now, left;
    // semtimedop takes a relative timeout, so the remainder is worked out afresh on each pass;
    // otherwise every EINTR would restart the full wait.
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) { left.tv_sec--; left.tv_nsec += 1000000000L; }
    // Past the deadline a zero timeout still makes one try, which fails with EAGAIN if the
    // semaphore is taken.
    if (left.tv_sec < 0) left = {0, 0};
    // SEM_UNDO has the kernel give the semaphore back if the process dies holding it; semV uses
    // the flag too, so the adjustments cancel out.
    struct sembuf op = {0, -1, SEM_UNDO};
    if (semtimedop(g.semId, &op, 1, &left) == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    pthread_sigmask(SIG_SETMASK, saved, nullptr);
    if (e == EIDRM || e == EINVAL) forget();
    errno = e;
    return -1;
  }
}

int semPDefault(sigset_t* saved) { return semP(saved, kControlWaitMs); }

int semV(const sigset_t* saved) {
  int rc = 0;
  if (g.semId >= 0) {
    struct sembuf op = {0, 1, SEM_UNDO};
    if (semop(g.semId, &op, 1) != 0) {
      int e = errno;
      if (e == EIDRM || e == EINVAL) forget();
      errno = e;
      rc = -1;
    }
  }
  // Restored only after the release, and also when there is no semaphore, so pending handlers run
  // with it free.
  pthread_sigmask(SIG_SETMASK, saved, nullptr);
  return rc;
}

void forget() {
  if (trcPtr) shmdt(trcPtr);
  trcPtr = nullptr;
  trcBufferPtr = nullptr;
  g.data = nullptr;
  if (g.fileFd >= 0) close(g.fileFd);
  g.fileFd = -1;
}

}  // namespace trcbuf

using namespace trcbuf;

extern "C" {

int trcKeyGet(void) { return TRC_KEY; }

int trcSemCreate(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  int id = semget(TRC_KEY, 1, IPC_CREAT | IPC_EXCL | kMode);
  if (id < 0) return -1;
  union semun { int val; struct semid_ds* buf; unsigned short* array; } arg;
  arg.val = 1;
  if (semctl(id, 0, SETVAL, arg) != 0) {
    int e = errno;
    // Without a start value of 1 no P could succeed, so the half-made set is removed and the first
    // errno kept.
    semctl(id, 0, IPC_RMID);
    errno = e;
    return -1;
  }
  g.semId = id;
  return 0;
}

int trcSemAttach(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  int id = semget(TRC_KEY, 1, 0);
  if (id < 0) return -1;
  if (!semTrusted(id)) { errno = EACCES; return -1; }
  g.semId = id;
  return 0;
}

// The exported P/V keep the caller's signal mask per thread, for the
// control tool, which holds the semaphore around its reads.
static thread_local sigset_t tlSaved;

// The mask lives in the calling thread, so P and V must be paired on one thread.
int trcSemP(void) { return semP(&tlSaved, kControlWaitMs); }
int trcSemV(void) { return semV(&tlSaved); }

int trcSemRemove(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  int id = g.semId >= 0 ? g.semId : semget(TRC_KEY, 1, 0);
  g.semId = -1;
  if (id < 0) return -1;
  return semctl(id, 0, IPC_RMID);
}

void trcSemDetach(void) {}

trcHeader* trcShmCreate(void* address, long dataSize) {
  std::lock_guard<std::recursive_mutex> l(lock());
  // The area starts at 3000 but 3004 is added, so 1048576 data bytes make a segment of 1051580,
  // four bytes past the area's end.
  int id = shmget(TRC_KEY, static_cast<size_t>(dataSize) + TRC_HEADER_WORD,
                  IPC_CREAT | IPC_EXCL | kMode);
  if (id < 0) return nullptr;
  void* p = shmat(id, address, SHM_RND);
  if (p == reinterpret_cast<void*>(-1)) {
    int e = errno;
    shmctl(id, IPC_RMID, nullptr);
    errno = e;
    return nullptr;
  }
  g.shmId = id;
  trcPtr = static_cast<trcHeader*>(p);
  trcBufferPtr = static_cast<char*>(p) + TRC_HEADER_SIZE;
  return trcPtr;
}

trcHeader* trcShmAttach(void* address) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (trcPtr) return trcPtr;
  int id = shmget(TRC_KEY, 0, 0);
  if (id < 0) return nullptr;
  size_t size = 0;
  // The size check keeps header reads inside the mapping.
  if (!shmTrusted(id, &size) || size < TRC_HEADER_WORD) { errno = EACCES; return nullptr; }
  void* p = shmat(id, address, SHM_RND);
  if (p == reinterpret_cast<void*>(-1)) return nullptr;
  g.shmId = id;
  trcPtr = static_cast<trcHeader*>(p);
  trcBufferPtr = static_cast<char*>(p) + TRC_HEADER_SIZE;
  return trcPtr;
}

int trcShmDetach(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (!trcPtr) return 0;
  int rc = shmdt(trcPtr);
  trcPtr = nullptr;
  trcBufferPtr = nullptr;
  g.data = nullptr;
  return rc;
}

int trcShmRemove(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  int id = g.shmId >= 0 ? g.shmId : shmget(TRC_KEY, 0, 0);
  trcShmDetach();
  g.shmId = -1;
  if (id < 0) return -1;
  // The kernel destroys the segment only once the last process has detached.
  return shmctl(id, IPC_RMID, nullptr);
}

// Counts the header along with the record area.
long trcGetShmSize(void) {
  int id = g.shmId >= 0 ? g.shmId : shmget(TRC_KEY, 0, 0);
  struct shmid_ds ds;
  if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<long>(ds.shm_segsz);
}

}  // extern "C"
