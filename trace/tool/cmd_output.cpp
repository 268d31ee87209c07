/*
 * cmd_output.cpp - the subcommands that print a trace: inf (the header as a
 * report), fmt (every selected record in full) and flw (the call nesting
 * of each thread, one indented line per record).
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "trace/tool/tfi.h"
#include "trace/tool/tracectl.h"

namespace trctool {
namespace {

// flw prints the first 50 threads it meets in the selected range; later ones get no section.
constexpr int kMaxThreads = 50;
// Calls nested deeper than this still raise the depth in depths(), but are not remembered, so
// their exits find no entry of their own.
constexpr size_t kMaxStack = 1024;

bool onlyHelp(int argc, char** argv) { return argc == 1 && strcmp(argv[0], "help") == 0; }

// Output files are created like dump files: exclusively, 0600.
FILE* createOutput(const char* name) {
  int fd = trcFileCreate(name);
  if (fd < 0) fail(401, name);
  FILE* f = fdopen(fd, "w");
  if (!f) fail(401, name);
  return f;
}

void loadNames(const trcHeader* h) {
  if (trcRecToStrInit(h) != 0) fail(407);
}

// The offset counts from the start of the record area, as Image::buildIndex stores it. The result
// points into the image and holds only while its bytes are not resized.
const trcRecord* rec(Image& img, unsigned offset) {
  return reinterpret_cast<const trcRecord*>(img.area() + offset);
}

// first and last are record numbers counted from 1, both included; a last of -1 means up to the
// end, and a pid of -1 means any process.
struct Options {
  unsigned char mask[TRC_MASK_SIZE];
  long pid = -1;
  long first = 1, last = -1;
  bool reverse = false, join = false;
  const char* source = nullptr;
  const char* dest = nullptr;
};

// Accepts "5" (5 to 5), "5-9", "5-" (5 to the end) and "-9" (1 to 9). A missing bound stays -1
// while parsing, and a start of 0 becomes 1, so "0-5" means 1 to 5.
void parseRange(const char* v, Options& o, int usageId) {
  bool dash = strchr(v, '-') != nullptr;
  const char* p = v;
  long a = -1, b = -1;
  if (*p >= '0' && *p <= '9') {
    // Clamping after every digit holds a long run of digits at 0x7FFFFFFF instead of letting the
    // sum grow until it overflows.
    a = 0;
    while (*p >= '0' && *p <= '9') a = std::min(a * 10 + (*p++ - '0'), 0x7FFFFFFFL);
  }
  if (*p && *p != '-') usage(usageId, dash ? 112 : 111);
  if (*p == '-') {
    ++p;
    if (*p >= '0' && *p <= '9') {
      b = 0;
      while (*p >= '0' && *p <= '9') b = std::min(b * 10 + (*p++ - '0'), 0x7FFFFFFFL);
    }
    if (*p) usage(usageId, 113);
    o.first = a < 0 ? 1 : a;
    o.last = b;
  } else {
    if (a < 0) usage(usageId, 111);
    o.first = o.last = a;
  }
  if (o.first == 0) o.first = 1;
}

Options parseOutput(int argc, char** argv, int usageId, bool fmt) {
  if (onlyHelp(argc, argv)) usage(usageId);
  Options o;
  memset(o.mask, 0xFF, sizeof o.mask);
  int positional = 0;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    auto val = [&]() -> const char* {
      if (i + 1 >= argc) usage(usageId, 101);
      return argv[++i];
    };
    if (strcmp(a, "-p") == 0) {
      long v;
      if (!parseNumber(val(), &v) || v < 0) usage(usageId, 108);
      o.pid = v;
    } else if (strcmp(a, "-m") == 0) {
      if (trcStrToMask(val(), o.mask) != 0) usage(usageId, 103);
    } else if (strcmp(a, "-x") == 0) {
      parseRange(val(), o, usageId);
    } else if (strcmp(a, "-r") == 0) {
      o.reverse = true;
    } else if (strcmp(a, "-j") == 0 && fmt) {
      o.join = true;
    } else if (strcmp(a, "-d") == 0) {
      tfiDirOption = val();
    } else if (a[0] == '-' && a[1]) {
      usage(usageId, 102);
    } else {
      if (positional == 0) o.source = a;
      else if (positional == 1) o.dest = a;
      else usage(usageId, 100);
      ++positional;
    }
  }
  return o;
}

// The mask is six sets of 32 bytes, one bit per byte value: the top two bytes of word, then the
// four bytes of traceId from high to low. A word of 0x01320000 needs 1 in the first set and 50 in
// the second. All six must match, and the pid too if one was given.
bool passes(const trcRecord* r, const Options& o) {
  const unsigned char* m = o.mask;
  return trcSetHas(m, r->word >> 24) && trcSetHas(m + 32, (r->word >> 16) & 0xFF) &&
         trcSetHas(m + 64, r->traceId >> 24) && trcSetHas(m + 96, (r->traceId >> 16) & 0xFF) &&
         trcSetHas(m + 128, (r->traceId >> 8) & 0xFF) && trcSetHas(m + 160, r->traceId & 0xFF) &&
         (o.pid < 0 || r->pid == static_cast<uint32_t>(o.pid));
}

// firstIdx and lastIdx are positions in img.index counted from 0, with lastIdx excluded, unlike
// the record numbers in Options.
struct Run {
  Image img;
  Options o;
  FILE* out = stdout;
  const char* outName = "standard output";
  long firstIdx = 0, lastIdx = 0;
  std::unique_ptr<char[]> streamBuf;
};

// Steps shared by fmt and flw up to the index; false when no record is
// selected (the closing line is then printed).
bool prepare(Run& run, int argc, char** argv, int usageId, bool fmt) {
  run.o = parseOutput(argc, argv, usageId, fmt);
  if (run.o.dest && (access(run.o.dest, F_OK) == 0 || errno != ENOENT)) usage(usageId, 119);
  readTrace(run.img, run.o.source, true);
  // The output file is created only after the trace has been read, so a source that cannot be read
  // leaves no empty file behind.
  if (run.o.dest) {
    run.out = createOutput(run.o.dest);
    run.outName = run.o.dest;
  }
  run.streamBuf.reset(new char[16384]);
  setvbuf(run.out, run.streamBuf.get(), _IOFBF, 16384);
  loadNames(run.img.header());
  trcHeader* h = run.img.header();
  printMsg((h->flags & TRC_F_INITIAL) ? 300 : 301);
  // walk sets wrapped, fullInitial, size, corrupt and count, so the lines below and buildIndex
  // depend on it having run.
  run.img.walk();
  printf("%s\n", run.img.wrapped || run.img.fullInitial ? "yes" : "no");
  printMsg(302, run.img.size);
  printf("\n");
  if (run.img.corrupt) printMsg(421);
  printf("%s%ld\n", trcMsgGet(303), run.img.count);
  long last = run.o.last;
  // With 120 records, "-x 10-500" gives last 120, firstIdx 9 and lastIdx 120, which selects 111
  // records. A start past the last record leaves an empty range and ends in the message below.
  if (last < 0 || last > run.img.count) last = run.img.count;
  run.firstIdx = run.o.first - 1;
  run.lastIdx = last;
  if (run.firstIdx >= run.lastIdx || run.img.count == 0) {
    printf("%s0\n", trcMsgGet(304));
    return false;
  }
  run.img.buildIndex();
  return true;
}

// Buffered output may fail only when it is flushed, so the result of the close or flush is
// checked. Callers run this even when prepare returned false, because the output file is open by
// then.
void finish(Run& run) {
  if (run.out != stdout) {
    if (fclose(run.out) != 0) fail(403, run.outName);
  } else if (fflush(stdout) != 0) {
    fail(403, run.outName);
  }
}

void put(Run& run, const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), run.out) != text.size()) fail(403, run.outName);
}

struct Thread {
  uint32_t pid, tid, node;
};

// Depths of one thread's records over the whole trace (-9999 for others).
std::vector<int> depths(Run& run, const Thread& t, int* minDepth) {
  // Built from all records of the trace, not just the selected range, so a record has the same
  // depth whatever -x asks for.
  std::vector<int> depth(run.img.index.size(), -9999);
  std::vector<uint32_t> stack;
  // L is the current depth. M is the smallest depth met, capped at 1, and becomes the left margin
  // in doFlw.
  int L = 0, M = 1;
  for (size_t i = 0; i < run.img.index.size(); ++i) {
    const trcRecord* r = rec(run.img, run.img.index[i]);
    if (r->pid != t.pid || r->tid != t.tid) continue;
    // K, the second byte of word, decides how a record moves the depth. F identifies the function:
    // the top byte of word with the upper three bytes of traceId. The low byte is left out, so
    // records that differ only there match; traceId 0x00020003 contributes 0x000200.
    unsigned K = (r->word >> 16) & 0xFF;
    uint32_t F = (r->word & 0xFF000000u) | (r->traceId >> 8);
    // Searching from the top finds the innermost open call, which is the right one when a function
    // calls itself.
    auto find = [&]() -> long {
      for (long j = static_cast<long>(stack.size()) - 1; j >= 0; --j)
        if (stack[static_cast<size_t>(j)] == F) return j;
      return -1;
    };
    auto push = [&]() {
      if (stack.size() < kMaxStack) stack.push_back(F);
    };
    long top = static_cast<long>(stack.size()) - 1;
    // Kinds 20, 21, 30, 31 and so on up to 61 are shown at the current depth and leave the stack
    // alone.
    if (K >= 20 && K <= 61 && (K % 10 == 0 || K % 10 == 1)) {
      depth[i] = L;
    } else if (K >= 15 && K % 10 == 2) {
      depth[i] = ++L;
      push();
    } else if ((K >= 10 && K <= 14) || (K >= 15 && K % 10 == 3)) {
      // An exit closes its call and any calls still open above it, whose own exits were not seen.
      // With A, B, C open and L at 3, an exit of A has top 2 and j 0, so d is 1, L becomes 0 and
      // the stack is emptied. An exit without an entry is shown at the current depth and changes
      // nothing.
      long j = find();
      if (j < 0) {
        depth[i] = L;
      } else {
        int d = L - static_cast<int>(top - j);
        depth[i] = d;
        M = std::min(M, d);
        L = d - 1;
        stack.resize(static_cast<size_t>(j));
      }
    } else {
      // For the remaining kinds the first record of a function acts as its entry. Later ones
      // return to that entry's depth and drop what lies above, but keep the call open: with A, B,
      // C open at depth 3, a record of B gives depth 2 and leaves A, B.
      long j = find();
      if (j < 0) {
        depth[i] = ++L;
        push();
      } else {
        int d = L - static_cast<int>(top - j);
        depth[i] = d;
        M = std::min(M, d);
        L = d;
        stack.resize(static_cast<size_t>(j) + 1);
      }
    }
  }
  *minDepth = M;
  return depth;
}

void doFlw(Run& run, const Thread& t) {
  int M;
  std::vector<int> depth = depths(run, t, &M);
  long lines = 0;
  char head[64];
  for (long n = 0; n < run.lastIdx - run.firstIdx; ++n) {
    // n counts output lines and i is the record's position. For positions 9 to 11, reverse order
    // yields 11, 10, 9.
    long i = run.o.reverse ? run.lastIdx - 1 - n : run.firstIdx + n;
    const trcRecord* r = rec(run.img, run.img.index[static_cast<size_t>(i)]);
    // Filtering comes after the depths are known, so hidden records still count towards the
    // indentation of those shown.
    if (depth[static_cast<size_t>(i)] == -9999 || !passes(r, run.o)) continue;
    int d = depth[static_cast<size_t>(i)];
    snprintf(head, sizeof head, "%6ld %2d|", i + 1, d);
    std::string line = head;
    // Two spaces per level beyond the margin: depth 3 with M at 1 gives four spaces.
    for (int l = M; l < d; ++l) line += "  ";
    line += flowText(r);
    put(run, line);
    ++lines;
  }
  fflush(run.out);
  trcPrintFile(stdout, trcMsgGet(423), lines, static_cast<int>(t.pid), static_cast<int>(t.tid),
               static_cast<int>(t.node));
  printf("\n");
}

// Returns either the message text or buf itself, so the result is good only until buf is reused.
const char* orAll(char* buf, size_t size, int v, const char* fmt) {
  if (v == -1) return trcMsgGet(326);
  snprintf(buf, size, fmt, v);
  return buf;
}

}  // namespace

int cmdFmt(int argc, char** argv) {
  Run run;
  if (prepare(run, argc, argv, 5, true)) {
    long printed = 0;
    for (long n = 0; n < run.lastIdx - run.firstIdx; ++n) {
      long i = run.o.reverse ? run.lastIdx - 1 - n : run.firstIdx + n;
      const trcRecord* r = rec(run.img, run.img.index[static_cast<size_t>(i)]);
      if (!passes(r, run.o)) continue;
      // The number printed is the record's place in the whole trace, the same one -x takes, even
      // when the filter skips records in between.
      put(run, recordText(r, static_cast<unsigned long>(i + 1), run.o.join));
      ++printed;
    }
    fflush(run.out);
    printf("%s%ld\n", trcMsgGet(304), printed);
  }
  finish(run);
  return 0;
}

int cmdFlw(int argc, char** argv) {
  Run run;
  if (prepare(run, argc, argv, 4, false)) {
    std::vector<Thread> threads;
    // Threads are listed in order of first appearance in the range, also with -r. Only the pid
    // filter applies here, so a thread whose records all fail the mask still gets a heading and a
    // count of 0.
    for (long i = run.firstIdx; i < run.lastIdx && threads.size() < kMaxThreads; ++i) {
      const trcRecord* r = rec(run.img, run.img.index[static_cast<size_t>(i)]);
      if (run.o.pid >= 0 && r->pid != static_cast<uint32_t>(run.o.pid)) continue;
      bool known = false;
      for (const Thread& t : threads) known |= t.pid == r->pid && t.tid == r->tid;
      if (!known) threads.push_back({r->pid, r->tid, r->node});
    }
    for (const Thread& t : threads) {
      char head[128];
      snprintf(head, sizeof head, "\n\npid = %d; tid = %d; node = %d;\n\n", static_cast<int>(t.pid),
               static_cast<int>(t.tid), static_cast<int>(t.node));
      put(run, head);
      doFlw(run, t);
    }
  }
  finish(run);
  return 0;
}

// Only the header is reported, so the record chain is not walked. Passing false for formatting
// also lets readTrace accept a live native trace, which fmt and flw cannot print.
int cmdInf(int argc, char** argv) {
  if (onlyHelp(argc, argv)) usage(6);
  if (argc >= 3) usage(6, 100);
  const char* source = argc >= 1 ? argv[0] : nullptr;
  const char* dest = argc >= 2 ? argv[1] : nullptr;
  Image img;
  readTrace(img, source, false);
  trcHeader* h = img.header();
  loadNames(h);
  FILE* out = dest ? createOutput(dest) : stdout;
  char buf[64];
  // The precision stops reading after 8 bytes, so these fields need no terminating zero.
  fprintf(out, "%s%8.8s\n", trcMsgGet(307), h->version);
  fprintf(out, "%s%8.8s\n", trcMsgGet(308), h->osName);
  fprintf(out, "%s%8.8s\n", trcMsgGet(309), h->osVersion);
  fprintf(out, "%s%8.8s\n", trcMsgGet(310), h->platform);
  for (unsigned p = 0; p < 256; ++p) {
    // The 8 bytes compared are seven dots and the literal's terminating zero; product slots that
    // hold exactly this are skipped.
    if (memcmp(h->bldLvl[p], ".......", 8) == 0) continue;
    trcPrintFile(out, trcMsgGet(311), p);
    fprintf(out, "%8.8s", h->bldLvl[p]);
    fprintf(out, "  (%s)\n", productName(p));
  }
  fprintf(out, "\n");
  char maskText[TRC_MASK_TEXT_SIZE];
  trcMaskToStr(h->mask, maskText);
  fprintf(out, "%s%s\n", trcMsgGet(312), maskText);
  fprintf(out, "%s", trcMsgGet(313));
  if (h->pidFilter == -1) {
    fprintf(out, "%s", trcMsgGet(326));
  } else {
    fprintf(out, "%d", h->pidFilter);
    if (h->tidFilter != -1) fprintf(out, ".%d", h->tidFilter);
  }
  fprintf(out, "\n");
  fprintf(out, "%s%s\n", trcMsgGet(314), orAll(buf, sizeof buf, h->cpidFilter, "%d"));
  fprintf(out, "%s", trcMsgGet(346));
  if (h->objectFilter == 0) fprintf(out, "%s\n", trcMsgGet(326));
  else fprintf(out, "%p\n", reinterpret_cast<void*>(static_cast<uintptr_t>(h->objectFilter)));
  fprintf(out, "%s", trcMsgGet(315));
  if (h->returnCode == 0) fprintf(out, "%s\n", trcMsgGet(325));
  else fprintf(out, "%d (%#06x)\n", h->returnCode, static_cast<unsigned>(h->returnCode));
  fprintf(out, "%s", trcMsgGet(316));
  if (h->severeErrors == -1) fprintf(out, "%s\n", trcMsgGet(327));
  else fprintf(out, "%d\n", h->severeErrors);
  trcPrintFile(out, trcMsgGet(317), h->maxRecordSize);
  fprintf(out, "\n");
  // Only the first matching destination is named, so a trace to both shared memory and a file
  // shows 328; its file name still follows below.
  const char* destText = (h->flags & TRC_F_SHM)      ? trcMsgGet(328)
                         : (h->flags & TRC_F_NATIVE) ? trcMsgGet(329)
                         : (h->flags & TRC_F_FILE)   ? trcMsgGet(330)
                                                     : trcMsgGet(331);
  fprintf(out, "%s%s\n", trcMsgGet(318), destText);
  if (!(h->flags & TRC_F_NATIVE)) {
    if (h->flags & TRC_F_FILE) fprintf(out, "%s%.256s\n", trcMsgGet(319), h->fileName);
    const char* keep = (h->flags & TRC_F_LAST)      ? trcMsgGet(332)
                       : (h->flags & TRC_F_INITIAL) ? trcMsgGet(333)
                                                    : trcMsgGet(331);
    fprintf(out, "%s%s\n", trcMsgGet(320), keep);
    if (h->flags & (TRC_F_LAST | TRC_F_INITIAL)) {
      trcPrintFile(out, trcMsgGet(321), static_cast<long>(h->areaSize));
      fprintf(out, "\n");
    }
    if (h->fullMark) fprintf(out, "%s\n", trcMsgGet(334));
    if (h->offMark) fprintf(out, "%s\n", trcMsgGet(335));
    trcPrintFile(out, trcMsgGet(339), (h->flags & TRC_F_NOPTRCHK) ? trcMsgGet(324) : trcMsgGet(323));
  }
  // The close flushes the last output, so its result is checked before success is reported. dest
  // is set whenever out is not stdout.
  if (out != stdout && fclose(out) != 0) fail(404, dest);
  return 0;
}

}  // namespace trctool
