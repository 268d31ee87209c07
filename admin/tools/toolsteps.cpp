// toolsteps.cpp - the run of an instance tool on the frame.
#include "admin/tools/toolsteps.h"

#include "admin/cmdtools/include/cmdtools.h"

#include <unistd.h>

#include <cstdlib>

namespace toolsteps {

int readOptions(int argc, char **argv, const toolframe::Tool &tool, const char *toolOptions, bool needWords,
                OptionHandler own) {
  if (needWords && argc < 2) return toolframe::usageError(tool);
  if (toolframe::onlyHelp(argc, argv)) {
    printUsage(tool.usage, 0, tool.program);
    std::exit(0);
  }
  const char *options = toolframe::options(toolOptions);
  bool first = true;
  int c;
  while ((c = getopt(argc, argv, options)) != -1) {
    first = false;
    int rc = own(c, optarg, argc, argv);
    if (rc == toolframe::kNotShared) rc = toolframe::sharedOption(c, optarg, tool, "Ibdfnqv");
    if (rc != 0) return rc;
  }
  if (first && argc >= 2) return toolframe::noOptionGiven(tool);
  if (optind < argc) return toolframe::usageError(tool);
  return 0;
}

int run(int argc, char **argv, bool loadDbUtils, const Steps &steps, toolframe::Printer internalError,
        toolframe::Printer incomplete) {
  int rc = loadDbUtils ? loadDbUtilsShared() : 0;
  if (rc == 0) rc = steps.parse(argc, argv);
  if (rc == 0) rc = steps.validate();
  if (rc == 0) rc = steps.instanceLog ? setCommandLogging(g_dirInstanceName, g_configFile)
                                      : setCommandLogging(nullptr, nullptr);
  if (rc == 0) rc = steps.summary();
  if (rc == 0) {
    rc = steps.operate();
    if (rc == 89) {
      internalError();
      rc = 80;
    }
  }
  return toolframe::endRun(rc, internalError, incomplete);
}

} // namespace toolsteps
