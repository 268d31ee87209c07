// owner_files.h - file work of a root tool with the file identity of an
// instance's owner: the owner controls the instance's directories and its
// configuration (which may name the logs and the schema files), so nothing
// there is created, changed or removed with root's rights, and a link the
// owner planted leads nowhere the owner could not write.
#ifndef WEV_ADMIN_CMDTOOLS_OWNER_FILES_H
#define WEV_ADMIN_CMDTOOLS_OWNER_FILES_H

#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace wevcmd {

// While it lives, a root process reaches files as the owner (fsuid and
// fsgid); other callers and unknown owners are left as they are.
class OwnerFiles {
public:
  explicit OwnerFiles(const char *owner) {
    if (owner == nullptr || geteuid() != 0) return;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(owner, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return;
    setfsgid(pw.pw_gid);
    setfsuid(pw.pw_uid);
    active_ = true;
  }
  ~OwnerFiles() {
    if (!active_) return;
    setfsuid(geteuid());
    setfsgid(getegid());
  }
  OwnerFiles(const OwnerFiles &) = delete;
  OwnerFiles &operator=(const OwnerFiles &) = delete;
  bool active() const { return active_; }

private:
  bool active_ = false;
};

} // namespace wevcmd

#endif
