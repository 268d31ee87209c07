/*
 * args.cpp - the options shared by "on" and "chg": mask, filters, limits,
 * crash and pause masks.
 */
#include <string.h>

#include "trace/tool/args.h"

namespace trctool {

bool isOpt(const char* arg, const char* name) { return strcmp(arg, name) == 0; }

// The next argument is taken whatever it looks like, so "-e -1" reads -1 as the value, and "-p -m"
// takes "-m" as one too.
const char* value(int argc, char** argv, int& i, int usageId) {
  if (i + 1 >= argc) usage(usageId, 101);
  return argv[++i];
}

// On a match i is left on the option's value, so the caller's own ++i reaches the next option; on
// false i has not moved.
bool commonOption(int argc, char** argv, int& i, int usageId, TraceParams& p) {
  const char* a = argv[i];
  long v;
  if (isOpt(a, "-m")) {
    if (trcStrToMask(value(argc, argv, i, usageId), p.mask) != 0) usage(usageId, 103);
    p.haveMask = true;
  } else if (isOpt(a, "-p")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v < 0 || v > 0x7FFFFFFF) usage(usageId, 108);
    p.pid = static_cast<int>(v);
    // A thread filter belongs to the process it was set for, so chg with a new pid drops the tid
    // it loaded from the header; -1 means no thread filter.
    p.tid = -1;
  } else if (isOpt(a, "-c")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v < 0 || v > 0x7FFFFFFF) usage(usageId, 109);
    p.cpid = static_cast<int>(v);
  } else if (isOpt(a, "-rc")) {
    // Zero is refused because it stands for "no return code filter" in TraceParams and in the
    // header.
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v == 0 || v < -2147483647L - 1 || v > 0x7FFFFFFF)
      usage(usageId, 110);
    p.returnCode = static_cast<int>(v);
  } else if (isOpt(a, "-e")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v == 0 || v < -1 || v > 0x7FFFFFFF)
      usage(usageId, 104);
    p.maxSevereErrors = static_cast<int>(v);
  } else if (isOpt(a, "-r")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v < 0 || v > TRC_MAX_RECORD) usage(usageId, 105);
    p.maxRecordSize = static_cast<int>(v);
  } else if (isOpt(a, "-this")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v < 0 || v > 0xFFFFFFFFL) usage(usageId, 118);
    p.object = static_cast<unsigned long>(v);
  } else if (isOpt(a, "-crash")) {
    if (trcCrashStrToMask(value(argc, argv, i, usageId), p.crashMask) != 0) usage(usageId, 117);
    // The flag records that a mask was given; an all-zero mask would otherwise look the same as
    // the default.
    p.flags |= TRC_F_CRASH;
  } else if (isOpt(a, "-pause_mask")) {
    if (trcStrToMask(value(argc, argv, i, usageId), p.pauseMask) != 0) usage(usageId, 103);
    p.flags |= TRC_F_PAUSEMASK;
  } else if (isOpt(a, "-pause_attrib")) {
    if (!parseNumber(value(argc, argv, i, usageId), &v) || v < -1 || v > 0x7FFFFFFF) usage(usageId, 424);
    p.pauseAttribute = static_cast<int>(v);
    p.flags |= TRC_F_PAUSEATTR;
  } else {
    return false;
  }
  return true;
}

}  // namespace trctool
