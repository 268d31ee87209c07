// process.cpp - starting the script runner, stopping a process by its
// number, and asking what a process number runs.
//
// Nothing goes through a shell: the script runner is spawned with an
// argument vector, and the check reads the kernel's own record of the
// process instead of a process listing, so it can tell "not running" from
// "could not check". A stop first asks the process to end and kills it only
// after a grace time; it holds the process by a descriptor, so a number that
// is given to a new process meanwhile is never signalled.
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/osprocess.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/os_trace.h"
#include "ossupport/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

using wevos::kDebugLevel;
using wevos::kErrorLevel;

namespace {

constexpr int kDefaultGraceMillis = 10000;
constexpr int kKillWaitMillis = 2000;
constexpr size_t kNameCompared = 8;  // what the process listing has always compared

bool hasBlankOrTab(const char *text) { return strpbrk(text, " \t") != nullptr; }

// A process number from the start of the text; 0 when there is none or it
// is out of range. With `whole`, nothing may follow the digits.
pid_t parsePid(const char *text, bool whole) {
  long value = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX)
      return 0;
  }
  if (p == text || (whole && *p != '\0'))
    return 0;
  return static_cast<pid_t>(value);
}

std::vector<std::string> splitWords(const char *text) {
  std::vector<std::string> words;
  std::string word;
  for (const char *p = text;; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
      if (*p == '\0')
        break;
    } else {
      word.push_back(*p);
    }
  }
  return words;
}

// Built without std::to_string, whose digit table would leave the library
// as an exported name.
std::string procDir(pid_t pid) {
  char dir[32];
  snprintf(dir, sizeof dir, "/proc/%d", static_cast<int>(pid));
  return dir;
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool readLine(const std::string &path, std::string &line) {
  std::ifstream f(path);
  if (!f)
    return false;
  std::getline(f, line);
  return !f.bad();
}

bool sameName(const std::string &name, const char *program) {
  return strncmp(name.c_str(), program, kNameCompared) == 0;
}

// What process `pid` runs, compared with `program`.
int processState(pid_t pid, const char *program) {
  if (!processExists(pid))
    return OS_PROCESS_NOT_RUNNING;
  const std::string dir = procDir(pid);
  std::string stat, comm;
  if (!readLine(dir + "/stat", stat) || !readLine(dir + "/comm", comm))
    return processExists(pid) ? OS_PROCESS_UNKNOWN : OS_PROCESS_NOT_RUNNING;
  // The state follows the name, which is in parentheses and may hold any
  // character; a process that has ended but not been collected runs nothing.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size())
    return OS_PROCESS_UNKNOWN;
  char state = stat[close + 2];
  if (state == 'Z' || state == 'X')
    return OS_PROCESS_NOT_RUNNING;
  if (sameName(comm, program))
    return OS_PROCESS_RUNNING;
  // The name a process was started under may differ from its file's.
  char target[PATH_MAX];
  ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string exe(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (sameName(exe.substr(exe.find_last_of('/') + 1), program))
      return OS_PROCESS_RUNNING;
  }
  return OS_PROCESS_NOT_RUNNING;
}

const char *stateText(int state) {
  return state == OS_PROCESS_RUNNING ? "started"
         : state == OS_PROCESS_NOT_RUNNING ? "not started"
                                           : "unknown";
}

// A descriptor that stays with the process even after its number is reused.
struct PidFd {
  int fd = -1;
  ~PidFd() {
    if (fd >= 0)
      close(fd);
  }
};

bool waitForEnd(const PidFd &h, pid_t pid, int millis) {
  if (h.fd >= 0) {
    struct pollfd p = {h.fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, millis)) < 0 && errno == EINTR) {
    }
    return rc > 0;
  }
  for (int waited = 0;; waited += 20) {
    std::string stat;
    if (!processExists(pid) || (readLine(procDir(pid) + "/stat", stat) &&
                                stat.rfind(')') != std::string::npos &&
                                stat.size() > stat.rfind(')') + 2 &&
                                (stat[stat.rfind(')') + 2] == 'Z')))
      return true;
    if (waited >= millis)
      return false;
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

int sendSignal(const PidFd &h, pid_t pid, int sig) {
  if (h.fd >= 0)
    return static_cast<int>(syscall(SYS_pidfd_send_signal, h.fd, sig, nullptr, 0));
  return kill(pid, sig);
}

// The stop itself; `program` null means any program.
int stopPid(pid_t pid, const char *program, int graceMillis) {
  PidFd h;
  h.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (h.fd < 0 && errno == ESRCH)
    return -1;
  if (program != nullptr) {
    int state = processState(pid, program);
    // The check read the process we hold only if that one still runs now.
    if (state == OS_PROCESS_RUNNING && waitForEnd(h, pid, 0))
      return -1;
    if (state == OS_PROCESS_UNKNOWN)
      return OS_OTHER;
    if (state == OS_PROCESS_NOT_RUNNING)
      return processExists(pid) ? OS_NO_SUCH_OBJECT : -1;
  }
  if (sendSignal(h, pid, SIGTERM) != 0)
    return -1;
  if (!waitForEnd(h, pid, graceMillis > 0 ? graceMillis : kDefaultGraceMillis)) {
    sendSignal(h, pid, SIGKILL);
    waitForEnd(h, pid, kKillWaitMillis);
  }
  return 0;
}

} // namespace

namespace wevos {

int runQuietly(const std::string &program, std::vector<char *> &argv, int &err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return -1;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == pid ? status : -1;
}

} // namespace wevos

extern "C" int startProcess(const char *directory, const char *arguments) {
  OS_TRACE(0x3E0C0100);
  if (directory == nullptr || arguments == nullptr) {
    OS_DEBUG(kErrorLevel, "startProcess: A NULL pointer was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (checkForMetaChars(directory) || hasBlankOrTab(directory) || checkForMetaChars(arguments)) {
    OS_DEBUG(kErrorLevel, "startProcess: A metacharacter was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  char *runner = nullptr;
  if (wev_asprintf(&runner, "%s%sscriptrunner", directory, "/") == -1) {
    OS_DEBUG(kDebugLevel, "startProcess wev_asprintf failed.\n");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  std::string program(runner);
  free(runner);
  OS_DEBUG(kDebugLevel, "startProcess: command='%s %s'.\n", program.c_str(), arguments);

  std::vector<std::string> words = splitWords(arguments);
  std::vector<char *> argv;
  argv.push_back(program.data());
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  int err = 0;
  int status = wevos::runQuietly(program, argv, err);
  if (err != 0) {
    OS_DEBUG(kErrorLevel, "startProcess: cannot run %s - errno=%d\n", program.c_str(), err);
    // Reported as a shell reports a command it cannot find or run.
    if (err == ENOENT || err == ENOTDIR)
      return OS_EXIT_RC(127 << 8);
    if (err == EACCES || err == ENOEXEC || err == EISDIR || err == EPERM)
      return OS_EXIT_RC(126 << 8);
    return OS_EXIT_RC(-1);
  }
  if (status < 0)
    return OS_EXIT_RC(-1);
  return OS_EXIT_RC(status);
}

extern "C" int stopProcess(const char *number) {
  OS_TRACE(0x3E0C0200);
  if (number == nullptr) {
    OS_DEBUG(kErrorLevel, "stopProcess: A NULL pointer was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (checkForMetaChars(number)) {
    OS_DEBUG(kErrorLevel, "stopProcess: A metacharacter was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  // Zero and negative numbers would signal whole process groups.
  pid_t pid = parsePid(number, false);
  if (pid <= 0) {
    OS_DEBUG(kErrorLevel, "stopProcess: not a process number: '%s'.\n", number);
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  return OS_EXIT_RC(stopPid(pid, nullptr, kDefaultGraceMillis));
}

extern "C" int stopProgramProcess(const char *number, const char *program, int graceMillis) {
  OS_TRACE(0x3E0C0400);
  if (number == nullptr || program == nullptr) {
    OS_DEBUG(kErrorLevel, "stopProcess: A NULL pointer was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (checkForMetaChars(number) || checkForMetaChars(program)) {
    OS_DEBUG(kErrorLevel, "stopProcess: A metacharacter was passed in.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  pid_t pid = parsePid(number, false);
  if (pid <= 0 || *program == '\0') {
    OS_DEBUG(kErrorLevel, "stopProcess: not a process number: '%s'.\n", number);
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  int rc = stopPid(pid, program, graceMillis);
  if (rc == OS_NO_SUCH_OBJECT || rc == OS_OTHER)
    OS_DEBUG(kErrorLevel, "stopProcess: process %s is not %s (%s); not stopped.\n", number,
             program, rc == OS_OTHER ? "cannot tell" : "another program");
  return OS_EXIT_RC(rc);
}

extern "C" int isProcessStarted(const char *number, const char *program) {
  OS_TRACE(0x3E0C0300);
  if (number == nullptr || program == nullptr)
    return OS_PROCESS_NOT_RUNNING;
  if (checkForMetaChars(number) || checkForMetaChars(program) || hasBlankOrTab(number) ||
      hasBlankOrTab(program))
    return OS_PROCESS_NOT_RUNNING;
  pid_t pid = parsePid(number, true);
  if (pid <= 0 || *program == '\0')
    return OS_PROCESS_NOT_RUNNING;
  int state = processState(pid, program);
  OS_DEBUG(state == OS_PROCESS_UNKNOWN ? kErrorLevel : kDebugLevel,
           "isProcessStarted: process %s, program %.8s -> %s %s\n", number, program, number,
           stateText(state));
  return state;
}
