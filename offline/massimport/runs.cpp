// Running the load script and the rolling parse-and-load.
//
// The script runs under ksh as the instance owner with a fixed
// environment: a search path of the system's directories, the owner's
// home and the locale settings, and the database password in the one
// variable the connect command reads. Nothing of the loader's own
// environment reaches it otherwise, and no shell parses a command line.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/ldcf_api.h"

namespace {

const char kKsh[] = "/bin/ksh";

std::vector<std::string> scriptEnvironment(const bulk_info* b, const passwd* pw) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SHELL=/bin/ksh"};
  if (pw) {
    env.push_back(std::string("HOME=") + pw->pw_dir);
    env.push_back(std::string("LOGNAME=") + pw->pw_name);
    env.push_back(std::string("USER=") + pw->pw_name);
  }
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "NLSPATH", "TISDIR", "TZ", "WEV_LDAP_HOME"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  env.push_back(std::string("MASSIMPORT_DB_PASSWORD=") + (b->db_password ? b->db_password : ""));
  return env;
}

// The signal that stopped the load (SIGINT, SIGTERM, SIGHUP), 0 while
// none came, and the watcher it is handed to.
volatile sig_atomic_t g_stopSignal = 0;
volatile pid_t g_watcher = 0;

void onStopSignal(int sig) {
  if (!g_stopSignal) g_stopSignal = sig;
  if (g_watcher > 0) kill(g_watcher, SIGTERM);
}

// The pids of this process's children, from /proc (those a subreaper
// inherited included).
std::vector<pid_t> childrenOfSelf() {
  std::vector<pid_t> out;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  if (FILE* fp = fopen(path, "r")) {
    long pid = 0;
    while (fscanf(fp, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
    fclose(fp);
  }
  return out;
}

// The watcher: a process of its own group between the loader and the
// script, so that a signal to the loader's group does not reach it. The
// script runs in a further group of its own; every process the script
// starts, the database sessions that detach themselves included, becomes
// the watcher's child once its parent is gone (a subreaper). When the
// loader asks (SIGTERM) or dies (the parent-death signal), the script's
// group is stopped, and whatever is still left after a grace period is
// killed. The watcher ends when nothing it started runs any more, with
// the script's exit code (128 plus the signal that ended it).
[[noreturn]] void watch(pid_t loader, const passwd* found, const passwd& pw, const std::vector<gid_t>& groups,
                        const std::string& dir, char* const* argv, char* const* envp, const sigset_t& restore) {
  setpgid(0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A loader gone before the signal was armed.
  if (getppid() != loader) _exit(128 + SIGTERM);
  pid_t script = fork();
  if (script < 0) _exit(127);
  if (script == 0) {
    setpgid(0, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &restore, nullptr);
    // A loader still running as root gives the script the owner's rights
    // only.
    if (geteuid() == 0) {
      if (!found || setgroups(groups.size(), groups.data()) != 0 || setgid(pw.pw_gid) != 0 ||
          setuid(pw.pw_uid) != 0 || getuid() == 0)
        _exit(127);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (dup2(2, 1) < 0) _exit(127);
    execve(kKsh, argv, envp);
    _exit(127);
  }
  setpgid(script, script);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&wanted, sig);
  int scriptStatus = 0;
  bool scriptDone = false, stopping = false;
  timespec killAt{};
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  };
  auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
  };
  bool killed = false;
  for (;;) {
    // Reap; the script's group is killed while its leader is still a
    // zombie, so that the group's number cannot have gone to another.
    for (;;) {
      int st = 0;
      const pid_t w = waitpid(-1, &st, WNOHANG);
      if (w <= 0) break;
      if (w == script) {
        scriptStatus = st;
        scriptDone = true;
      }
    }
    if (scriptDone && childrenOfSelf().empty()) break;
    if (stopping && !killed && later(now(), killAt)) {
      if (!scriptDone) kill(-script, SIGKILL);
      for (pid_t c : childrenOfSelf()) kill(c, SIGKILL);
      killed = true;
    }
    const timespec wait = {0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&wanted, nullptr, &wait);
    if ((sig == SIGTERM || sig == SIGINT || sig == SIGHUP) && !stopping) {
      stopping = true;
      // The script's group, and the database sessions that left it: a
      // load stopped there rolls back to its last consistency point.
      if (!scriptDone) kill(-script, SIGTERM);
      for (pid_t c : childrenOfSelf()) kill(c, SIGTERM);
      killAt = now();
      killAt.tv_sec += 10;
    }
    // A finished script leaves nothing behind: what still runs once it is
    // gone is stopped too.
    if (scriptDone && !stopping && !childrenOfSelf().empty()) {
      stopping = true;
      for (pid_t c : childrenOfSelf()) kill(c, SIGTERM);
      killAt = now();
      killAt.tv_sec += 10;
    }
  }
  if (WIFEXITED(scriptStatus)) _exit(WEXITSTATUS(scriptStatus));
  _exit(WIFSIGNALED(scriptStatus) ? 128 + WTERMSIG(scriptStatus) : 127);
}

// Runs ./<script> 1>&2 in the import directory through the watcher; the
// status as waitpid gives it, or -1 when the child cannot be made.
// SIGINT, SIGTERM and SIGHUP meanwhile stop the script (g_stopSignal).
int runScript(const bulk_info* b) {
  const passwd* found = b->instance ? getpwnam(b->instance) : nullptr;
  passwd pw{};
  std::string home, name;
  if (found) {
    pw = *found;
    home = found->pw_dir;
    name = found->pw_name;
    pw.pw_dir = home.data();
    pw.pw_name = name.data();
  }
  std::vector<std::string> env = scriptEnvironment(b, found ? &pw : nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string script = std::string("./") + b->script_name;
  char* argv[] = {const_cast<char*>("ksh"), const_cast<char*>(script.c_str()), nullptr};
  const std::string dir = b->import_dir;
  // The owner's groups are read before the fork: the child only makes
  // system calls until it runs ksh.
  std::vector<gid_t> groups(64);
  if (found) {
    int n = static_cast<int>(groups.size());
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(n));
  }
  // The watcher takes its signals with sigtimedwait: they are blocked
  // from the fork on.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&block, sig);
  struct sigaction stop{}, oldInt{}, oldTerm{}, oldHup{};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;
  g_stopSignal = 0;
  g_watcher = 0;
  sigaction(SIGINT, &stop, &oldInt);
  sigaction(SIGTERM, &stop, &oldTerm);
  sigaction(SIGHUP, &stop, &oldHup);
  sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t loader = getpid();
  pid_t pid = fork();
  if (pid == 0) watch(loader, found, pw, groups, dir, argv, envp.data(), old);
  if (pid > 0) g_watcher = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  int status = -1;
  if (pid > 0) {
    // A signal that came before the watcher was known.
    if (g_stopSignal) kill(pid, SIGTERM);
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  g_watcher = 0;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  return status;
}

int resetAttrCb(asyntaxinfo* info, void*) { return reset_attr_status(info); }

}  // namespace

void next_import_dir(bulk_info* b) {
  snprintf(b->import_dir, sizeof b->import_dir, "%s%s/", b->load_dir, "ldapimport");
}

int do_load(bulk_info* b) {
  if (b->out_fp) fflush(b->out_fp);
  fflush(stdout);
  fflush(stderr);
  // The loader's own connections end their transactions first: a read of
  // a table the script loads holds a lock the load's index drop waits for.
  if (rdbminfo* ri = b->be ? rdbm_info(b->be) : nullptr) {
    const int trc = DBXTransact(ri->henv, SQL_NULL_HDBC, SQL_COMMIT);
    if (!dbx_ok(trc)) {
      MI_ERROR("Error - do_load: the loader's transactions cannot be committed\n");
      return dbx_to_ldap(trc);
    }
  }
  // The status file of the load is there before the script starts: a run
  // stopped, or killed, during the load leaves the restart its statuses.
  if (int wrc = mi_write_pending_status(b)) {
    PrintMessage(6, 1, b->member_add ? 144 : 110);
    return wrc;
  }
  const int status = runScript(b);
  int rc = status;
  if (status != -1 && WIFEXITED(status)) rc = WEXITSTATUS(status);
  const int stopSignal = g_stopSignal;
  if (rc != 0) PrintMessage(6, 1, 108, b->script_cmd, rc);
  const int reported = error_reported(b);
  if (reported != 0) {
    const char* sf = b->status_file ? b->status_file : "";
    if (b->member_add)
      PrintMessage(6, 1, 143, b->script_name, reported, sf, b->import_dir, b->import_dir);
    else
      PrintMessage(6, 1, 109, b->script_name, rc, sf, b->import_dir, b->import_dir);
    b->remove_files = 0;
    // A script stopped before any table's result leaves no results to
    // fold in: the status file written before it stays as it is.
    const bool noResults = !doesFileExist((std::string(b->import_dir) + "massimport_status.tmp").c_str());
    if (int wrc = noResults ? 0 : stream_out_status_file(b, MI_LOAD_FAILED, b->member_add != 0)) {
      if (b->member_add)
        PrintMessage(6, 1, 144);
      else
        PrintMessage(6, 1, 110);
      return wrc;
    }
  }
  // The constraints the script could not add are read before the import
  // directory goes; the directory then stays with its log.
  if (rc == 0 && reported == 0) {
    if (int crc = checkConstraints(b)) {
      if (!b->constraints_rc) b->constraints_rc = crc;
      b->remove_files = 0;
      mi_unregister_failed_unique(b);
    }
    unique_attr_lists_settle(b);
  }
  // A round of a rolling run with more rounds to come: the status file
  // keeps its tables loaded and where the input goes on, so that a run
  // stopped before the next round's load goes on after this round; the
  // next round's import directory replaces this one.
  const bool moreRounds = b->round_size > 0 && b->more_input && !b->member_add;
  if (rc == 0 && reported == 0 && moreRounds && b->status_file) {
    if (int wrc = stream_out_status_file(b, MI_LOAD_FAILED, false)) {
      PrintMessage(6, 1, 110);
      return wrc;
    }
  }
  if (rc == 0 && b->action != 1 && b->remove_files && reported == 0 && !moreRounds) {
    if (int rrc = rm_dir(b->load_dir, b->instance)) {
      PrintMessage(6, 1, 114, b->load_dir, "ldapimport");
      return rrc;
    }
  }
  if (rc == 0 && reported == 0 && !moreRounds && status_file_found(b) && unlink(b->status_file) != 0) {
    fprintf(stderr, "remove status file %s failed.\n", b->status_file);
    return 80;
  }
  // A stopped run ends with the signal's status, its status file kept.
  if (stopSignal) return 128 + stopSignal;
  if (rc == 0 && reported != 0) return reported;
  return rc;
}

void cleanup(bulk_info* b) {
  if (b) b->more_input = 0;
  PrintMessage(6, 2, 73);
  fflush(stdout);
  fflush(stderr);
  exit(-1);
}

int do_rolling_parse_and_load(bulk_info* b, int createIndexes, int dropIndexes, int splitFlag, int delimDefault) {
  const mode_t old = umask(022);
  int lineCounter = 0;
  char lineBuffer[4096] = "";
  bool prepareNext = false;
  if (b->resume_round > 0) {
    // The round that failed in an earlier run is in now: the run goes on
    // with the next one where that round's input ended.
    b->round_size = b->resume_round_size;
    b->round = b->resume_round;
    b->ldif_pos = b->resume_pos;
    b->ndn = b->resume_ndn;
    b->nattempt = b->resume_nattempt;
    b->nsuccess = b->resume_nsuccess;
    b->more_input = 1;
    lineCounter = b->resume_line;
    b->resume_round = 0;
    b->status = 0;
    // The rounds after it are parsed and loaded as the failed run would
    // have done.
    b->action = 0;
    prepareNext = true;
  } else if (dropIndexes && drop_indexes(b->be) != 0) {
    cleanup(b);
  }
  for (;;) {
    if (prepareNext) {
      if (b->round_last_dn) PrintMessage(6, 2, 67, b->nsuccess, b->round, b->round_last_dn, lineCounter);
      free(b->round_last_dn);
      b->round_last_dn = nullptr;
      if (int rc = create_tmp_directory(b->load_dir, b->instance)) {
        PrintMessage(6, 1, 42, b->load_dir);
        exit(rc);
      }
      reset_bkinfo(b);
      if (int rc = ldcf_api_attrtype_apply(resetAttrCb, nullptr)) {
        PrintMessage(6, 1, 149, b->round);
        exit(rc);
      }
      ++b->round;
    }
    prepareNext = false;
    const int before = b->nsuccess;
    if (do_parse(b, &lineCounter, splitFlag, lineBuffer, delimDefault) != 0) cleanup(b);
    b->round_line = lineCounter;
    if (b->schema_check == 1) PrintMessage(6, 2, 5, b->nschema_ok, b->nattempt);
    PrintMessage(6, 2, 4, b->nsuccess, b->nattempt);
    const int crc = close_handles(b);
    if (crc) PrintMessage(6, 1, 147);
    if (b->nerror) PrintMessage(6, 2, 44, b->nerror);
    if (b->nsuccess != b->nattempt) PrintMessage(6, 1, 45);
    if (crc || b->nerror || b->nsuccess != b->nattempt) cleanup(b);
    // A round without entries (the input ended at the last one's limit)
    // has nothing to load.
    if (b->nsuccess == before) break;
    const std::string script = std::string(b->import_dir) + b->script_name;
    if (create_load_tables_script(b->be, b) != 0 || chmod(script.c_str(), 0770) != 0) {
      PrintMessage(6, 1, 148);
      cleanup(b);
    }
    bulk_dn_cache_free(b);
    if (b->out_fp) fflush(b->out_fp);
    if (do_load(b) != 0) cleanup(b);
    if (b->nattempt)
      time_elapsed(104, b->nattempt);
    else
      time_elapsed(105, 0);
    if (!b->more_input) break;
    prepareNext = true;
  }
  if (createIndexes && create_indexes(b->be) != 0) cleanup(b);
  PrintMessage(6, 2, 55, b->nsuccess, b->round);
  if (b->out_fp) fflush(b->out_fp);
  umask(old);
  return b->constraints_rc;
}
