// instprocess.cpp - the start, stop and status of an instance's two
// programs, and the check-or-create of a file.
//
// A program is started through the instance's own etc/scriptrunner, which
// is executed directly (no shell) with an argument vector, so an argument
// with blanks arrives whole. The instance's owner can write its etc
// directory: a root caller therefore opens the runner without following a
// link, checks on that descriptor that root owns it and nobody else may
// write it, and executes that same descriptor, so the file checked is the
// file run. Stop and status read the process number from the program's
// process-id file; a stop asks the process to end, kills it after a grace
// time and waits for its end.
#include "admin/instance/include/instutils.h"

#include "admin/instance/inst_internal.h"
#include "admin/instance/inst_trace.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/osprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace WEVInstanceUtils {

namespace {

// The extra arguments, joined with their leading blank, had a buffer of
// this size; what does not fit is refused rather than cut.
constexpr size_t kArgumentBuffer = 1024;
constexpr int kStopGraceMillis = 10000;

const char *programOf(bool server) { return server ? "orvslapd" : "adminsvcd"; }
int pidFileTypeOf(bool server) { return server ? INST_FILE_SLAPD_PID : INST_FILE_ADMIN_PID; }

// Outcome of reading a process-id file.
enum class PidRead { Number, Corrupt };

// The process number from the first line (at most 24 characters); the
// line end, and only a line end, is cut off.
PidRead readPid(FILE *f, char (&number)[25]) {
  if (fgets(number, sizeof number, f) == nullptr)
    return PidRead::Corrupt;
  size_t n = strlen(number);
  if (n > 0 && number[n - 1] == '\n')
    number[n - 1] = '\0';
  return isdigit(static_cast<unsigned char>(number[0])) ? PidRead::Number : PidRead::Corrupt;
}

// Runs the runner at `runner` with argv and waits for it: its wait status
// (0 for exit code 0); 127 << 8 when it is missing, 126 << 8 when it cannot
// be run, 50 when a root caller may not run it, -1 when no process could
// be made. Its output and errors are discarded.
// errorLog: where the started program's standard error goes (a file that
// exists, appended to), else nowhere.
int runRunner(const std::string &runner, std::vector<char *> &argv, std::string &why,
              const char *errorLog = nullptr) {
  int fd = open(runner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = strerror(errno);
    if (errno == ENOENT || errno == ENOTDIR)
      return 127 << 8;
    return errno == ELOOP ? 50 : 126 << 8;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = strerror(errno);
    close(fd);
    return 50;
  }
  if (geteuid() == 0 &&
      (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    why = "not a regular file of root's that only root may write";
    close(fd);
    return 50;
  }
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) {
    why = strerror(errno);
    close(fd);
    return -1;
  }
  const int errors = errorLog != nullptr ? open(errorLog, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(devnull, 1);
    dup2(errors >= 0 ? errors : devnull, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    fexecve(fd, argv.data(), environ);
    // A script's interpreter opens the runner by its descriptor, which must
    // then survive the exec.
    if (errno == ENOENT) {
      fcntl(fd, F_SETFD, 0);
      fexecve(fd, argv.data(), environ);
    }
    _exit(errno == ENOENT ? 127 : 126);
  }
  int err = errno;
  close(devnull);
  if (errors >= 0) close(errors);
  close(fd);
  if (pid < 0) {
    why = strerror(err);
    return -1;
  }
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == pid ? status : -1;
}

} // namespace

int ServerInstanceRepository::checkFileStatus(char *path) {
  IU_TRACE43(0x43011500);
  int rc = checkFilePerms(path);
  switch (rc) {
  case 0:
    IU_DEBUG("ServerInstanceRepository::checkFileStatus File status passed.\n");
    IU_RETURN(0);
  case 50:
    IU_DEBUG("ServerInstanceRepository::checkFileStatus Access to %s is denied.\n", path);
    IU_RETURN(50);
  case 19:
    IU_DEBUG("ServerInstanceRepository::checkFileStatus File %s is actually a directory.\n", path);
    IU_RETURN(19);
  case 32:
    break;
  default:
    IU_DEBUG("ServerInstanceRepository::checkFileStatus failed with unknown return code %d\n", rc);
    IU_RETURN(rc);
  }
  // Missing: one missing directory level is made, never more.
  char *parent = strdup(path);
  char *grandparent = parent ? strdup(path) : nullptr;
  if (parent == nullptr || grandparent == nullptr) {
    free(parent);
    IU_RETURN(90);
  }
  trimLastDirectory(&parent);
  trimLastDirectory(&grandparent);
  trimLastDirectory(&grandparent);
  rc = 0;
  if (!isDirectory(grandparent)) {
    IU_DEBUG("ServerInstanceRepository::checkFileStatus Directory %s does not exist.\n", grandparent);
    rc = 32;
  } else if (!isDirectory(parent) && !createDirectory(parent, "root", "wevldap", 0755)) {
    IU_DEBUG("ServerInstanceRepository::checkFileStatus Directory %s cannot be created.\n", parent);
    rc = 32;
  } else if (!createFile(path, "root", "wevldap", 0644)) {
    IU_DEBUG("ServerInstanceRepository::checkFileStatus File %s could not be created.\n", path);
    rc = 32;
  }
  free(parent);
  free(grandparent);
  IU_RETURN(rc);
}

int ServerInstanceRepository::startInstance(const char *name, int argc, const char **argv, bool server) {
  IU_TRACE(0x43011B00);
  if (wevinst::missing(name) || (argc > 0 && argv == nullptr)) {
    IU_DEBUG("ServerInstanceRepository::startServer passed a null pointer.\n");
    IU_RETURN(89);
  }
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::startServer Instance %s does not exist.\n", name);
    IU_RETURN(32);
  }
  char *etc = nullptr;
  if (getInstanceDirPath(name, INST_DIR_ETC, &etc) != 0) {
    IU_DEBUG("ServerInstanceRepository::startServer Error while retrieving the etc dir for directory server instance.\n");
    IU_RETURN(1);
  }
  std::string runner = std::string(etc) + "/scriptrunner";
  free(etc);
  // The words the runner gets, and the same as one text for the debug line.
  const char *program = programOf(server);
  std::vector<std::string> words = {"-e", program, "-I", name};
  std::string extra;
  if (argc > 0) {
    extra = " ";
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == nullptr) {
        IU_DEBUG("ServerInstanceRepository::startServer passed a null pointer.\n");
        IU_RETURN(89);
      }
      words.emplace_back(argv[i]);
      extra += argv[i];
      extra += " ";
    }
    if (extra.size() >= kArgumentBuffer) {
      IU_DEBUG("ServerInstanceRepository::startServer arguments longer than %d bytes.\n",
               static_cast<int>(kArgumentBuffer));
      IU_RETURN(89);
    }
  }
  for (const std::string &w : words) {
    if (checkForMetaChars(w.c_str())) {
      IU_DEBUG("ServerInstanceRepository::startServer A metacharacter was passed in.\n");
      IU_RETURN(89);
    }
  }
  IU_DEBUG("ServerInstanceRepository::startServer command='-e %s -I %s%s'.\n", program, name, extra.c_str());

  std::vector<char *> args;
  args.push_back(runner.data());
  for (std::string &w : words)
    args.push_back(w.data());
  args.push_back(nullptr);
  // What the server says before its own log is open (a configuration it
  // cannot read, say) lands in that log, which the failure points to.
  char *errorLog = nullptr;
  if (server && getInstanceLogFilePath(INST_LOG_SLAPD, &errorLog, name) != 0) errorLog = nullptr;
  std::string why;
  int rc = runRunner(runner, args, why, errorLog);
  free(errorLog);
  if (rc != 0) {
    if (!why.empty())
      IU_DEBUG("ServerInstanceRepository::startServer cannot run %s: %s.\n", runner.c_str(), why.c_str());
    IU_DEBUG("ServerInstanceRepository::startServer Error while starting process for %s.\n", name);
  }
  IU_RETURN(rc);
}

int ServerInstanceRepository::stopInstance(const char *name, bool server) {
  IU_TRACE(0x43011C00);
  if (wevinst::missing(name)) {
    IU_DEBUG("ServerInstanceRepository::stopInstance passed a null pointer.\n");
    IU_RETURN(89);
  }
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::stopInstance Instance %s does not exist.\n", name);
    IU_RETURN(32);
  }
  char *pidFile = nullptr;
  if (getInstanceFilePath(name, pidFileTypeOf(server), &pidFile) != 0) {
    IU_DEBUG("ServerInstanceRepository::stopInstance cannot get pid file path for %s.\n", name);
    IU_RETURN(90);
  }
  int rc = checkFilePerms(pidFile);
  if (rc == 32) {
    free(pidFile);
    IU_RETURN(0);
  }
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::stopInstance cannot access file %s\n", pidFile);
    free(pidFile);
    IU_RETURN(50);
  }
  FILE *f = fopen(pidFile, "r");
  if (f == nullptr) {
    IU_DEBUG("ServerInstanceRepository::stopInstance Error in opening file %s\n", pidFile);
    free(pidFile);
    IU_RETURN(50);
  }
  char number[25] = {0};
  PidRead read = readPid(f, number);
  fclose(f);
  if (read == PidRead::Corrupt) {
    IU_DEBUG("ServerInstanceRepository::stopInstance pid file %s is corrupt or unreadable\n", pidFile);
    free(pidFile);
    IU_RETURN(0);
  }
  free(pidFile);
  const char *program = programOf(server);
  if (isProcessStarted(number, program) == OS_PROCESS_NOT_RUNNING)
    IU_RETURN(0);
  // Checks once more that the number is still the program's, so that a
  // number given to another process meanwhile is not signalled.
  rc = stopProgramProcess(number, program, kStopGraceMillis);
  if (rc == 32 || (rc == -1 && isProcessStarted(number, program) == OS_PROCESS_NOT_RUNNING))
    IU_RETURN(0);
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::stopInstance Error while stopping process for %s.\n", name);
  IU_RETURN(rc);
}

int ServerInstanceRepository::statusInstance(const char *name, bool server) {
  IU_TRACE(0x43011D00);
  if (wevinst::missing(name)) {
    IU_DEBUG("ServerInstanceRepository::statusInstance passed a null pointer.\n");
    IU_RETURN(INST_STATUS_UNKNOWN);
  }
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::statusInstance Instance %s does not exist.\n", name);
    IU_RETURN(INST_STATUS_UNKNOWN);
  }
  char *pidFile = nullptr;
  if (getInstanceFilePath(name, pidFileTypeOf(server), &pidFile) != 0) {
    IU_DEBUG("ServerInstanceRepository::statusInstance cannot get pid file path for %s.\n", name);
    IU_RETURN(INST_STATUS_UNKNOWN);
  }
  int rc = checkFilePerms(pidFile);
  if (rc == 32) {
    free(pidFile);
    IU_RETURN(INST_NOT_RUNNING);
  }
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::checkFilePerms cannot access file %s\n", pidFile);
    free(pidFile);
    IU_RETURN(INST_STATUS_UNKNOWN);
  }
  FILE *f = fopen(pidFile, "r");
  if (f == nullptr) {
    IU_DEBUG("ServerInstanceRepository::statusInstance Error in opening file %s\n", pidFile);
    free(pidFile);
    IU_RETURN(INST_STATUS_UNKNOWN);
  }
  char number[25] = {0};
  PidRead read = readPid(f, number);
  fclose(f);
  if (read == PidRead::Corrupt) {
    IU_DEBUG("ServerInstanceRepository::statusInstance pid file %s is corrupt or unreadable\n", pidFile);
    free(pidFile);
    IU_RETURN(INST_NOT_RUNNING);
  }
  free(pidFile);
  // A process that exists but cannot be examined counts as running, so
  // that nobody starts a second copy on the strength of this answer.
  IU_RETURN(isProcessStarted(number, programOf(server)) != OS_PROCESS_NOT_RUNNING ? INST_RUNNING
                                                                                  : INST_NOT_RUNNING);
}

} // namespace WEVInstanceUtils
