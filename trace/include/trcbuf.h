/*
 * trcbuf.h - the machine-wide trace buffer (libtracebuf).
 *
 * One System V shared-memory segment per machine holds a 3000-byte header
 * and a circular record area; one System V semaphore with the same key
 * serialises every writer of every process and every control operation.
 * The header has the same layout in the segment, in a dump file and in a
 * file trace, so readers treat all three alike. All integers are 32-bit in
 * the machine's byte order; the layout is a file format and never changes.
 *
 * Trace points test the exported event word `trcEvents` inline (see
 * trcEventsOn) and enter the library only when their bit is on.
 *
 * This header compiles as C and as C++.
 */
#ifndef WEV_TRACE_TRCBUF_H
#define WEV_TRACE_TRCBUF_H

#include <stddef.h>
#include <stdint.h>

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

#define TRC_KEY 0x4A0A42B7
#define TRC_HEADER_SIZE 3000      /* offset of the record area */
#define TRC_HEADER_WORD 3004      /* value of the header size word */
#define TRC_SEGMENT_SIZE 65536    /* no record crosses such a boundary */
#define TRC_MAX_RECORD 32768      /* most data bytes of one record */
#define TRC_FIXED_PART 24         /* pid, tid, node, cpid, sec, nsec */
#define TRC_REC_HEADER 20         /* L, word, id, object + trailing A */
/* Staging area of a file trace: the largest record and its end word. */
#define TRC_STAGING_SIZE (((TRC_MAX_RECORD + TRC_REC_HEADER + 3) & ~3) + 4)
#define TRC_MASK_SIZE 192         /* six sets of 256 bits */
#define TRC_SET_SIZE 32
#define TRC_DEFAULT_AREA 1048576

/* Trace flags (header word trcFlagsWord). */
#define TRC_F_SHM 0x1
#define TRC_F_FILE 0x2
#define TRC_F_NATIVE 0x4
#define TRC_F_LAST 0x8
#define TRC_F_INITIAL 0x10
#define TRC_F_MMIO 0x20
#define TRC_F_CRASH 0x40
#define TRC_F_NOPTRCHK 0x80
#define TRC_F_TIME 0x100
#define TRC_F_PAUSEMASK 0x200
#define TRC_F_PAUSEATTR 0x400

/* Indexes of the six mask sets. */
enum { TRC_SET_PROD, TRC_SET_EVENT, TRC_SET_COMP, TRC_SET_CLASS, TRC_SET_FUNC, TRC_SET_POINT };

typedef struct trcHeader {
  char eyeCatcher[8];         /*    0 "@TRACE@" */
  int32_t headerSize;         /*    8 always 3004 */
  char version[8];            /*   12 "1.00" */
  char osName[8];             /*   20 */
  char osVersion[8];          /*   28 */
  char platform[8];           /*   36 */
  char bldLvl[256][8];        /*   44 one slot per product, no terminator */
  int32_t holderPid;          /* 2092 process that keeps a file trace's file */
  int32_t reserved2;          /* 2096 */
  int32_t offMark;            /* 2100 */
  int32_t generation;         /* 2104 */
  int32_t fullMark;           /* 2108 */
  int32_t pidFilter;          /* 2112 -1 = all */
  int32_t tidFilter;          /* 2116 -1 = all (stored, not applied) */
  int32_t cpidFilter;         /* 2120 -1 = all */
  uint32_t objectFilter;      /* 2124 0 = all */
  int32_t returnCode;         /* 2128 */
  int32_t severeErrors;       /* 2132 -1 = infinite */
  int32_t maxRecordSize;      /* 2136 */
  uint32_t flags;             /* 2140 */
  int32_t setCount;           /* 2144 */
  int32_t pauseAttribute;     /* 2148 */
  unsigned char mask[TRC_MASK_SIZE];       /* 2152 */
  unsigned char crashMask[TRC_MASK_SIZE];  /* 2344 */
  unsigned char pauseMask[TRC_MASK_SIZE];  /* 2536 */
  int32_t areaSize;           /* 2728 */
  int32_t writeOffset;        /* 2732 */
  char fileName[256];         /* 2736 */
  int32_t reserved3;          /* 2992 */
  uint32_t eventWord;         /* 2996 */
} trcHeader;

/* Record header as it lies in the record area. */
typedef struct trcRecord {
  uint32_t length;            /* L = n + 20 */
  uint32_t word;              /* product (31-24), event (23-16) */
  uint32_t traceId;           /* component, class, function, point */
  uint32_t object;
  /* fixed part */
  uint32_t pid, tid, node, cpid, sec, nsec;
} trcRecord;

/* The process's event word; 0 until trcInit loads it. */
extern WEV_EXPORT unsigned int trcEvents;
/* The event word a process falls back to when it leaves a trace. */
extern WEV_EXPORT unsigned int trcFlags;
extern WEV_EXPORT trcHeader* trcPtr;
extern WEV_EXPORT char* trcBufferPtr;
extern WEV_EXPORT int trcCrashTrace;
extern WEV_EXPORT unsigned char trcCrashMask[TRC_MASK_SIZE];

/* The inline test of every trace point: one load and one branch. */
static inline int trcEventsOn(unsigned int bits) {
  return (__atomic_load_n(&trcEvents, __ATOMIC_RELAXED) & bits) != 0;
}

static inline int trcSetHas(const unsigned char* set, unsigned n) {
  return (set[(n & 0xFF) >> 3] >> (n & 7)) & 1;
}

WEV_EXPORT void trcInit(void);
WEV_EXPORT void trcWriteRec(unsigned long word, unsigned long traceId, const void* object,
                            unsigned long len1, const void* data1,
                            unsigned long len2, const void* data2,
                            unsigned long len3, const void* data3);
/* Pieces are (long length, const void* data) pairs ended by a length <= 0. */
WEV_EXPORT void trcWrite(unsigned long word, unsigned long traceId, const void* object, ...);

WEV_EXPORT int trcOn(void* address, const unsigned char* mask, int pid, int tid, int cpid,
                     unsigned long object, int returnCode, int maxSevereErrors,
                     int maxRecordSize, unsigned int flags, const unsigned char* crashMask,
                     const unsigned char* pauseMask, int pauseAttribute,
                     const char* fileName, long size);
WEV_EXPORT int trcChg(const unsigned char* mask, int pid, int tid, int cpid,
                      unsigned long object, int returnCode, int maxSevereErrors,
                      int maxRecordSize, unsigned int flags, const unsigned char* crashMask,
                      const unsigned char* pauseMask, int pauseAttribute);
WEV_EXPORT int trcOff(void* address);
WEV_EXPORT int trcClear(void* address);
WEV_EXPORT int trcDump(void* address, int fd);
WEV_EXPORT int trcIsOn(void);
WEV_EXPORT trcHeader* trcAttach(void* address, int slot, const char* bldLvl);
WEV_EXPORT void trcDetach(void);
WEV_EXPORT int trcWriteHeader(int fd);
WEV_EXPORT void trcSetCpid(int cpid);
WEV_EXPORT const char* trcGetBldLvl(const char* what);
WEV_EXPORT int trcKeyGet(void);

WEV_EXPORT int trcSemCreate(void);
WEV_EXPORT int trcSemAttach(void);
/* P waits a bounded time (-1 with EAGAIN after it; writers then drop
   their record); asynchronous signals stay blocked until V. */
WEV_EXPORT int trcSemP(void);
WEV_EXPORT int trcSemV(void);
WEV_EXPORT int trcSemRemove(void);
WEV_EXPORT void trcSemDetach(void);

WEV_EXPORT trcHeader* trcShmCreate(void* address, long dataSize);
WEV_EXPORT trcHeader* trcShmAttach(void* address);
WEV_EXPORT int trcShmDetach(void);
WEV_EXPORT int trcShmRemove(void);
WEV_EXPORT long trcGetShmSize(void);

/* Creates a trace or dump file: exclusively, never through a link, 0600. */
WEV_EXPORT int trcFileCreate(const char* name);
WEV_EXPORT long trcFileRead(int fd, void* buffer, long count);
WEV_EXPORT long trcFileWrite(int fd, const void* buffer, long count);
WEV_EXPORT long trcFileSeek(int fd, long offset);
WEV_EXPORT int trcFileFlush(int fd);
WEV_EXPORT int trcFileDetach(int fd);
WEV_EXPORT const char* trcFileAbsName(const char* name);
/* A descriptor (read and write) of the live file trace's file, handed over
   by the process that keeps it; -1 when there is none. The caller closes it. */
WEV_EXPORT int trcFileAcquire(void);

WEV_EXPORT int trcChkPtr(const void* pointer, unsigned long length);

/* Event word from the events set (the callers' inline bits). */
WEV_EXPORT unsigned int trcEventWord(const unsigned char* eventsSet);
/* Index of the last set that is not full, plus one (0..6). */
WEV_EXPORT int trcSetCount(const unsigned char* mask);

WEV_EXTERN_C_END

#endif /* WEV_TRACE_TRCBUF_H */
