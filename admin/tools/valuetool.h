// valuetool.h - the shared run of the tools that add or remove one value of
// a list in an instance's configuration (schemaattach, schemadetach,
// suffixadd, suffixdrop): the value in -s, an optional configuration file
// in -f, the tool's checks of the value, one confirmed change. Each tool
// names its messages through its own printers, so that every catalog
// message stands literally at its call.
#ifndef WEV_ADMIN_TOOLS_VALUETOOL_H
#define WEV_ADMIN_TOOLS_VALUETOOL_H

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdlib>

namespace valuetool {

using WEVInstanceUtils::CfgInst;
using ValuePrinter = void (*)(const char *value);

struct Definition {
  toolframe::Tool tool;
  bool allowProxy;
  toolframe::Printer missing; // -s not given
  // The value against the configuration: 0, or the exit code after the
  // message.
  int (*check)(CfgInst &cfg, const char *value);
  void (*summary)(const char *value, const char *instance);
  ValuePrinter doing, done, failed;
  int (*change)(CfgInst &cfg, char *value);
  toolframe::Printer internalError, incomplete;
};

// The trace identifiers of a tool's four functions.
template <unsigned Main, unsigned Parse, unsigned Validate, unsigned Summary>
struct Ids {};

namespace detail {

inline char *g_value = nullptr; // -s

inline int valueOption(int c, const char *arg) {
  return c == 's' ? toolframe::copyOption(&g_value, arg) : toolframe::kNotShared;
}

template <unsigned Parse>
int parse(int argc, char **argv, const Definition &definition) {
  ldtr_function_local<Parse, 33, 0x1000> scope;
  return scope.rc = toolframe::parseOptions(argc, argv, definition.tool, ":b:d:f:I:nqs:v?", "Ifbdnqv", valueOption);
}

template <unsigned Validate>
int validate(const Definition &definition) {
  ldtr_function_local<Validate, 33, 0x1000> scope;
  const int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, definition.allowProxy, false, true, false);
  if (rc != 0) return scope.rc = rc;
  if (g_value == nullptr) {
    definition.missing();
    return scope.rc = 89;
  }
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  return scope.rc = definition.check(cfg, g_value);
}

template <unsigned Summary>
int summary(const Definition &definition) {
  ldtr_function_local<Summary, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  definition.summary(g_value, g_dirInstanceName);
  return scope.rc = toolframe::confirm();
}

inline int change(const Definition &definition) {
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  definition.doing(g_value);
  const int rc = definition.change(cfg, g_value);
  if (rc != 0) {
    definition.failed(g_value);
    return rc;
  }
  definition.done(g_value);
  return 0;
}

} // namespace detail

// The whole run of a tool; answers its exit status.
template <unsigned Main, unsigned Parse, unsigned Validate, unsigned Summary>
int run(int argc, char **argv, const Definition &definition, Ids<Main, Parse, Validate, Summary>) {
  ldtr_function_local<Main, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = detail::parse<Parse>(argc, argv, definition);
  if (rc == 0) rc = detail::validate<Validate>(definition);
  if (rc == 0) rc = setCommandLogging(g_dirInstanceName, g_configFile);
  if (rc == 0) rc = detail::summary<Summary>(definition);
  if (rc == 0) rc = detail::change(definition);
  scope.rc = toolframe::endRun(rc, definition.internalError, definition.incomplete);
  return static_cast<int>(scope.rc);
}

} // namespace valuetool

#endif
