// scriptrunner - starts one program of a directory server instance,
// orvslapd or adminsvcd, from the installation's sbin directory, with the
// options its caller gave in the order given. It checks the whole command
// line for shell metacharacters first, accepts each option at most once,
// and does not wait for the program: the started program runs on alone.
//
// Exit status: 0 the program was started, or the usage text asked for with
// "-?" alone; 12 no memory; 22 a metacharacter or a refused option; 89 a
// word that is no option (after the usage text); 127 the program could not be run; 80 no process could be
// made. The runner prints nothing else: its reasons go to the trace's
// debug records.
#include "admin/cmdtools/include/cmdtools.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kInfo = 0xC8010000u;
constexpr unsigned kError = 0xC8110000u;
constexpr unsigned long kWord = 0x45030000UL;

#define SR_DEBUG(level, ...)                                                        \
  do {                                                                             \
    if (trcEventsOn(0x4000000)) ldtr_formater_global(kWord).debug(level, __VA_ARGS__); \
  } while (0)

const char orvslapdStr[] = "orvslapd";
const char adminsvcdStr[] = "adminsvcd";

enum progName { PROG_NONE = 0, PROG_ORVSLAPD = 1, PROG_ADMINSVCD = 2 };

struct _startInfo {
  int maxOptions = 0;
  progName program = PROG_NONE;
  char *fullName = nullptr;
  char *instanceName = nullptr;
  char *fileName = nullptr;
  bool noConfigMode = false;
  bool configMode = false;
  int numOptions = 0;
  char **optionList = nullptr;
  char *optI = nullptr, *optF = nullptr, *optA = nullptr, *optN = nullptr;
};

int createOptionList(_startInfo *info) {
  info->optionList = static_cast<char **>(calloc(static_cast<size_t>(info->maxOptions) + 1, sizeof(char *)));
  if (info->optionList == nullptr) {
    SR_DEBUG(kError, "Error:createOptionList failed.\n");
    return 12;
  }
  return 0;
}

int initStartInfo(_startInfo *info) {
  *info = _startInfo{};
  info->maxOptions = 5;
  if (createOptionList(info) != 0) return 12;
  info->optI = strdup("-I");
  info->optF = strdup("-f");
  info->optA = strdup("-a");
  info->optN = strdup("-n");
  if (!info->optI || !info->optF || !info->optA || !info->optN) return 12;
  return 0;
}

void cleanupStartInfo(_startInfo *info) {
  free(info->fullName);
  free(info->instanceName);
  free(info->fileName);
  free(info->optionList);
  free(info->optI);
  free(info->optF);
  free(info->optA);
  free(info->optN);
  *info = _startInfo{};
}

bool addOption(_startInfo *info, char *word) {
  SR_DEBUG(kInfo, "addOption Called. NumOptions:%i\n", info->numOptions);
  if (info->numOptions >= info->maxOptions) {
    SR_DEBUG(kError, "Error: Too many options.");
    return false;
  }
  info->optionList[info->numOptions++] = word;
  SR_DEBUG(kInfo, "addOption: OptionAdded.\n");
  return true;
}

char *getFullName(progName program) {
  char *sbin = getWEVInstallSbinPath();
  if (sbin == nullptr) {
    SR_DEBUG(kError, "Error:No wev sbin path found.\n");
    return nullptr;
  }
  const std::string full = std::string(sbin) + "/" + (program == PROG_ORVSLAPD ? orvslapdStr : adminsvcdStr);
  free(sbin);
  return strdup(full.c_str());
}

bool setInstance(_startInfo *info, const char *name) {
  SR_DEBUG(kInfo, "Found -I option.\n");
  if (info->instanceName != nullptr) {
    SR_DEBUG(kError, "Error:Instance Name already set.\n");
    return false;
  }
  info->instanceName = strdup(name);
  if (info->instanceName == nullptr || !isValidName(info->instanceName)) {
    SR_DEBUG(kError, "Error:Instance Name is not valid.\n");
    return false;
  }
  if (!addOption(info, info->optI)) {
    SR_DEBUG(kError, "Error:Failed to add -I option.\n");
    return false;
  }
  if (!addOption(info, info->instanceName)) {
    SR_DEBUG(kError, "Error:Failed to add -I option:Instance.\n");
    return false;
  }
  SR_DEBUG(kInfo, "-I option enabled.\n");
  return true;
}

bool setFileName(_startInfo *info, const char *file) {
  SR_DEBUG(kInfo, "Found -f option.\n");
  if (info->fileName != nullptr) {
    SR_DEBUG(kError, "Error: Conf File Already Set.\n");
    return false;
  }
  info->fileName = strdup(file);
  if (info->fileName == nullptr || !canWriteToFile(info->fileName)) {
    SR_DEBUG(kError, "Error:File Name is not valid.  Unable to write to file\n");
    return false;
  }
  if (!addOption(info, info->optF)) {
    SR_DEBUG(kError, "Error:Failed to add -F option.\n");
    return false;
  }
  if (!addOption(info, info->fileName)) {
    SR_DEBUG(kError, "Error:Failed to add -F option:File.\n");
    return false;
  }
  return true;
}

bool setConfigMode(_startInfo *info) {
  SR_DEBUG(kInfo, "Found -a option.\n");
  if (info->configMode) {
    SR_DEBUG(kError, "Error: The -a opiont already set.\n");
    return false;
  }
  info->configMode = true;
  if (info->noConfigMode) {
    SR_DEBUG(kError, "Error:-a and -n not allowed together.\n");
    return false;
  }
  if (!addOption(info, info->optA)) {
    SR_DEBUG(kError, "Error:Failed to add -a option.\n");
    return false;
  }
  SR_DEBUG(kInfo, "-a option enabled.\n");
  return true;
}

bool setNoConfigMode(_startInfo *info) {
  SR_DEBUG(kInfo, "Found -n option.\n");
  if (info->noConfigMode) {
    SR_DEBUG(kError, "Error: The -n option already set.\n");
    return false;
  }
  info->noConfigMode = true;
  if (info->configMode) {
    SR_DEBUG(kError, "-a and -n not allowed together.\n");
    return false;
  }
  if (!addOption(info, info->optN)) {
    SR_DEBUG(kError, "Failed to add -n option.\n");
    return false;
  }
  SR_DEBUG(kInfo, "-n option enabled.\n");
  return true;
}

bool setStartProgram(_startInfo *info, const char *program) {
  SR_DEBUG(kInfo, "Found -e option.\n");
  if (info->program != PROG_NONE) {
    SR_DEBUG(kError, "Error:Program Name already set.\n");
    return false;
  }
  if (strcmp(program, orvslapdStr) == 0) {
    SR_DEBUG(kInfo, "Setting Program to orvslapd.\n");
    info->program = PROG_ORVSLAPD;
  } else if (strcmp(program, adminsvcdStr) == 0) {
    SR_DEBUG(kInfo, "Setting Program to adminsvcd.\n");
    info->program = PROG_ADMINSVCD;
  } else {
    SR_DEBUG(kError, "Error:Invalid -e option.\n");
    return false;
  }
  info->fullName = getFullName(info->program);
  if (info->fullName == nullptr) {
    SR_DEBUG(kError, "Error: Full path not set.\n");
    return false;
  }
  SR_DEBUG(kInfo, "Full path set.\n");
  return true;
}

// 0 accepted, 22 an option refused or no -e, 89 a word that is no option.
int parseOptions(int argc, char **argv, _startInfo *info) {
  SR_DEBUG(kInfo, "Calling parseOptions.\n");
  // "+": the scan stops at the first word that is no option, which is
  // refused below instead of being moved aside and ignored.
  int c;
  bool ok = true;
  while (ok && (c = getopt(argc, argv, "+nae:I:f:d:")) != -1) {
    switch (c) {
    case 'I':
      ok = setInstance(info, optarg);
      break;
    case 'f':
      ok = setFileName(info, optarg);
      break;
    case 'a':
      ok = setConfigMode(info);
      break;
    case 'n':
      ok = setNoConfigMode(info);
      break;
    case 'e':
      ok = setStartProgram(info, optarg);
      break;
    case 'd':
      setDebugFromString(optarg);
      break;
    default:
      SR_DEBUG(kError, "Invalid option found!.\n");
      ok = false;
    }
  }
  if (!ok) return 22;
  if (optind < argc) {
    SR_DEBUG(kError, "Error:Unexpected argument %s.\n", argv[optind]);
    return 89;
  }
  if (info->fullName == nullptr) {
    SR_DEBUG(kError, "Error:Full Path is not set.\n");
    return 22;
  }
  SR_DEBUG(kInfo, "Options valid, full Path set.\n");
  return 0;
}

void usage(const char *self) {
  const char *slash = strrchr(self, '/');
  fprintf(stderr,
          "Usage: %s -e orvslapd|adminsvcd [-I instancename] [-f configfile] [-a | -n] [-d debuglevel]\n",
          slash ? slash + 1 : self);
}

// Forks and replaces the child by the program. The child reports a failed
// exec through a pipe that the exec closes: 0 started, 127 not runnable,
// 80 no child.
int startProgram(_startInfo *info) {
  std::string words;
  for (int i = 0; i < info->numOptions; ++i) words += std::string(" ") + info->optionList[i];
  SR_DEBUG(kInfo, "Calling Exec with: %s %s%s\n", info->fullName, info->fullName, words.c_str());
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 80;
  std::vector<char *> args;
  args.push_back(info->fullName);
  for (int i = 0; i < info->numOptions; ++i) args.push_back(info->optionList[i]);
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    SR_DEBUG(kError, "Error:fork failed.\n");
    return 80;
  }
  if (pid == 0) {
    close(report[0]);
    execv(info->fullName, args.data());
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    SR_DEBUG(kError, "Error:Cannot run %s: %s.\n", info->fullName, strerror(err));
    return 127;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  InitDebug();
  _startInfo info;
  if (initStartInfo(&info) != 0) {
    SR_DEBUG(kError, "Error:InitStartInfo Failed.\n");
    cleanupStartInfo(&info);
    return 12;
  }
  // "-?" alone asks for the usage (its '?' would count as a metacharacter).
  if (argc == 2 && strcmp(argv[1], "-?") == 0) {
    usage(argv[0]);
    cleanupStartInfo(&info);
    return 0;
  }
  if (checkForMetaChars(argv[0]) || checkOptionsForMetaChars(argc, argv)) {
    SR_DEBUG(kError, "Error:checkOptionsForMeatChars Failed.\n");
    cleanupStartInfo(&info);
    return 22;
  }
  const int parsed = parseOptions(argc, argv, &info);
  if (parsed != 0) {
    SR_DEBUG(kError, "Error:ParseOptions Failed.\n");
    if (parsed == 89) usage(argv[0]);
    cleanupStartInfo(&info);
    return parsed;
  }
  const int rc = startProgram(&info);
  cleanupStartInfo(&info);
  return rc;
}
