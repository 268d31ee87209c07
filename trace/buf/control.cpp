/*
 * control.cpp - switching the trace on and off, changing, clearing and
 * dumping it (the operations behind the control tool).
 */
#include <errno.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "trace/buf/local.h"

namespace trcbuf {
void takeState(trcHeader* h);
}

using namespace trcbuf;

namespace {

bool setFull(const unsigned char* set) {
  for (int i = 0; i < TRC_SET_SIZE; ++i)
    if (set[i] != 0xFF) return false;
  return true;
}

void initArea(char* area) {
  int32_t words[3] = {8, 8, 0};
  memcpy(area, words, sizeof words);
}

// Undoes a half-made trace: marked off so that nobody uses it, then removed
// when this call made it, else only released.
void abandon(trcHeader* h, bool created, sigset_t* saved) {
  h->offMark = 1;
  h->generation++;
  if (g.fileFd >= 0) { close(g.fileFd); g.fileFd = -1; }
  if (created) {
    trcShmRemove();
    semV(saved);
    trcSemRemove();
  } else {
    semV(saved);
  }
}

// The mask, filters and limits that on and chg both store; the event word
// follows the mask.
void storeParams(trcHeader* h, const unsigned char* mask, int pid, int tid, int cpid, unsigned long object,
                 int returnCode, int maxSevereErrors, int maxRecordSize, int setCount) {
  memcpy(h->mask, mask, TRC_MASK_SIZE);
  h->setCount = setCount;
  h->pidFilter = pid;
  h->tidFilter = tid;
  h->cpidFilter = cpid;
  h->objectFilter = static_cast<uint32_t>(object);
  h->returnCode = returnCode;
  h->severeErrors = maxSevereErrors;
  h->maxRecordSize = maxRecordSize;
  h->eventWord = trcEventWord(h->mask + TRC_SET_EVENT * TRC_SET_SIZE);
}

}  // namespace

extern "C" {

unsigned int trcEventWord(const unsigned char* ev) {
  struct Row { int kind; unsigned bits; };
  static const Row rows[] = {
      {1, 0x1}, {2, 0x2}, {3, 0x4}, {4, 0x8}, {5, 0x10}, {6, 0x20}, {7, 0x40},
      {10, 0x300}, {11, 0x3000}, {12, 0x30000}, {13, 0x300000}, {14, 0x3000800},
      {20, 0x80}, {21, 0x80}, {22, 0x100}, {23, 0x100}, {24, 0x400},
      {30, 0x800}, {31, 0x800}, {32, 0x1000}, {33, 0x1000}, {34, 0x4000},
      {40, 0x8000}, {41, 0x8000}, {42, 0x10000}, {43, 0x10000}, {44, 0x40000},
      {50, 0x80000}, {51, 0x80000}, {52, 0x100000}, {53, 0x100000}, {54, 0x400000},
      {60, 0x800000}, {61, 0x800000}, {62, 0x1000000}, {63, 0x1000000}, {64, 0x4000000},
      {100, 0x8000000}, {101, 0x10000000}};
  unsigned word = 0;
  for (const Row& r : rows)
    if (trcSetHas(ev, static_cast<unsigned>(r.kind))) word |= r.bits;
  return word;
}

int trcSetCount(const unsigned char* mask) {
  int i = 5;
  while (i >= 0 && setFull(mask + i * TRC_SET_SIZE)) --i;
  return i + 1;
}

int trcWriteHeader(int fd) {
  std::lock_guard<std::recursive_mutex> l(lock());
  if (fd == -1) fd = g.fileFd;
  if (fd < 0 || !trcPtr) { errno = EBADF; return -1; }
  if (writeAll(fd, trcPtr, TRC_HEADER_SIZE, 0) != 0) return -1;
  return fdatasync(fd);
}

int trcOn(void* address, const unsigned char* mask, int pid, int tid, int cpid,
          unsigned long object, int returnCode, int maxSevereErrors, int maxRecordSize,
          unsigned int flags, const unsigned char* crashMask, const unsigned char* pauseMask,
          int pauseAttribute, const char* fileName, long size) {
  std::lock_guard<std::recursive_mutex> l(lock());
  const char* name = fileName ? fileName : "";
  // A native or MMIO trace keeps no records, unless shared memory or a file
  // was named as well.
  bool noArea = (flags & (TRC_F_NATIVE | TRC_F_MMIO)) && !(flags & (TRC_F_SHM | TRC_F_FILE));
  if (noArea) {
    name = "";
    size = 0;
  } else {
    if (size < TRC_SEGMENT_SIZE || size > 0x7FFF0000L) { errno = EINVAL; return -1; }
    size -= size % TRC_SEGMENT_SIZE;
  }
  if (maxRecordSize < 0 || maxRecordSize > TRC_MAX_RECORD) { errno = EINVAL; return -1; }
  int setCount = trcSetCount(mask);

  sigset_t saved;
  bool created = false;
  trcHeader* h = trcAttach(address, -1, nullptr);
  if (h) {
    if (!h->offMark) { errno = EEXIST; return -1; }
    if (semP(&saved, kControlWaitMs) != 0) return -1;
  } else {
    if (errno != ENOENT) return -1;
    if (trcSemCreate() != 0) {
      // A semaphore left without its segment is taken over when trusted.
      if (errno != EEXIST || trcSemAttach() != 0) return -1;
    }
    if (semP(&saved, kControlWaitMs) != 0) return -1;
    long dataSize = (flags & TRC_F_SHM) ? size
                    : (flags & (TRC_F_FILE | TRC_F_MMIO)) ? TRC_STAGING_SIZE : 0;
    h = trcShmCreate(address, dataSize);
    if (!h) {
      int e = errno;
      semV(&saved);
      trcSemRemove();
      errno = e;
      return -1;
    }
    memset(h, 0, TRC_HEADER_SIZE);
    created = true;
  }

  char absName[256] = "";
  if (name[0]) {
    const char* abs = trcFileAbsName(name);
    if (!abs) { int e = errno; abandon(h, created, &saved); errno = e; return -1; }
    strcpy(absName, abs);
  }
  if (flags & TRC_F_FILE) {
    g.fileFd = fileCreate(absName);
    if (g.fileFd < 0) { int e = errno; abandon(h, created, &saved); errno = e; return -1; }
    int holder = holderStart(g.fileFd);
    if (holder < 0) {
      int e = errno;
      unlink(absName);
      abandon(h, created, &saved);
      errno = e;
      return -1;
    }
    h->holderPid = holder;
  } else {
    h->holderPid = 0;
  }

  long segSize = trcGetShmSize();
  memcpy(h->eyeCatcher, "@TRACE@", 8);
  h->headerSize = TRC_HEADER_WORD;
  memset(h->version, 0, 8); strcpy(h->version, "1.00");
  // The header names the system the trace was taken on, as uname says,
  // cut to the header's 7-character fields.
  struct utsname un;
  if (uname(&un) != 0) {
    strcpy(un.sysname, "unknown");
    un.release[0] = un.machine[0] = '\0';
  }
  memset(h->osName, 0, 8); memcpy(h->osName, un.sysname, strnlen(un.sysname, 7));
  memset(h->osVersion, 0, 8); memcpy(h->osVersion, un.release, strnlen(un.release, 7));
  memset(h->platform, 0, 8); memcpy(h->platform, un.machine, strnlen(un.machine, 7));
  for (auto& slot : h->bldLvl) memcpy(slot, ".......", 8);
  h->reserved2 = 0;
  h->offMark = 0;
  h->fullMark = 0;
  h->generation++;
  storeParams(h, mask, pid, tid, cpid, object, returnCode, maxSevereErrors, maxRecordSize, setCount);
  h->flags = flags;
  if (flags & TRC_F_CRASH) memcpy(h->crashMask, crashMask, TRC_MASK_SIZE);
  else memset(h->crashMask, 0, TRC_MASK_SIZE);
  if (flags & TRC_F_PAUSEMASK) memcpy(h->pauseMask, pauseMask, TRC_MASK_SIZE);
  else memset(h->pauseMask, 0, TRC_MASK_SIZE);
  h->pauseAttribute = (flags & TRC_F_PAUSEATTR) ? pauseAttribute : 0;
  if (flags & TRC_F_SHM) {
    long room = segSize - TRC_HEADER_WORD;
    h->areaSize = static_cast<int32_t>(size < room ? size : room);
  } else {
    h->areaSize = static_cast<int32_t>(size);
  }
  h->writeOffset = 8;
  memset(h->fileName, 0, sizeof h->fileName);
  strcpy(h->fileName, absName);
  if (created) h->reserved3 = 0;

  if (flags & TRC_F_SHM) {
    initArea(trcBufferPtr);
  } else if (flags & TRC_F_FILE) {
    char words[12];
    initArea(words);
    if (writeAll(g.fileFd, h, TRC_HEADER_SIZE, 0) != 0 ||
        writeAll(g.fileFd, words, sizeof words, TRC_HEADER_SIZE) != 0 || fdatasync(g.fileFd) != 0) {
      int e = errno;
      unlink(absName);
      abandon(h, created, &saved);
      errno = e;
      return -1;
    }
  }
  takeState(h);
  semV(&saved);
  return 0;
}

int trcChg(const unsigned char* mask, int pid, int tid, int cpid, unsigned long object,
           int returnCode, int maxSevereErrors, int maxRecordSize, unsigned int flags,
           const unsigned char* crashMask, const unsigned char* pauseMask, int pauseAttribute) {
  std::lock_guard<std::recursive_mutex> l(lock());
  trcHeader* h = trcPtr;
  if (!h || h->offMark) { errno = ENOENT; return -1; }
  if (maxRecordSize < 0 || maxRecordSize > TRC_MAX_RECORD) { errno = EINVAL; return -1; }
  int setCount = trcSetCount(mask);
  sigset_t saved;
  if (semP(&saved, kControlWaitMs) != 0) return -1;
  if (!trcPtr || trcPtr->offMark) { semV(&saved); errno = ENOENT; return -1; }
  h->generation++;
  storeParams(h, mask, pid, tid, cpid, object, returnCode, maxSevereErrors, maxRecordSize, setCount);
  if (flags & TRC_F_CRASH) {
    memcpy(h->crashMask, crashMask, TRC_MASK_SIZE);
    h->flags |= TRC_F_CRASH;
  }
  if (flags & TRC_F_PAUSEMASK) {
    memcpy(h->pauseMask, pauseMask, TRC_MASK_SIZE);
    h->pauseAttribute = pauseAttribute;
    h->flags |= TRC_F_PAUSEMASK;
  }
  if (flags & TRC_F_PAUSEATTR) {
    h->pauseAttribute = pauseAttribute;
    h->flags |= TRC_F_PAUSEATTR;
  }
  if ((h->flags & TRC_F_FILE) && g.fileFd >= 0) trcWriteHeader(g.fileFd);
  // This process follows the change at once.
  g.generation = h->generation;
  semV(&saved);
  return 0;
}

int trcOff(void* address) {
  std::lock_guard<std::recursive_mutex> l(lock());
  trcHeader* h = trcAttach(address, -1, nullptr);
  if (!h) {
    if (errno == ENOENT && trcSemAttach() == 0) trcSemRemove();
    errno = ENOENT;
    return -1;
  }
  sigset_t saved;
  if (semP(&saved, kControlWaitMs) != 0) return -1;
  h = trcPtr;
  if (!h) { errno = ENOENT; return -1; }
  h->eventWord = 0xFFFFFFFFu;
  bool wasOff = h->offMark != 0;
  h->offMark = 1;
  h->generation++;
  trcShmRemove();
  if (g.fileFd >= 0) { close(g.fileFd); g.fileFd = -1; }
  semV(&saved);
  trcSemRemove();
  __atomic_store_n(&trcEvents, trcFlags, __ATOMIC_RELAXED);
  if (wasOff) { errno = ENOENT; return -1; }
  return 0;
}

int trcClear(void* address) {
  std::lock_guard<std::recursive_mutex> l(lock());
  bool wasAttached = trcPtr != nullptr;
  trcHeader* h = trcAttach(address, -1, nullptr);
  if (!h || h->offMark) { errno = ENOENT; return -1; }
  sigset_t saved;
  if (semP(&saved, kControlWaitMs) != 0) return -1;
  h = trcPtr;
  if (!h) { errno = ENOENT; return -1; }
  if (h->flags & TRC_F_NATIVE) {
    detachLocked(&saved);
    errno = EINVAL;
    return -1;
  }
  int rc = 0, e = 0;
  h->writeOffset = 8;
  h->fullMark = 0;
  char words[12];
  initArea(words);
  if (h->flags & TRC_F_FILE) {
    if (g.fileFd < 0 || writeAll(g.fileFd, words, sizeof words, TRC_HEADER_SIZE) != 0 ||
        fdatasync(g.fileFd) != 0) {
      rc = -1;
      e = g.fileFd < 0 ? EBADF : errno;
    }
  } else if (h->areaSize >= 12 || (h->flags & TRC_F_MMIO)) {
    memcpy(trcBufferPtr, words, sizeof words);
  }
  if (wasAttached) semV(&saved);
  else detachLocked(&saved);
  errno = e;
  return rc;
}

int trcDump(void* address, int fd) {
  std::lock_guard<std::recursive_mutex> l(lock());
  trcHeader* h = trcAttach(address, -1, nullptr);
  if (!h) return -1;
  if (h->offMark) { errno = ENOENT; return -1; }
  if (!(h->flags & TRC_F_SHM)) { errno = EINVAL; return -1; }
  // Copied under the semaphore, written after it: a slow disk must not
  // stall every traced process of the machine.
  sigset_t saved;
  if (semP(&saved, kControlWaitMs) != 0) return -1;
  if (!trcPtr || trcPtr->offMark) { if (trcPtr) semV(&saved); errno = ENOENT; return -1; }
  size_t total = TRC_HEADER_SIZE + static_cast<size_t>(trcPtr->areaSize);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[total]);
  if (!copy) { semV(&saved); errno = ENOMEM; return -1; }
  memcpy(copy.get(), trcPtr, total);
  semV(&saved);
  for (size_t off = 0; off < total;) {
    size_t chunk = total - off < 16384 ? total - off : 16384;
    ssize_t n = write(fd, copy.get() + off, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) { errno = ENOSPC; return -1; }
    off += static_cast<size_t>(n);
  }
  return 0;
}

int trcIsOn(void) {
  std::lock_guard<std::recursive_mutex> l(lock());
  __atomic_store_n(&trcEvents, trcFlags, __ATOMIC_RELAXED);
  if (semget(TRC_KEY, 1, 0) < 0) return 0;
  trcHeader* h = trcAttach(nullptr, 2, "6.0.0");
  return h && !h->offMark ? 1 : 0;
}

}  // extern "C"
