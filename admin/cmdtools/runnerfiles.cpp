// runnerfiles.cpp - the instance's copy of the script runner and the
// service command files of its two programs.
//
// The copy lies in the owner's etc directory but belongs to root: it is
// written by root through a descriptor of a file made new there (never
// through a link the owner placed), and carries no set-id bits. The
// programs it starts run with the rights of whoever starts it; so that the
// owner may start the server on the privileged ports, a root caller gives
// the installed orvslapd the capability to bind them instead.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/cmdtools/templates.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "support/include/catmsg.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using WEVInstanceUtils::ServerInstanceRepository;

namespace {

const char *text(const char *s) { return s != nullptr ? s : ""; }

// The gid of the owner's primary group; root's group when not found.
gid_t ownerGroup(const char *name) {
  char *group = getUsersPrimaryGroup(name);
  gid_t gid = 0;
  if (group != nullptr) {
    if (struct group *g = getgrnam(group)) gid = g->gr_gid;
    free(group);
  }
  return gid;
}

// source's bytes into a new file name in the directory dir (what was there
// goes first), root's, of group gid, mode 0750: false on any failure, with
// the partial file removed.
bool copyRunner(const std::string &source, const std::string &dir, const char *name, gid_t gid) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) {
    close(in);
    return false;
  }
  unlinkat(at, name, 0);
  const int out = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  bool ok = out >= 0;
  char buf[65536];
  ssize_t n = 0;
  while (ok && (n = read(in, buf, sizeof buf)) > 0) {
    ssize_t done = 0;
    while (ok && done < n) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ok = ok && n == 0;
  ok = ok && fchown(out, 0, gid) == 0 && fchmod(out, 0750) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok && out >= 0) unlinkat(at, name, 0);
  close(at);
  close(in);
  return ok;
}

// A root caller gives the installed server the right to bind the ports
// below 1024, so that its owner can start it on 389 and 636 through the
// runner copy. Best effort: without the tool or on a file system without
// file capabilities the server needs unprivileged ports.
void allowPrivilegedPorts() {
  if (geteuid() != 0) return;
  char *sbin = getWEVInstallSbinPath();
  if (sbin == nullptr) return;
  // The tool works on the file itself, never on a link to it.
  char *real = realpath((std::string(sbin) + "/orvslapd").c_str(), nullptr);
  free(sbin);
  if (real == nullptr) return;
  const std::string server = real;
  free(real);
  struct stat st;
  if (stat(server.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    const char *const env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    for (const char *tool : {"/usr/sbin/setcap", "/sbin/setcap"})
      execle(tool, tool, "cap_net_bind_service=ep", server.c_str(), static_cast<char *>(nullptr), env);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    CT_DEBUG("createScriptrunnerFile: Cannot give %s the capability to bind privileged ports.\n", server.c_str());
}

} // namespace

int createScriptrunnerFile(const char *name) {
  auto finish = [name](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 119, 0, 1, text(name));
    else
      PrintMessageCmdLine(17, 1, 120, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 118, 0, 1, name);
  ServerInstanceRepository repository;
  if (!repository.doesInstanceExist(name)) {
    CT_DEBUG("createScriptrunnerFile:  Instance %s does not exists.\n", name);
    return finish(32);
  }
  char *shipped = getWEVScriptrunnerFilePath();
  if (shipped == nullptr) {
    CT_DEBUG("createScriptrunnerFile:  Failed to get the default scriptrunner path.\n");
    return finish(1);
  }
  const std::string source = shipped;
  free(shipped);
  char *copy = nullptr;
  const int rc = repository.getInstanceFilePath(name, WEVInstanceUtils::INST_FILE_SCRIPTRUNNER, &copy);
  if (rc != 0 || copy == nullptr) {
    CT_DEBUG("createScriptrunnerFile:  Unable to get the instance scriptrunner file path.\n");
    free(copy);
    return finish(rc != 0 ? rc : 90);
  }
  const std::string target = copy;
  free(copy);
  const size_t slash = target.rfind('/');
  const std::string dir = target.substr(0, slash), file = target.substr(slash + 1);
  if (!copyRunner(source, dir, file.c_str(), ownerGroup(name))) {
    CT_DEBUG("createScriptrunnerFile: Failed to create scriptrunner file %s.\n", target.c_str());
    PrintMessageCmdLine(29, 1, 67, 1, 1, source.c_str(), target.c_str());
    return finish(50);
  }
  allowPrivilegedPorts();
  return finish(0);
}

int deleteScriptrunnerFile(const char *name) {
  auto finish = [name](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 73, 0, 1, text(name));
    else
      PrintMessageCmdLine(18, 1, 74, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr) return finish(89);
  PrintMessageCmdLine(18, 1, 72, 0, 1, name);
  ServerInstanceRepository repository;
  char *copy = nullptr;
  const int rc = repository.getInstanceFilePath(name, WEVInstanceUtils::INST_FILE_SCRIPTRUNNER, &copy);
  if (rc != 0 || copy == nullptr) {
    CT_DEBUG("deleteScriptrunnerFile:  Unable to get the instance scriptrunner file path.\n");
    free(copy);
    return finish(rc != 0 ? rc : 90);
  }
  const bool ok = deleteFilePrint(copy);
  if (!ok) CT_DEBUG("deleteScriptrunnerFile:  Unable to delete the file %s.\n", copy);
  free(copy);
  return finish(ok ? 0 : 50);
}

int createWinServiceCmd(const char *name, const char *location, bool adminDaemon) {
  auto finish = [name, adminDaemon](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, adminDaemon ? 113 : 110, 0, 1, text(name));
    else
      PrintMessageCmdLine(17, 1, adminDaemon ? 114 : 111, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr || location == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, adminDaemon ? 112 : 109, 0, 1, name);
  const char *command = adminDaemon ? "adminsvcd.cmd" : "orvslapd.cmd";
  char *install = getWEVInstallPath();
  char *qx7 = getQX7InstallPath();
  char *schema = getWEVBaseSchemaDirPath("6.0");
  const bool known = install != nullptr && qx7 != nullptr && schema != nullptr;
  const std::string installDir = install ? install : "", templ = std::string(schema ? schema : "") + "/wevService.cmd";
  free(install);
  free(qx7);
  free(schema);
  if (!known) {
    CT_DEBUG("createWinServiceCmd:  Unable to get the installation paths.\n");
    return finish(0);
  }
  const std::string file = std::string(location) + "/" + "wevslapd-" + name + "/" + "etc" + "/" +
                           (adminDaemon ? "adminsvcdService.cmd" : "orvslapdService.cmd");
  wevcmd::OwnerFiles as(name);
  if (!createFilePrint(file.c_str(), name, nullptr, 0700)) {
    CT_DEBUG("createWinServiceCmd:  Failed to create file %s.\n", file.c_str());
    return finish(50);
  }
  const wevcmd::Placeholder marks[] = {
      {"<INSTANCE-NAME>", name}, {"<WEV-COMMAND>", command}, {"<WEV-INSTALL-DIR>", installDir.c_str()}};
  std::string failed;
  // After each "shift" the file goes back to collect the next argument.
  if (!wevcmd::fillTemplate(templ, file, marks, 3, "goto collect\n", &failed)) {
    CT_DEBUG("createWinServiceCmd Error in opening file %s\n", failed.c_str());
    return finish(50);
  }
  return finish(0);
}

int deleteWinServiceCmd(const char *name, const char *location, bool adminDaemon) {
  if (name == nullptr || location == nullptr) {
    PrintMessageCmdLine(18, 1, adminDaemon ? 68 : 65, 1, 1, text(name));
    return 89;
  }
  PrintMessageCmdLine(18, 1, adminDaemon ? 66 : 63, 0, 1, name);
  const std::string file = std::string(location) + "/" + "wevslapd-" + name + "/" + "etc" + "/" +
                           (adminDaemon ? "adminsvcdService.cmd" : "orvslapdService.cmd");
  wevcmd::OwnerFiles as(name);
  struct stat st;
  if (lstat(file.c_str(), &st) != 0 || deleteFilePrint(file.c_str())) {
    PrintMessageCmdLine(18, 1, adminDaemon ? 67 : 64, 0, 1, name);
    return 0;
  }
  CT_DEBUG("deleteWinServiceCmd:  Unable to delete the file %s.\n", file.c_str());
  PrintMessageCmdLine(18, 1, adminDaemon ? 68 : 65, 1, 1, name);
  return 50;
}
