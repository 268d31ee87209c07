/*
 * attach.cpp - joining and leaving the trace, and keeping a process current.
 *
 * A process attaches lazily (at trcInit or its first record), takes what it
 * needs from the header under the semaphore, and leaves when it meets the
 * off mark. The generation counter tells it that the trace changed under it.
 */
#include <errno.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

#include "trace/buf/local.h"

namespace trcbuf {

void takeState(trcHeader* h) {
  g.flags = h->flags;
  g.areaSize = h->areaSize;
  g.data = trcBufferPtr;
  g.generation = h->generation;
  int seg = h->areaSize < TRC_SEGMENT_SIZE ? h->areaSize : TRC_SEGMENT_SIZE;
  g.segMask = static_cast<unsigned>(-seg);
}

void detachLocked(const sigset_t* saved) {
  forget();
  semV(saved);
}

}  // namespace trcbuf

using namespace trcbuf;

namespace {
// The level the buffer library registers in its own slot.
constexpr const char* kOwnLevel = "6.0.0";
constexpr int kOwnSlot = 2;
}

extern "C" {

trcHeader* trcAttach(void* address, int slot, const char* bldLvl) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (trcPtr) return trcPtr;
  if (trcSemAttach() != 0) return nullptr;
  trcHeader* h = trcShmAttach(address);
  if (!h) return nullptr;
  if (h->offMark) {
    forget();
    errno = ENOENT;
    return nullptr;
  }
  sigset_t saved;
  if (semP(&saved, kWriterWaitMs) != 0) {
    int e = errno;
    forget();
    errno = e;
    return nullptr;
  }
  if (!h->offMark) {
    if (h->flags & TRC_F_FILE) {
      // Without the file, records are dropped; the header stays readable.
      g.fileFd = holderAcquire(h);
    }
    takeState(h);
    if (bldLvl && slot >= 0 && slot < 256) {
      char level[8];
      memset(level, 0, sizeof level);
      memcpy(level, bldLvl, strnlen(bldLvl, sizeof level));
      memcpy(h->bldLvl[slot], level, sizeof level);
      if ((h->flags & TRC_F_FILE) && g.fileFd >= 0) trcWriteHeader(g.fileFd);
    }
  }
  semV(&saved);
  return trcPtr;
}

void trcDetach(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (!trcPtr) return;
  forget();
  trcSemV();
}

void trcInit(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (trcPtr) {
    if (trcPtr->offMark) {
      // The trace this process knew is gone: leave it, look for a new one.
      g.wasOff = true;
      forget();
      __atomic_store_n(&trcEvents, trcFlags, __ATOMIC_RELAXED);
    } else if (trcPtr->generation != g.lastGeneration || g.wasOff) {
      g.wasOff = false;
      sigset_t saved;
      if (semP(&saved, kWriterWaitMs) == 0) detachLocked(&saved);
      else forget();
    } else {
      if (!g.initPid) g.initPid = getpid();
      return;
    }
  }
  g.wasOff = false;
  if (!g.initPid) g.initPid = getpid();
  trcHeader* h = trcAttach(nullptr, kOwnSlot, kOwnLevel);
  if (h && !h->offMark) {
    trcCrashTrace = static_cast<int>(h->flags & TRC_F_CRASH);
    memcpy(trcCrashMask, h->crashMask, TRC_MASK_SIZE);
    g.lastGeneration = h->generation;
    __atomic_store_n(&trcEvents, h->eventWord, __ATOMIC_RELAXED);
  }
}

void trcSetCpid(int cpid) {
  std::lock_guard<std::recursive_mutex> l(lock());
  g.cpid = cpid;
}

const char* trcGetBldLvl(const char* what) {
  static thread_local char buf[256];
  if (!what) what = "";
  if (what[0] == '%') {
    strncpy(buf, what, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    return buf;
  }
  const char* p = what;
  for (int commas = 0; commas < 3; ++commas) {
    p = strchr(p, ',');
    if (!p) { strcpy(buf, "......."); return buf; }
    ++p;
  }
  if (*p) ++p;
  while (*p == ' ') ++p;
  strncpy(buf, p, sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  return buf;
}

}  // extern "C"
