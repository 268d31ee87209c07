// The instance orvslapd serves: its entry in the machine's instance
// repository and the process-id file that keeps a second server off it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/include/cfg_api.h"
#include "ossupport/include/osusers.h"
#include "server/slapd/src/slapd_internal.h"

namespace slapd {

const char kRepositoryFile[] = "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif";

int findInstance(const char* name, std::string* home) {
  if (!name || !isValidName(name)) return 89;
  // Binding a missing file would make it: the repository is not ours.
  if (access(kRepositoryFile, R_OK) != 0) return errno == ENOENT ? 32 : 50;
  CFG* h = cfg_init();
  if (!h) return 50;
  int rc = cfg_set_option(h, CFG_OPT_CONFIG_FILE, kRepositoryFile);
  if (rc == 0) rc = cfg_bind_s(h, nullptr, nullptr, 128);
  if (rc != 0) {
    cfg_unbind(h);
    return 50;
  }
  std::string dn = std::string("cn=") + name + ",CN=WEV INSTANCES";
  CFGMessage* res = nullptr;
  rc = cfg_search_s(h, dn.c_str(), CFG_SCOPE_BASE, "objectclass=*", nullptr, 0, &res);
  CFGMessage* e = rc == 0 ? cfg_first_entry(h, res) : nullptr;
  char** loc = e ? cfg_get_values(h, e, "wev-instanceLocation") : nullptr;
  int result = 32;
  if (loc && loc[0] && loc[0][0]) {
    std::string l = loc[0];
    if (l.size() > 1 && (l.back() == '/' || l.back() == '\\')) l.pop_back();
    *home = l + "/wevslapd-" + name;
    result = 0;
  }
  cfg_value_free(loc);
  cfg_msgfree(res);
  cfg_unbind(h);
  return result;
}

InstanceLock::~InstanceLock() { release(); }

int InstanceLock::acquire(const std::string& path, long* holder) {
  *holder = 0;
  // Opened without truncation: a refused second server leaves the file
  // of the running one as it is.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return 50;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    char buf[32] = {0};
    if (pread(fd, buf, sizeof buf - 1, 0) > 0) *holder = strtol(buf, nullptr, 10);
    close(fd);
    return err == EWOULDBLOCK ? 51 : 50;
  }
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
    close(fd);
    return 50;
  }
  fd_ = fd;
  return 0;
}

void InstanceLock::release() {
  if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

}  // namespace slapd
