/*
 * write.cpp - placing records in the trace, and the pointer probe.
 *
 * Records are placed in the circular area under the machine-wide semaphore.
 * No record crosses a 64 KB segment boundary: when a record and 8 more bytes
 * do not fit before the boundary, a filler takes the rest of the segment.
 * After the newest record the area holds a zero end word, so readers find
 * the newest record without an index. Any failure drops the record; a
 * writer never reports anything.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "trace/buf/local.h"

extern "C" {
WEV_EXPORT unsigned int trcEvents = 0;
WEV_EXPORT unsigned int trcFlags = 0;
WEV_EXPORT trcHeader* trcPtr = nullptr;
WEV_EXPORT char* trcBufferPtr = nullptr;
WEV_EXPORT int trcCrashTrace = 0;
WEV_EXPORT unsigned char trcCrashMask[TRC_MASK_SIZE];
}

namespace trcbuf {
void takeState(trcHeader* h);
}

using namespace trcbuf;

namespace {

struct Piece {
  long length;
  const void* data;
};

constexpr int kMaxPieces = 8;
const char kBadPtr[] = "?* PTR *?";
const char kCrashText[] = "Trace called exit to crash the program.";

bool selected(const trcHeader* h, uint32_t word, uint32_t id, uint32_t object, pid_t pid) {
  const unsigned char* m = h->mask;
  return trcSetHas(m + TRC_SET_PROD * TRC_SET_SIZE, word >> 24) &&
         trcSetHas(m + TRC_SET_EVENT * TRC_SET_SIZE, (word >> 16) & 0xFF) &&
         trcSetHas(m + TRC_SET_COMP * TRC_SET_SIZE, id >> 24) &&
         trcSetHas(m + TRC_SET_CLASS * TRC_SET_SIZE, (id >> 16) & 0xFF) &&
         trcSetHas(m + TRC_SET_FUNC * TRC_SET_SIZE, (id >> 8) & 0xFF) &&
         trcSetHas(m + TRC_SET_POINT * TRC_SET_SIZE, id & 0xFF) &&
         (h->objectFilter == 0 || h->objectFilter == object) &&
         (h->cpidFilter == -1 || h->cpidFilter == g.cpid) &&
         (h->pidFilter == -1 || h->pidFilter == pid) && !h->fullMark;
}

void severeError(trcHeader* h, uint32_t word) {
  unsigned event = (word >> 16) & 0xFF;
  if (event > 3 || h->severeErrors <= 0) return;
  if (--h->severeErrors == 0) {
    unsigned char* ev = h->mask + TRC_SET_EVENT * TRC_SET_SIZE;
    memset(ev, 0, TRC_SET_SIZE);
    ev[0] = 0x0E;  // {1, 2, 3}
    if (h->setCount < 2) h->setCount = 2;
    h->eventWord = 0x1F;
  }
}

// Places one record; the caller holds the semaphore and h is current.
// Pieces before firstProbed are the library's own and are not probed.
void place(trcHeader* h, uint32_t word, uint32_t id, uint32_t object, const Piece* pieces, int count,
           int firstProbed) {
  if (g.areaSize <= 0) return;  // native and MMIO traces keep no records
  bool file = (g.flags & TRC_F_FILE) != 0;
  if (file && g.fileFd < 0) return;
  long maxData = h->maxRecordSize;
  if (maxData < 0 || maxData > TRC_MAX_RECORD) maxData = TRC_MAX_RECORD;
  long n = 0;
  for (int i = 0; i < count; ++i) n += pieces[i].length;
  if (n > maxData) n = maxData;
  uint32_t L = static_cast<uint32_t>(n + 20);
  uint32_t A = static_cast<uint32_t>((n + 23) & ~3L);
  uint32_t area = static_cast<uint32_t>(g.areaSize);
  uint32_t X = static_cast<uint32_t>(h->writeOffset);
  if (X % 4 || X + 8 > area) return;  // damaged header: drop rather than scribble

  if ((X & g.segMask) != ((X + A + 8) & g.segMask)) {
    uint32_t segEnd = (X & g.segMask) + ((~g.segMask) + 1);
    uint32_t R = segEnd - X;
    uint32_t next = X + R;
    if ((g.flags & TRC_F_INITIAL) && next >= area) {
      h->fullMark = 1;
      if (file) trcWriteHeader(g.fileFd);
      return;
    }
    if (file) {
      if (writeAll(g.fileFd, &R, 4, TRC_HEADER_SIZE + X) != 0 ||
          writeAll(g.fileFd, &R, 4, TRC_HEADER_SIZE + X + R - 4) != 0)
        return;
    } else {
      memcpy(g.data + X, &R, 4);
      memcpy(g.data + X + R - 4, &R, 4);
    }
    X = next >= area ? 0 : next;
    if (X + A + 8 > area) return;  // a record larger than a whole segment
  }

  char* rec = file ? g.data : g.data + X;
  uint32_t head[4] = {L, word, id, object};
  memcpy(rec, head, sizeof head);
  long left = n;
  char* out = rec + 16;
  bool check = !(g.flags & TRC_F_NOPTRCHK);
  for (int i = 0; i < count && left > 0; ++i) {
    long len = pieces[i].length < left ? pieces[i].length : left;
    if (check && i >= firstProbed && trcChkPtr(pieces[i].data, static_cast<unsigned long>(len)) != 0) {
      memcpy(out, kBadPtr, static_cast<size_t>(len < 9 ? len : 9));
    } else {
      memcpy(out, pieces[i].data, static_cast<size_t>(len));
    }
    out += len;
    left -= len;
  }
  memset(out, 0, static_cast<size_t>(rec + A - 4 - out));
  memcpy(rec + A - 4, &A, 4);
  uint32_t zero = 0;
  memcpy(rec + A, &zero, 4);
  if (file) {
    if (writeAll(g.fileFd, rec, A + 4, TRC_HEADER_SIZE + X) != 0) return;
    fdatasync(g.fileFd);
  }
  h->writeOffset = static_cast<int32_t>(X + A);
}

pid_t ownPid();

void writePieces(uint32_t word, uint32_t id, uint32_t object, const Piece* pieces, int count, int firstProbed) {
  sigset_t saved;
  if (semP(&saved, kWriterWaitMs) != 0) return;
  for (int attempt = 0;; ++attempt) {
    trcHeader* h = trcPtr;
    if (!h) { semV(&saved); return; }
    if (h->offMark) { detachLocked(&saved); return; }
    if (h->generation != g.generation) {
      detachLocked(&saved);
      if (attempt > 2 || !trcAttach(nullptr, -1, nullptr)) return;
      if (semP(&saved, kWriterWaitMs) != 0) return;
      continue;
    }
    if (selected(h, word, id, object, ownPid())) {
      severeError(h, word);
      place(h, word, id, object, pieces, count, firstProbed);
    }
    semV(&saved);
    return;
  }
}

bool crashSelected(uint32_t word) {
  return trcSetHas(trcCrashMask + 0 * TRC_SET_SIZE, word >> 24) &&
         trcSetHas(trcCrashMask + 1 * TRC_SET_SIZE, (word >> 16) & 0xFF) &&
         trcSetHas(trcCrashMask + 2 * TRC_SET_SIZE, (word >> 8) & 0xFF) &&
         trcSetHas(trcCrashMask + 3 * TRC_SET_SIZE, word & 0xFF);
}

// Process and thread ids are asked of the kernel once, not per record; a
// forked child starts over.
pid_t cachedPid = 0;
thread_local pid_t cachedTid = 0;

void forgetIds() {
  cachedPid = 0;
  cachedTid = 0;
}

pid_t ownPid() {
  if (!cachedPid) {
    static bool registered = (pthread_atfork(nullptr, nullptr, forgetIds), true);
    (void)registered;
    cachedPid = getpid();
  }
  return cachedPid;
}

pid_t ownTid() {
  if (!cachedTid) cachedTid = static_cast<pid_t>(syscall(SYS_gettid));
  return cachedTid;
}

void fixedPart(uint32_t fixed[6]) {
  fixed[0] = static_cast<uint32_t>(ownPid());
  fixed[1] = static_cast<uint32_t>(ownTid());
  fixed[2] = 0;
  fixed[3] = static_cast<uint32_t>(g.cpid);
  fixed[4] = fixed[5] = 0;
  if (g.flags & TRC_F_TIME) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    fixed[4] = static_cast<uint32_t>(ts.tv_sec);
    fixed[5] = static_cast<uint32_t>(ts.tv_nsec / 1000 * 1000);
  }
}

// Per-process pipe for the pointer probe (made again after a fork).
int probeFds[2] = {-1, -1};
pid_t probePid = 0;

}  // namespace

extern "C" {

void trcWriteRec(unsigned long word, unsigned long traceId, const void* object,
                 unsigned long len1, const void* data1, unsigned long len2, const void* data2,
                 unsigned long len3, const void* data3) {
  if (!trcPtr) return;
  bool crash = false;
  {
    std::lock_guard<std::recursive_mutex> l(lock());
    if (!trcPtr) return;
    if (trcPtr->offMark) {
      __atomic_store_n(&trcEvents, trcFlags, __ATOMIC_RELAXED);
      sigset_t saved;
      if (semP(&saved, kWriterWaitMs) == 0) detachLocked(&saved);
      else forget();
      return;
    }
    uint32_t fixed[6];
    fixedPart(fixed);
    Piece pieces[4] = {{TRC_FIXED_PART, fixed}};
    int count = 1;
    const unsigned long lens[3] = {len1, len2, len3};
    const void* datas[3] = {data1, data2, data3};
    for (int i = 0; i < 3 && lens[i] != 0; ++i)
      pieces[count++] = {static_cast<long>(lens[i] > TRC_MAX_RECORD ? TRC_MAX_RECORD : lens[i]), datas[i]};
    uint32_t obj = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    writePieces(static_cast<uint32_t>(word), static_cast<uint32_t>(traceId), obj, pieces, count, 1);
    if (trcCrashTrace && !g.exitInProgress && crashSelected(static_cast<uint32_t>(word))) {
      g.exitInProgress = true;
      crash = true;
    }
    if (!trcPtr) __atomic_store_n(&trcEvents, trcFlags, __ATOMIC_RELAXED);
  }
  if (crash) {
    trcWriteRec(word, traceId, object, sizeof kCrashText - 1, kCrashText, 0, nullptr, 0, nullptr);
    exit(100);
  }
}

void trcWrite(unsigned long word, unsigned long traceId, const void* object, ...) {
  if (!trcPtr) return;
  std::lock_guard<std::recursive_mutex> l(lock());
  if (!trcPtr) return;
  Piece pieces[kMaxPieces];
  int count = 0;
  va_list ap;
  va_start(ap, object);
  while (count < kMaxPieces) {
    long len = va_arg(ap, long);
    if (len <= 0) break;
    const void* data = va_arg(ap, const void*);
    pieces[count++] = {len > TRC_MAX_RECORD ? TRC_MAX_RECORD : len, data};
  }
  va_end(ap);
  uint32_t obj = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
  writePieces(static_cast<uint32_t>(word), static_cast<uint32_t>(traceId), obj, pieces, count, 0);
}

// The probe hands each page of the range to write(2) on a pipe: the kernel
// answers EFAULT for an unreadable page instead of raising a signal, so no
// process-wide handler is touched and other threads are not disturbed.
int trcChkPtr(const void* pointer, unsigned long length) {
  if (!pointer) return -1;
  if (length == 0) return 0;
  std::lock_guard<std::recursive_mutex> l(lock());
  if (probePid != getpid()) {
    if (probeFds[0] >= 0) { close(probeFds[0]); close(probeFds[1]); }
    probeFds[0] = probeFds[1] = -1;
    if (pipe2(probeFds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    probePid = getpid();
  }
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  uintptr_t last = p + length - 1;
  if (last < p) return -1;
  for (uintptr_t at = p;; at = (at & ~(page - 1)) + page) {
    if (at > last) at = last;
    ssize_t n;
    do n = write(probeFds[1], reinterpret_cast<const void*>(at), 1); while (n < 0 && errno == EINTR);
    if (n != 1) return -1;
    char sink;
    (void)!read(probeFds[0], &sink, 1);
    if (at == last) return 0;
  }
}

}  // extern "C"
