/*
 * cmd_control.cpp - the subcommands that act on the live trace: on, off,
 * chg, clr, dmp and the compact status query web_buffer_info.
 */
#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace/tool/args.h"

namespace trctool {
namespace {

// The installation account that owns the trace when root switches it on.
constexpr const char* kTraceAccount = "wevldap";

// Does nothing unless run as root, and stays root when either lookup gives -99. The order matters:
// setgroups and setgid need root's rights, which setuid gives up, so the user id goes last. A
// failed step ends the command instead of going on with half-changed ids.
void becomeTraceAccount() {
  if (geteuid() != 0) return;
  int gid = get_gid(kTraceAccount);
  int uid = get_uid(kTraceAccount);
  if (gid == -99 || uid == -99) return;
  gid_t g = static_cast<gid_t>(gid);
  if (setgroups(1, &g) != 0 || setgid(g) != 0 || setuid(static_cast<uid_t>(uid)) != 0) failSys(417);
}

bool onlyHelp(int argc, char** argv) { return argc == 1 && strcmp(argv[0], "help") == 0; }

// True when the name exists or its existence cannot be decided.
bool mayExist(const char* name) {
  // lstat does not follow links, so a symbolic link whose target is missing still counts as an
  // existing name.
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
}

}  // namespace

int cmdOn(int argc, char** argv) {
  if (onlyHelp(argc, argv)) usage(8);
  becomeTraceAccount();
  TraceParams p;
  p.flags = TRC_F_NOPTRCHK;
  // -1 means no size was given, which the checks below must tell apart from an explicit 0.
  long size = -1;
  const char* fileName = "";
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (commonOption(argc, argv, i, 8, p)) continue;
    if (isOpt(a, "-s")) {
      p.flags |= TRC_F_SHM;
    } else if (isOpt(a, "-f")) {
      fileName = value(argc, argv, i, 8);
      // At most 255 characters, so that the name and its terminating zero fit in the 256 bytes
      // that readers of the header take.
      if (strlen(fileName) >= 256) usage(8, 114);
      p.flags |= TRC_F_FILE;
    } else if (isOpt(a, "-n")) {
      p.flags |= TRC_F_NATIVE;
    } else if (isOpt(a, "-mmio")) {
      p.flags |= TRC_F_MMIO;
      // The built-in mask applies only if no -m came before this option; an earlier -m is kept.
      if (!p.haveMask) trcStrToMask("1.50,51.*.*", p.mask);
    } else if (isOpt(a, "-l") || isOpt(a, "-i")) {
      p.flags |= isOpt(a, "-l") ? TRC_F_LAST : TRC_F_INITIAL;
      // The size is optional: "-l 100000 -t" takes 100000, while "-l -t" leaves size at -1 and
      // reads -t as the next option.
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        long v;
        if (!parseNumber(argv[++i], &v) || v < 0) usage(8, 106);
        size = v;
      }
    } else if (isOpt(a, "-t")) {
      p.flags |= TRC_F_TIME;
    } else if (isOpt(a, "-debug")) {
      p.flags &= ~TRC_F_NOPTRCHK;
    } else {
      usage(8, 102);
    }
  }
  const unsigned dest = TRC_F_SHM | TRC_F_FILE | TRC_F_NATIVE | TRC_F_MMIO;
  if (!(p.flags & dest)) p.flags |= TRC_F_SHM;
  if (!(p.flags & (TRC_F_LAST | TRC_F_INITIAL))) p.flags |= TRC_F_LAST;
  // Neither destination takes a size from the user. "-n" alone gets an area of 0, "-n -s" gets
  // TRC_DEFAULT_AREA, and "-n -l 0" ends with 116. -mmio also excludes every other destination.
  if (p.flags & (TRC_F_NATIVE | TRC_F_MMIO)) {
    if (p.flags & TRC_F_INITIAL) usage(8, 115);
    if (p.flags & TRC_F_MMIO) {
      if ((p.flags & (TRC_F_SHM | TRC_F_FILE | TRC_F_NATIVE)) || size > 0) usage(8, 419);
      if (size == 0) usage(8, 116);
      size = 0;
    } else {
      if (size >= 0) usage(8, 116);
      size = (p.flags & (TRC_F_SHM | TRC_F_FILE)) ? TRC_DEFAULT_AREA : 0;
    }
  } else if (size < 0) {
    size = TRC_DEFAULT_AREA;
  }
  if ((p.flags & TRC_F_FILE) && mayExist(fileName)) fail(401, fileName);
  if (trcOn(nullptr, p.mask, p.pid, -1, p.cpid, p.object, p.returnCode, p.maxSevereErrors,
            p.maxRecordSize, p.flags, p.crashMask, p.pauseMask, p.pauseAttribute, fileName, size) != 0) {
    switch (errno) {
      case EAGAIN: fail(408);
      case ENOMEM: fail(414);
      // A trace that is already on is answered with a message and the exit status 123, passed back
      // through main.
      case EEXIST:
        printMsg(205);
        printf("\n");
        return 123;
      case EINVAL: usage(8, 106);
      default: failSys(417);
    }
  }
  printMsg(336);
  return 0;
}

int cmdOff(int argc, char**) {
  if (argc != 0) usage(7);
  if (trcOff(nullptr) != 0) {
    if (errno == ENOENT) fail(200);
    failSys(417);
  }
  printMsg(337);
  return 0;
}

int cmdClr(int argc, char**) {
  if (argc != 0) usage(2);
  if (trcClear(nullptr) != 0) {
    if (errno == ENOENT) fail(201);
    if (errno == EINVAL) fail(206);
    failSys(417);
  }
  return 0;
}

int cmdChg(int argc, char** argv) {
  if (argc == 0 || onlyHelp(argc, argv)) usage(1);
  // This first pass only validates: a wrong option ends the command before the live trace is
  // touched, and the values collected in p are then dropped.
  TraceParams p;
  for (int i = 0; i < argc; ++i)
    if (!commonOption(argc, argv, i, 1, p)) usage(1, 102);
  trcHeader* h = trcAttach(nullptr, -1, nullptr);
  // A header marked off counts as no trace. errno is consulted only when the attach itself failed,
  // since it says nothing after a success.
  if (!h || h->offMark) {
    if (!h && errno != ENOENT) failSys(417);
    fail(204);
  }
  // What the options do not name stays as it is.
  TraceParams cur;
  memcpy(cur.mask, h->mask, TRC_MASK_SIZE);
  cur.pid = h->pidFilter;
  cur.tid = h->tidFilter;
  cur.cpid = h->cpidFilter;
  cur.object = h->objectFilter;
  cur.returnCode = h->returnCode;
  cur.maxSevereErrors = h->severeErrors;
  cur.maxRecordSize = h->maxRecordSize;
  memcpy(cur.pauseMask, h->pauseMask, TRC_MASK_SIZE);
  cur.pauseAttribute = h->pauseAttribute;
  // Second pass over the options, now onto the current values.
  for (int i = 0; i < argc; ++i) commonOption(argc, argv, i, 1, cur);
  // cur.flags was not loaded from the header, so it carries just the marks of the crash and pause
  // options named in this command.
  if (trcChg(cur.mask, cur.pid, cur.tid, cur.cpid, cur.object, cur.returnCode, cur.maxSevereErrors,
             cur.maxRecordSize, cur.flags, cur.crashMask, cur.pauseMask, cur.pauseAttribute) != 0) {
    if (errno == ENOENT) fail(204);
    failSys(417);
  }
  return 0;
}

int cmdDmp(int argc, char** argv) {
  if (argc != 1 || strcmp(argv[0], "help") == 0) usage(3);
  const char* name = argv[0];
  if (mayExist(name)) usage(3, 119);
  int fd = trcFileCreate(name);
  if (fd < 0) fail(401, name);
  if (trcDump(nullptr, fd) != 0) {
    // close and unlink may overwrite errno, so it is saved for the choice of message. Removing the
    // partial file also lets the same name be used again, which mayExist would otherwise refuse.
    int e = errno;
    close(fd);
    unlink(name);
    errno = e;
    if (e == ENOENT) fail(203);
    if (e == EINVAL) fail(208);
    if (e == ENOSPC) fail(420);
    failSys(417);
  }
  if (close(fd) != 0) fail(404, name);
  return 0;
}

// Prints fields that each end in "|": trace present, T (keeps the first records) or W, area
// filled, bytes used, record count. An example is "Y|W|N|4096|37|"; without a trace it is just
// "N|" with status 1. walk must run first, as it sets the last three.
int cmdWebBufferInfo(int, char**) {
  if (trcSemAttach() != 0) {
    printf("N|");
    return 1;
  }
  printf("Y|");
  Image img;
  readTrace(img, nullptr, true);
  img.walk();
  trcHeader* h = img.header();
  printf("%s", (h->flags & TRC_F_INITIAL) ? "T|" : "W|");
  printf("%s", img.wrapped || img.fullInitial ? "Y|" : "N|");
  if (img.corrupt) printMsg(421);
  printf("%ld|%ld|", img.size, img.count);
  return 0;
}

}  // namespace trctool
