// toolsteps.h - the run of an instance tool on the frame, step by step:
// the options read, the checks, the tool log, the summary with its
// question, the operation and the end of the run. Each tool names its own
// steps and its own end messages.
#ifndef WEV_ADMIN_TOOLS_TOOLSTEPS_H
#define WEV_ADMIN_TOOLS_TOOLSTEPS_H

#include "admin/tools/frame/toolframe.h"

namespace toolsteps {

// One option letter of the tool's own (getopt's optarg as arg; argc and
// argv for an option that reads further words): 0, or the code that ends
// the run. Letters that are not the tool's go to toolframe::sharedOption.
using OptionHandler = int (*)(int c, const char *arg, int argc, char **argv);

// The command line: "-?" alone prints the usage and ends the process with
// 0; fewer than two words are a usage error when needWords, otherwise the
// instance check chooses the instance later. Words that are no options
// (first or after the options) are usage errors. 0 or the code to end with.
int readOptions(int argc, char **argv, const toolframe::Tool &tool, const char *toolOptions, bool needWords,
                OptionHandler own);

struct Steps {
  int (*parse)(int argc, char **argv);
  int (*validate)();
  int (*summary)();
  int (*operate)();
  // The tool log: the instance's own (true) or the administration log.
  bool instanceLog;
};

// The steps in order (after initCommandLineUtility, once the database
// utilities are loaded when loadDbUtils), each only
// when the one before answered 0, and the end of the run. An 89 of the
// operation is no usage error of the caller's: it ends as an internal
// failure with 80. Answers the exit status.
int run(int argc, char **argv, bool loadDbUtils, const Steps &steps, toolframe::Printer internalError,
        toolframe::Printer incomplete);

} // namespace toolsteps

#endif
