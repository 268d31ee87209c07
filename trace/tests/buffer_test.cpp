// The shared-memory trace buffer: sizes, record layout, several writer
// processes, wrapping, a full buffer, the crash mask and the pointer probe.
#include <errno.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

#include "tests/support/test_util.h"
#include "trace/tests/trace_fixture.h"

namespace tracetest {
namespace {

using trctool::Image;

unsigned char kAll[TRC_MASK_SIZE];
// Fills kAll during static initialization, before any test runs. The comma expression exists for
// its memset; its value is always true.
const bool kAllInit = (memset(kAll, 0xFF, sizeof kAll), true);

// Starts a trace that selects everything, with an empty crash mask unless one is given. The eighth
// argument to trcOn is the severe error count that SevereErrorsNarrowTheTrace sets to 2, and the
// one before the flags is the maximum record size.
int on(unsigned flags, long size, const unsigned char* crash = nullptr, int maxRecord = TRC_MAX_RECORD,
       const char* file = "") {
  unsigned char none[TRC_MASK_SIZE] = {};
  return trcOn(nullptr, kAll, -1, -1, -1, 0, 0, -1, maxRecord, flags, crash ? crash : none, none, -1, file, size);
}

uint32_t wordAt(const Image& img, unsigned off) { return img.word(off); }

class TraceBuffer : public TraceTest {};

TEST_F(TraceBuffer, AreaSizesRoundDownToSegments) {
  sandboxed([&] {
    // errno is zeroed before each failing call, so the value checked afterwards must come from
    // that call.
    errno = 0;
    // One byte less than a 64 KB segment rounds down to nothing and is refused.
    EXPECT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65535), -1);
    EXPECT_EQ(errno, EINVAL);
    // 200000 holds three whole segments of 65536 bytes, which makes the area 196608. The shared
    // memory is 3004 bytes larger than the area.
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 200000), 0);
    ASSERT_NE(trcPtr, nullptr);
    EXPECT_EQ(trcPtr->areaSize, 196608);
    EXPECT_EQ(trcGetShmSize(), 196608 + 3004);
    EXPECT_EQ(trcIsOn(), 1);
    errno = 0;
    // A second start fails while a trace is on and leaves the first one running, which the
    // following trcOff then ends.
    EXPECT_EQ(on(TRC_F_SHM | TRC_F_LAST, 65536), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(trcOff(nullptr), 0);
    EXPECT_EQ(trcIsOn(), 0);
    errno = 0;
    EXPECT_EQ(trcOff(nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
  });
}

TEST_F(TraceBuffer, ObjectsAreNotWorldAccessible) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65536), 0);
    struct shmid_ds ds;
    // Size 0 and no flags look up the existing segment without creating one.
    ASSERT_EQ(shmctl(shmget(TRC_KEY, 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    struct semid_ds sds;
    // On Linux the caller has to define this union for semctl itself.
    union { int val; struct semid_ds* buf; } arg;
    arg.buf = &sds;
    ASSERT_EQ(semctl(semget(TRC_KEY, 1, 0), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(sds.sem_perm.mode & 0777, 0660u);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

// A segment anyone may write, or one made by another user, is never used:
// whoever controls it controls the crash mask of every traced process.
TEST_F(TraceBuffer, RefusesSegmentsItCannotTrust) {
  sandboxed([&] {
    // A uid of 0 means the maker keeps the user it runs as; any other value is switched to first.
    struct Case { const char* what; int mode; uid_t uid; };
    const Case cases[] = {{"world-writable", 0666, 0}, {"world-readable", 0664, 0}, {"other owner", 0660, 65534}};
    for (const Case& c : cases) {
      // The objects are made in a child because setuid would change the test process for good. The
      // exit codes 2 to 4 tell which step failed.
      pid_t maker = forkChild([&] {
        // The switch comes before both creations, so that the semaphore and the segment belong to
        // the other user.
        if (c.uid && setuid(c.uid) != 0) return 2;
        if (semget(TRC_KEY, 1, IPC_CREAT | c.mode) < 0) return 3;
        int id = shmget(TRC_KEY, 3004 + 65536, IPC_CREAT | c.mode);
        if (id < 0) return 4;
        trcHeader* h = static_cast<trcHeader*>(shmat(id, nullptr, 0));
        // Eight bytes take in the terminator of the seven-character mark. The header is filled to
        // look like a running trace with every event and the crash mask on, so the zeros checked
        // later come from the refusal and not from an empty header.
        memcpy(h->eyeCatcher, "@TRACE@", 8);
        h->eventWord = 0xFFFFFFFF;
        h->flags = TRC_F_SHM | TRC_F_CRASH;
        memset(h->crashMask, 0xFF, TRC_MASK_SIZE);
        return 0;
      });
      ASSERT_EQ(waitChild(maker), 0) << c.what;
      errno = 0;
      EXPECT_EQ(trcAttach(nullptr, -1, nullptr), nullptr) << c.what;
      EXPECT_EQ(errno, EACCES) << c.what;
      trcInit();
      EXPECT_EQ(trcEvents, 0u) << c.what;
      EXPECT_EQ(trcCrashTrace, 0) << c.what;
      // System V objects outlive the process that made them, so they are removed here; otherwise
      // the next case would find the old segment instead of its own.
      shmctl(shmget(TRC_KEY, 0, 0), IPC_RMID, nullptr);
      semctl(semget(TRC_KEY, 1, 0), 0, IPC_RMID);
    }
  });
}

TEST_F(TraceBuffer, RecordLayout) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65536), 0);
    trcInit();
    EXPECT_EQ(trcEvents, trcEventWord(kAll));
    // The last argument is stored as a plain number and reappears in the word at offset 20.
    writeText(0x03400000, 0x3E040100, "0123456789", reinterpret_cast<const void*>(0x1234));
    Image img;
    live(img);
    // n = 24 + 10 = 34, L = 54, A = 56; the record follows the empty one at 0.
    EXPECT_EQ(wordAt(img, 0), 8u);
    EXPECT_EQ(wordAt(img, 8), 54u);
    EXPECT_EQ(wordAt(img, 12), 0x03400000u);
    EXPECT_EQ(wordAt(img, 16), 0x3E040100u);
    EXPECT_EQ(wordAt(img, 20), 0x1234u);
    EXPECT_EQ(wordAt(img, 24), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(memcmp(img.area() + 8 + 40, "0123456789", 10), 0);
    // The last word of the padded record holds its aligned size, so the end of a record leads back
    // to its start: 64 - 56 = 8.
    EXPECT_EQ(wordAt(img, 8 + 56 - 4), 56u);
    // A zero length after the newest record marks the end of the chain. The next record would
    // start here, at the write offset of 64.
    EXPECT_EQ(wordAt(img, 8 + 56), 0u);
    EXPECT_EQ(img.header()->writeOffset, 64);
    EXPECT_EQ(img.count, 1);
    // The size counts the 56 bytes of the real record and leaves out the 8 bytes of the empty one
    // at the start.
    EXPECT_EQ(img.size, 56);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBuffer, TwoProcessesTraceIntoOneBuffer) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 4 * 65536), 0);
    // A record of up to 10 characters takes at most 56 bytes, so 1000 of them need at most 56000
    // and the trace can't wrap.
    const int kRecords = 500;
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k)
      kids.push_back(forkChild([&] {
        trcInit();
        // Exit code 2 tells a writer that never saw the trace from one that lost records.
        if (!trcEventsOn(0x4000000)) return 2;
        for (int i = 0; i < kRecords; ++i) writeText(0x03400000, 0x3E040100, "record " + std::to_string(i));
        return 0;
      }));
    // Both writers must have ended before the image is taken, or the counts would depend on
    // timing.
    for (pid_t k : kids) EXPECT_EQ(waitChild(k), 0);
    Image img;
    live(img);
    EXPECT_FALSE(img.corrupt);
    EXPECT_EQ(img.count, 2 * kRecords);
    // Counted for each process as well, since the total alone would not show whose records are
    // there.
    std::map<uint32_t, int> perPid;
    for (unsigned off : img.index) perPid[reinterpret_cast<const trcRecord*>(img.area() + off)->pid]++;
    EXPECT_EQ(perPid[static_cast<uint32_t>(kids[0])], kRecords);
    EXPECT_EQ(perPid[static_cast<uint32_t>(kids[1])], kRecords);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

// Records never cross a 64 KB boundary; the retain-last trace wraps to 0.
TEST_F(TraceBuffer, RetainLastWrapsWithFillers) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65536), 0);
    trcInit();
    std::string text(1000, 'x');  // A = 1024 + 4 + ... = (1024 + 23) & ~3
    // Each record has 1001 data bytes and takes 1048 bytes aligned, so 200 records need 209600
    // bytes and go round the 65536-byte area several times. The last digit shows later which
    // record is the newest.
    for (int i = 0; i < 200; ++i) writeText(0x03400000, 0x3E040100, text + std::to_string(i % 10));
    Image img;
    live(img);
    // The empty record at 0 is written once at the start, and the first wrap overwrites its length
    // of 8.
    EXPECT_NE(wordAt(img, 0), 8u);  // wrapped
    EXPECT_TRUE(img.wrapped);
    EXPECT_FALSE(img.corrupt);
    // Every record is whole: from the oldest complete one to the newest.
    ASSERT_GT(img.count, 50);
    // At most 62 records of 1048 bytes fit in 65536 bytes.
    EXPECT_LT(img.count, 65);
    const trcRecord* newest = reinterpret_cast<const trcRecord*>(img.area() + img.index.back());
    EXPECT_EQ(newest->length, 20u + 24 + 1001);
    // The last record has i = 199, so the digit after the 1000 letters is 9.
    EXPECT_EQ(img.area()[img.index.back() + 40 + 1000], '9');
    // Each record ends at least 8 bytes before the end of the area.
    for (unsigned off : img.index) EXPECT_LE(off + ((img.word(off) + 3) & ~3u) + 8, 65536u);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBuffer, RetainInitialFillsThenDropsUntilCleared) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_INITIAL | TRC_F_NOPTRCHK, 2 * 65536), 0);
    trcInit();
    std::string text(1000, 'y');
    // At 1044 bytes each, 300 records need 313200 bytes, more than twice the 131072-byte area, so
    // the trace is sure to fill up.
    for (int i = 0; i < 300; ++i) writeText(0x03400000, 0x3E040100, text);
    Image img;
    live(img);
    EXPECT_EQ(img.header()->fullMark, 1);
    EXPECT_TRUE(img.fullInitial);
    // The empty record is still there, so the trace stopped at the end instead of wrapping over
    // its start.
    EXPECT_EQ(wordAt(img, 0), 8u);
    long full = img.count;
    EXPECT_GT(full, 100);
    EXPECT_LT(full, 300);
    // This record would take just 52 bytes, but once the full mark is set its size makes no
    // difference.
    writeText(0x03400000, 0x3E040100, "dropped");
    Image again;
    live(again);
    EXPECT_EQ(again.count, full);
    ASSERT_EQ(trcClear(nullptr), 0);
    writeText(0x03400000, 0x3E040100, "after clear");
    Image cleared;
    live(cleared);
    EXPECT_EQ(cleared.header()->fullMark, 0);
    EXPECT_EQ(cleared.count, 1);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBuffer, CrashMaskEndsTheProcessAfterItsRecord) {
  sandboxed([&] {
    unsigned char crash[TRC_MASK_SIZE];
    // The first number is skipped, so 3 and 64 are the class and the kind to stop on.
    ASSERT_EQ(trcCrashStrToMask("9.3.64.0.0", crash), 0);
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK | TRC_F_CRASH, 65536, crash), 0);
    // The crash mask ends the process that writes the matching record, so the writing is done in a
    // child.
    pid_t kid = forkChild([] {
      trcInit();
      // Kind 0x2C is 44, not 64, so this is written and the child goes on.
      writeText(0x032C0000, 0x3E040100, "not this kind");
      writeText(0x03400000, 0x3E040100, "the last words");
      writeText(0x03400000, 0x3E040100, "never written");
      return 0;
    });
    // 100 is the exit status of a process ended by the crash mask. A 0 would mean the child had
    // got past its third write.
    EXPECT_EQ(waitChild(kid), 100);
    Image img;
    live(img);
    // The other kind, the matching record and the closing notice. The notice comes last, so the
    // matching record is already in the buffer when the process ends.
    ASSERT_EQ(img.count, 3);
    const char* last = img.area() + img.index[2] + 40;
    EXPECT_EQ(std::string(last, 39), "Trace called exit to crash the program.");
    EXPECT_EQ(std::string(img.area() + img.index[1] + 40, 14), "the last words");
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBuffer, PointerProbeNeverFaults) {
  sandboxed([&] {
    long page = sysconf(_SC_PAGESIZE);
    char* mem = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    // Makes the middle of three pages unreadable, with readable memory on both sides.
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
    EXPECT_EQ(trcChkPtr(mem, page), 0);
    EXPECT_EQ(trcChkPtr(mem + page - 10, 20), -1);  // runs into the hole
    // Both ends can be read, so testing just the first and last byte would miss the hole.
    EXPECT_EQ(trcChkPtr(mem, 3 * page), -1);        // hole in the middle
    EXPECT_EQ(trcChkPtr(mem + 2 * page, page), 0);
    EXPECT_EQ(trcChkPtr(nullptr, 4), -1);

    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST, 65536), 0);  // with the pointer check
    trcInit();
    // The first part has 12 bytes at an unreadable address, the second 4 good ones.
    trcWriteRec(0x03400000, 0x3E040100, nullptr, 12, mem + page, 4, "tail", 0, nullptr);
    Image img;
    live(img);
    ASSERT_EQ(img.count, 1);
    EXPECT_EQ(std::string(img.area() + img.index[0] + 40, 9), "?* PTR *?");
    // The marker text takes 9 bytes, yet the tail starts at 40 + 12 = 52. An unreadable part keeps
    // its full length, so later parts stay where a reader expects them.
    EXPECT_EQ(std::string(img.area() + img.index[0] + 52, 4), "tail");
    EXPECT_EQ(trcOff(nullptr), 0);
    munmap(mem, 3 * page);
  });
}

TEST_F(TraceBuffer, FiltersAndMaxRecordSize) {
  sandboxed([&] {
    unsigned char mask[TRC_MASK_SIZE], none[TRC_MASK_SIZE] = {};
    ASSERT_EQ(trcStrToMask("3.64.62", mask), 0);
    // The limit of 30 covers 24 fixed bytes and the data, which leaves 6 characters. The length
    // word is then 20 + 30 = 50.
    ASSERT_EQ(trcOn(nullptr, mask, -1, -1, -1, 0, 0, -1, 30, TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, none, none, -1,
                    "", 65536), 0);
    trcInit();
    EXPECT_EQ(trcEvents, 0x4000000u);
    writeText(0x03400000, 0x3E040100, "kept but cut to six");
    // The component is 0x3F = 63 where the mask allows 62. The next record has the right component
    // but kind 44 instead of 64.
    writeText(0x03400000, 0x3F040100, "other component");
    writeText(0x032C0000, 0x3E040100, "other kind");
    Image img;
    live(img);
    ASSERT_EQ(img.count, 1);
    EXPECT_EQ(img.word(img.index[0]), 20u + 30);
    EXPECT_EQ(std::string(img.area() + img.index[0] + 40, 6), "kept b");
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

// A writer whose semaphore is held elsewhere gives up and drops its record.
TEST_F(TraceBuffer, HeldSemaphoreDropsTheRecord) {
  sandboxed([&] {
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65536), 0);
    trcInit();
    // The holder keeps the semaphore until the writer has given up (told
    // through release), however long the writer took to come.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = forkChild([&] {
      // Taken without SEM_UNDO, so the holder has to give the semaphore back itself further down.
      struct sembuf p = {0, -1, 0};
      if (semop(semget(TRC_KEY, 1, 0), &p, 1) != 0) return 2;
      (void)!write(ready[1], "x", 1);
      struct pollfd r = {release[0], POLLIN, 0};
      // The timeout lets the holder finish even if the test fails before it writes to the pipe.
      poll(&r, 1, static_cast<int>(wevtest::scaled(std::chrono::milliseconds(60000)).count()));
      struct sembuf v = {0, 1, 0};
      semop(semget(TRC_KEY, 1, 0), &v, 1);
      return 0;
    });
    char c;
    // Blocks until the holder has the semaphore; without this the writer could get in first.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The steady clock isn't moved by changes to the system time.
    auto t0 = std::chrono::steady_clock::now();
    writeText(0x03400000, 0x3E040100, "dropped");
    auto waited = std::chrono::steady_clock::now() - t0;
    (void)!write(release[1], "x", 1);
    // Its two seconds' wait, give or take; the upper bound catches a hang.
    EXPECT_LT(waited, wevtest::scaled(std::chrono::milliseconds(10000)));
    EXPECT_GT(waited, std::chrono::milliseconds(1500));
    // Once the holder has ended, the semaphore is free again and the next record can be written.
    EXPECT_EQ(waitChild(holder), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    writeText(0x03400000, 0x3E040100, "written");
    Image img;
    live(img);
    ASSERT_EQ(img.count, 1);
    EXPECT_EQ(std::string(img.area() + img.index[0] + 40, 7), "written");
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBuffer, BuildLevels) {
  sandboxed([&] {
    // The level is the text after the third comma, without its leading spaces. With too few commas
    // the result is seven dots, but an unexpanded %W% comes back unchanged.
    EXPECT_STREQ(trcGetBldLvl("@(#) libfoo, wev, 6.0, 050809a"), "050809a");
    EXPECT_STREQ(trcGetBldLvl("a,b"), ".......");
    EXPECT_STREQ(trcGetBldLvl("%W%"), "%W%");
    EXPECT_STREQ(trcGetBldLvl("x,y,z,  1a"), "1a");
    ASSERT_EQ(on(TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, 65536), 0);
    pid_t kid = forkChild([] {
      trcShmDetach();  // a new process, not a copy of this one
      return trcAttach(nullptr, 7, "lvl7") ? 0 : 1;
    });
    EXPECT_EQ(waitChild(kid), 0);
    // The level is padded with zeros to its 8-byte slot. The neighbouring slot still holds seven
    // dots and a terminator, so attaching wrote to slot 7 alone.
    EXPECT_EQ(memcmp(trcPtr->bldLvl[7], "lvl7\0\0\0\0", 8), 0);
    EXPECT_EQ(memcmp(trcPtr->bldLvl[8], ".......", 8), 0);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

}  // namespace
}  // namespace tracetest

namespace tracetest {
namespace {

class TraceBufferMore : public TraceTest {};

// After the last allowed severe error only kinds 1 to 3 are traced.
TEST_F(TraceBufferMore, SevereErrorsNarrowTheTrace) {
  sandboxed([&] {
    unsigned char all[TRC_MASK_SIZE], none[TRC_MASK_SIZE] = {};
    memset(all, 0xFF, sizeof all);
    // The eighth argument allows two severe errors before the trace narrows.
    ASSERT_EQ(trcOn(nullptr, all, -1, -1, -1, 0, 0, 2, TRC_MAX_RECORD, TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, none,
                    none, -1, "", 65536), 0);
    trcInit();
    writeText(0x03020000, 0x3E040100, "system error 1");
    EXPECT_EQ(trcPtr->severeErrors, 1);
    writeText(0x03400000, 0x3E040100, "still traced");
    // The second severe error, after the kind 2 record above. It uses up the count and is itself
    // still written.
    writeText(0x03010000, 0x3E040100, "alert");
    EXPECT_EQ(trcPtr->severeErrors, 0);
    EXPECT_EQ(trcPtr->eventWord, 0x1Fu);
    EXPECT_EQ(trcPtr->setCount, 2);
    writeText(0x03400000, 0x3E040100, "no longer traced");
    writeText(0x03030000, 0x3E040100, "assert");
    trctool::Image img;
    live(img);
    // The two severe errors, the text between them and the assert of kind 3; the text written
    // after the narrowing is missing.
    EXPECT_EQ(img.count, 4);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceBufferMore, OffRemovesALeftOverSemaphore) {
  sandboxed([&] {
    // A semaphore without a segment, so trcOff finds no trace and reports ENOENT but still removes
    // the semaphore.
    ASSERT_GE(semget(TRC_KEY, 1, IPC_CREAT | IPC_EXCL | 0660), 0);
    errno = 0;
    EXPECT_EQ(trcOff(nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(semget(TRC_KEY, 1, 0), 0);
  });
}

// Formatting repairs a broken chain in its own copy, never in the segment.
TEST_F(TraceBufferMore, FormattingLeavesTheLiveTraceAlone) {
  sandboxed([&] {
    unsigned char all[TRC_MASK_SIZE], none[TRC_MASK_SIZE] = {};
    memset(all, 0xFF, sizeof all);
    ASSERT_EQ(trcOn(nullptr, all, -1, -1, -1, 0, 0, -1, TRC_MAX_RECORD, TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, none,
                    none, -1, "", 65536), 0);
    trcInit();
    for (int i = 0; i < 3; ++i) writeText(0x03400000, 0x3E040100, "0123456789");
    uint32_t broken = 70000;  // the second record now points past the area
    // The records start at 8, 64 and 120, so this overwrites the length word of the second one.
    memcpy(trcBufferPtr + 8 + 56, &broken, 4);
    std::string before(trcBufferPtr, 65536);
    ToolResult r = runTool({"fmt"});
    EXPECT_EQ(r.status, 0);
    // The chain can be followed no further than the first record, so the other two are not
    // counted.
    EXPECT_NE(r.out.find("Records in trace        : 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::string(trcBufferPtr, 65536), before);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

}  // namespace
}  // namespace tracetest
