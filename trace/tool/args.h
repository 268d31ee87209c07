/*
 * args.h - option reading shared by the "on" and "chg" subcommands.
 */
#ifndef WEV_TRACE_TOOL_ARGS_H
#define WEV_TRACE_TOOL_ARGS_H

#include <string.h>

#include "trace/tool/tracectl.h"

namespace trctool {

struct TraceParams {
  unsigned char mask[TRC_MASK_SIZE];
  unsigned char crashMask[TRC_MASK_SIZE] = {};
  unsigned char pauseMask[TRC_MASK_SIZE] = {};
  bool haveMask = false;
  int pid = -1, tid = -1, cpid = -1;
  unsigned long object = 0;
  int returnCode = 0;
  int maxSevereErrors = 1;
  int maxRecordSize = TRC_MAX_RECORD;
  unsigned flags = 0;
  int pauseAttribute = -1;
  TraceParams() { memset(mask, 0xFF, sizeof mask); }
};

bool isOpt(const char* arg, const char* name);
/* The value of the option at argv[i] (i moves to it); usage 101 if none. */
const char* value(int argc, char** argv, int& i, int usageId);
/* Reads one of the options common to on and chg; false when argv[i] is
   none of them. Invalid values end with their message and the usage. */
bool commonOption(int argc, char** argv, int& i, int usageId, TraceParams& p);

}  // namespace trctool

#endif
