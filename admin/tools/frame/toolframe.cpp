// toolframe.cpp - the shared options, usage rules, confirmation and end
// handling of the instance administration tools.
#include "admin/tools/frame/toolframe.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "support/include/catmsg.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char *g_dirInstanceName = nullptr;
char *g_configFile = nullptr;
bool g_noPromptMode = false;
FILE *g_strerr = nullptr;
bool g_rdbmInstalled = false;

namespace toolframe {

bool onlyHelp(int argc, char **argv) { return argc == 2 && std::strcmp(argv[1], "-?") == 0; }

int usageError(const Tool &tool) {
  printUsage(tool.usage, 89, tool.program);
  return 89;
}

const char *options(const char *toolOptions) {
  static std::string text;
  text = std::string("+") + toolOptions;
  return text.c_str();
}

int copyOption(char **slot, const char *value) {
  char *copy = strdup(value);
  if (copy == nullptr) return 90;
  free(*slot);
  *slot = copy;
  return 0;
}

void wipeSecret(char **slot) {
  if (*slot == nullptr) return;
  explicit_bzero(*slot, std::strlen(*slot));
  free(*slot);
  *slot = nullptr;
}

int copySecret(char **slot, const char *value) {
  wipeSecret(slot);
  return copyOption(slot, value);
}

int sharedOption(int c, const char *arg, const Tool &tool, const char *letters) {
  // Only the letters the tool offers are the frame's to handle.
  if (c != '?' && c != ':' && std::strchr(letters, c) == nullptr) return usageError(tool);
  switch (c) {
  case 'I':
    return copyOption(&g_dirInstanceName, arg);
  case 'f':
    return copyOption(&g_configFile, arg);
  case 'b': {
    g_noPromptMode = true;
    // A second -b appends to the new file; the first stream is left to the
    // process's end.
    FILE *redirected = redirectStderr(arg);
    if (redirected == nullptr) return 89;
    g_strerr = redirected;
    return 0;
  }
  case 'd':
    setDebugFromString(arg);
    return 0;
  case 'n':
    g_noPromptMode = true;
    return 0;
  case 'q':
    g_noPromptMode = true;
    setQuietMode(1);
    return 0;
  case 'v':
    printVersionInfo(tool.program, 0, tool.buildDate, tool.buildTime);
    std::exit(0);
  case '?':
  case ':':
    return usageError(tool);
  default:
    return kNotShared;
  }
}

int noOptionGiven(const Tool &tool) { return usageError(tool); }

int parseOptions(int argc, char **argv, const Tool &tool, const char *toolOptions, const char *sharedLetters,
                 OptionHandler own, bool emptyOk) {
  if (argc < 2) return emptyOk ? 0 : usageError(tool);
  if (onlyHelp(argc, argv)) {
    printUsage(tool.usage, 0, tool.program);
    std::exit(0);
  }
  int c;
  bool first = true;
  const char *letters = options(toolOptions);
  while ((c = getopt(argc, argv, letters)) != -1) {
    first = false;
    int rc = c == '?' || c == ':' ? kNotShared : own(c, optarg);
    if (rc == kNotShared) rc = sharedOption(c, optarg, tool, sharedLetters);
    if (rc != 0) return rc;
  }
  return first ? noOptionGiven(tool) : 0;
}

int readPort(const char *arg, int *port, Printer refusal) {
  int value = 0;
  if (std::sscanf(arg, "%d", &value) != 1) value = 0;
  WEVInstConflictResolution::InstConflictResolution ports;
  if (ports.isPortValid(value) == 0) {
    *port = value;
    return 0;
  }
  refusal();
  return 89;
}

void printSummaryHeader() { PrintMessageCmdLine(29, 1, 63, 0, 0); }

int confirm() {
  if (g_noPromptMode) return 0;
  std::fputs("\n", stdout);
  std::fflush(stdout);
  const bool yes = askQuestion(29, 69, "1", "2");
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return yes ? 0 : 88;
}

int endRun(int rc, Printer internalError, Printer incomplete) {
  if (rc == 90 && internalError != nullptr) internalError();
  if (rc != 0 && rc != 88 && rc != 89) incomplete();
  if (g_strerr != nullptr) {
    std::fclose(g_strerr);
    g_strerr = nullptr;
  }
  return rc;
}

} // namespace toolframe
