// insttree.cpp - an instance's directory tree, its two key stash files and
// the link from its home to the database instance's directory.
//
// The instance home lies in a directory of the owner's choosing and
// everything beneath it belongs to the owner: the home itself is made by
// root through a descriptor of the location (never through a link there),
// and everything inside it is made, changed and removed with the owner's
// file identity.
#include "admin/cmdtools/include/instfiles.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osusers.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using wevcmd::OwnerFiles;

namespace {

// Null and empty count alike, because an empty instance would otherwise turn into the path
// "<location>/wevslapd-", which names no instance.
bool missing(const char *s) { return s == nullptr || *s == '\0'; }

// For location "/data" and instance "ldap1" this gives "/data/wevslapd-ldap1". makeHome and
// destroyInstanceDirTree build the last part of that path themselves, so the prefix must stay the
// same in all three places.
std::string homeOf(const char *location, const char *instance) {
  return std::string(location) + "/" + "wevslapd-" + instance;
}

// The home directory, made by root in the location without following a
// link there: 0 made or there already as a directory (unchanged), 1 made by
// this call, -1 a failure (message 29/86 unless something else is there).
int makeHome(const char *location, const char *instance, const std::string &home) {
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // The account is looked up before anything is created, so an instance without a matching user
  // fails with nothing to undo. An entry whose strings don't fit in buf is treated as the same
  // failure.
  if (getpwnam_r(instance, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
    PrintMessageCmdLine(29, 1, 86, 1, 1, home.c_str());
    return -1;
  }
  // The steps below name the home relative to this descriptor, so renaming or replacing the
  // location path meanwhile can't lead them elsewhere. A link at the location itself is followed.
  const int dir = open(location, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    PrintMessageCmdLine(29, 1, 86, 1, 1, home.c_str());
    return -1;
  }
  const std::string name = std::string("wevslapd-") + instance;
  int rc = -1;
  if (mkdirat(dir, name.c_str(), 0700) == 0) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail if something else has taken the new name since
    // mkdirat. Owner and mode are then set on the descriptor, not on a path that could change.
    // fchmod is needed because mkdirat applies the umask: with 0277, for example, 0700 would come
    // out as 0500.
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fchown(fd, pw.pw_uid, pw.pw_gid) == 0 && fchmod(fd, 0700) == 0) {
      rc = 1;
    } else {
      // AT_REMOVEDIR acts like rmdir, so this undo takes away nothing but an empty directory.
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      PrintMessageCmdLine(29, 1, 86, 1, 1, home.c_str());
    }
    if (fd >= 0) close(fd);
  } else if (errno == EEXIST) {
    struct stat st;
    // A link counts as a link here, even one that leads to a directory, and so gives -1 like a
    // plain file does.
    rc = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
  } else {
    PrintMessageCmdLine(29, 1, 86, 1, 1, home.c_str());
  }
  close(dir);
  return rc;
}

// The finish lambdas also run for a null instance, before any start message, and the message call
// then gets an empty string.
const char *text(const char *s) { return s != nullptr ? s : ""; }

// The two stash paths of an instance.
int stashPaths(const char *instance, char **cfg, char **dir, const char *who) {
  // The caller sets both pointers to null beforehand and frees both afterwards, whatever is
  // returned: when the second lookup fails, cfg already holds its path.
  WEVInstanceUtils::ServerInstanceRepository repository;
  int rc = repository.getInstanceFilePath(instance, WEVInstanceUtils::INST_FILE_CFG_KEYSTASH, cfg);
  if (rc != 0) {
    CT_DEBUG("%s:  Unable to get the instance specific cfg keystash file path.\n", who);
    return rc;
  }
  rc = repository.getInstanceFilePath(instance, WEVInstanceUtils::INST_FILE_DIR_KEYSTASH, dir);
  if (rc != 0) CT_DEBUG("%s:  Unable to get the instance specific dir keystash file path.\n", who);
  return rc;
}

// Whatever is at path goes: a directory (a link to one included) with its
// contents, anything else itself; a link is never followed.
void removeAnything(const char *path) {
  struct stat st;
  // lstat also finds a link whose target is gone, which stat would report as absent and leave in
  // place.
  if (lstat(path, &st) != 0) return;
  if (isDirectory(path))
    deleteDirForcefully(path);
  else
    removeSymLink(path);
}

} // namespace

// Runs in two stages: makeHome works with the caller's own rights, then the subdirectories are
// made as the owner. A failure undoes what this call added, so a rerun over an existing tree
// leaves the earlier directories alone. Returns 0, 89 for a missing argument or 50 for a failed
// creation.
int createInstanceDirTree(const char *instance, const char *location) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 50, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 51, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(17, 1, 49, 0, 1, text(instance)); };
  if (missing(instance) || missing(location)) return finish(89);
  printStart();
  const std::string home = homeOf(location, instance);
  const int made = makeHome(location, instance, home);
  if (made < 0) {
    CT_DEBUG("createInstanceDirTree:  Cannot create directory %s.\n", home.c_str());
    return finish(50);
  }
  std::vector<std::string> created;
  int rc = 0;
  {
    OwnerFiles as(instance);
    for (const char *sub : {"tmp", "logs", "etc"}) {
      const std::string path = home + "/" + sub;
      struct stat st;
      // Noted before the creation, because afterwards an old directory can't be told from a new
      // one, and the undo must spare the old ones.
      const bool there = lstat(path.c_str(), &st) == 0;
      if (!createDirectoryPrint(path.c_str(), instance, nullptr, 0700)) {
        CT_DEBUG("createInstanceDirTree:  Cannot create directory %s.\n", path.c_str());
        rc = 50;
        break;
      }
      if (!there) created.push_back(path);
    }
    if (rc != 0) {
      std::vector<char *> list;
      // Newest first, with a null pointer as the end mark: if tmp and logs were made and etc
      // fails, the list is logs, tmp, null. The entries point into the strings of created, which
      // must therefore stay unchanged until deleteDirectories returns.
      for (auto it = created.rbegin(); it != created.rend(); ++it) list.push_back(const_cast<char *>(it->c_str()));
      list.push_back(nullptr);
      deleteDirectories(list.data());
    }
  }
  // The home goes only when this call made it; removing an empty directory
  // never follows a link.
  if (rc != 0 && made == 1) {
    // The OwnerFiles scope has ended, so the home is removed with the same rights that made it. It
    // comes last because its subdirectories have to be gone first.
    char *list[] = {const_cast<char *>(home.c_str()), nullptr};
    deleteDirectories(list);
  }
  return finish(rc);
}

// Removes the parts of the tree as the owner first, then the home itself. The flag whole selects
// forced removal for etc and logs as well, and permits the later pass with root's rights.
int destroyInstanceDirTree(const char *instance, const char *location, bool whole) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 24, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 25, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(18, 1, 23, 0, 1, text(instance)); };
  if (missing(instance) || missing(location)) return finish(89);
  printStart();
  const std::string home = homeOf(location, instance);
  struct stat st;
  // A home that is already gone counts as success, so the call can be repeated.
  if (lstat(home.c_str(), &st) != 0) return finish(0);
  if (!canAccessFile(home.c_str())) {
    CT_DEBUG("destroyInstanceDirTree:  Cannot access install location of Instance %s.\n", instance);
    return finish(50);
  }
  int rc = 0;
  {
    OwnerFiles as(instance);
    const struct {
      const char *name;
      bool withContents;
    } dirs[] = {{"etc", whole}, {"logs", whole}, {"tmp", true}, {"workdir", true}, {"adworkdir", true}};
    for (const auto &d : dirs) {
      const std::string path = home + "/" + d.name;
      if (lstat(path.c_str(), &st) != 0) continue;
      const bool ok = d.withContents ? deleteDirForcefully(path.c_str()) : deleteDirectoryPrint(path.c_str());
      if (!ok) {
        CT_DEBUG("destroyInstanceDirTree:  Cannot delete directory %s.\n", path.c_str());
        // The loop goes on after a failure, so one stubborn directory doesn't keep the others from
        // being removed.
        rc = 80;
      }
    }
    // The link lies directly in the home, so it has to go before the home can be removed as an
    // empty directory.
    removeAnything((home + "/qx7instance").c_str());
  }
  // What the owner could not remove (a folder root made there, say) goes
  // with root's rights, but only inside the owner's own home and never
  // through a link.
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // The conditions run from left to right, and deleteOwnedDirTree is reached when all the others
  // hold. Its success resets an 80 from the loop to 0, since the whole tree is then gone. If any
  // condition or the call itself fails, the plain removal of the home is tried; its success leaves
  // an earlier 80 standing.
  if (whole && geteuid() == 0 && lstat(home.c_str(), &st) == 0 &&
      getpwnam_r(instance, &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      deleteOwnedDirTree(location, ("wevslapd-" + std::string(instance)).c_str(), pw.pw_uid)) {
    rc = 0;
  } else if (!deleteDirectoryPrint(home.c_str())) {
    CT_DEBUG("destroyInstanceDirTree:  Cannot delete directory %s.\n", home.c_str());
    rc = 80;
  }
  return finish(rc);
}

// Creates both stash files or reports failure. The files are made here with mode 0600;
// configureStashFiles passes the same two paths on to receive the keys.
int createStashFiles(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 44, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 45, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(17, 1, 43, 0, 1, text(instance)); };
  if (instance == nullptr) return finish(89);
  printStart();
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    if (!repository.doesInstanceExist(instance)) {
      CT_DEBUG("createStashFiles:  Instance %s does not exists.\n", instance);
      return finish(32);
    }
  }
  char *cfg = nullptr, *dir = nullptr;
  int rc = stashPaths(instance, &cfg, &dir, "createStashFiles");
  if (rc == 0) {
    OwnerFiles as(instance);
    if (!createFilePrint(cfg, instance, nullptr, 0600)) {
      CT_DEBUG("createStashFiles:  Failed to create stash file %s.\n", cfg);
      rc = 50;
    } else if (!createFilePrint(dir, instance, nullptr, 0600)) {
      // Without this a failure on the second file would leave half a pair behind. &cfg serves as
      // an array of one path.
      deleteFiles(&cfg, 1);
      CT_DEBUG("createStashFiles:  Failed to create stash file %s.\n", dir);
      rc = 50;
    }
  }
  // Freed outside the success branch, because stashPaths can fail with cfg already set; free
  // accepts null.
  free(cfg);
  free(dir);
  return finish(rc);
}

int configureStashFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg, const char *seed) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 78, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 79, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(17, 1, 77, 0, 1, text(instance)); };
  if (instance == nullptr || cfg == nullptr || seed == nullptr) return finish(89);
  // The seed parameter is const and stays the caller's, so createKeyStashFiles works on a private
  // copy. A failed copy returns 90 before the start message.
  char *seedCopy = strdup(seed);
  if (seedCopy == nullptr) return finish(90);
  printStart();
  char *cfgStash = nullptr, *dirStash = nullptr, *sync = nullptr;
  int rc = stashPaths(instance, &cfgStash, &dirStash, "configureStashFiles");
  if (rc == 0) {
    // The owner's identity covers both the key files and the configuration update below.
    OwnerFiles as(instance);
    rc = createKeyStashFiles(cfgStash, dirStash, seedCopy, &sync);
    if (rc != 0) {
      CT_DEBUG("configureStashFiles:  createKeyStashFiles failed with rc=%d.\n", rc);
    } else {
      // The sync value that came with the new keys goes into the configuration, tying it to these
      // stash files. If this step fails, the stash files stay as written and its code is returned.
      rc = cfg->setSlapdCryptoSync(sync);
      if (rc != 0) CT_DEBUG("configureStashFiles:  cfg_SetSlapdCryptoSync failed with rc=%d.\n", rc);
    }
  }
  free(cfgStash);
  free(dirStash);
  // sync is released here whatever the result, so cfg must not hold on to this pointer.
  if (sync != nullptr) free(sync);
  memset(seedCopy, 0, strlen(seedCopy));
  free(seedCopy);
  return finish(rc);
}

int destroyStashFiles(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 18, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 19, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(18, 1, 17, 0, 1, text(instance)); };
  if (instance == nullptr) return finish(89);
  printStart();
  // One array serves as the two outputs of stashPaths, as the list for deleteFiles and for the
  // cleanup, which runs on failure too; hence the null start values.
  char *paths[2] = {nullptr, nullptr};
  int rc = stashPaths(instance, &paths[0], &paths[1], "destroyStashFiles");
  if (rc == 0) {
    OwnerFiles as(instance);
    if (deleteFiles(paths, 2) != 0) {
      CT_DEBUG("destroyStashFiles:  Unable to delete the stash files.\n");
      rc = 50;
    }
  }
  free(paths[0]);
  free(paths[1]);
  return finish(rc);
}

int createQX7InstanceLink(const char *qx7Instance, const char *instance, const char *location) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 53, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 54, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(17, 1, 52, 0, 1, text(instance)); };
  if (missing(qx7Instance) || missing(instance) || missing(location)) return finish(89);
  printStart();
  // The home is that of the database instance's user, not of the directory instance. For
  // "/home/db1" the link points to "/home/db1/qxhome".
  char *ownerHome = getUserHomeDir(qx7Instance);
  if (ownerHome == nullptr) {
    CT_DEBUG("createQX7InstanceLink: Cannot get qx7Instance owner home directory\n");
    return finish(1);
  }
  const std::string target = std::string(ownerHome) + "/" + "qxhome";
  free(ownerHome);
  const std::string link = homeOf(location, instance) + "/" + "qx7instance";
  int rc = 0;
  {
    OwnerFiles as(instance);
    // A symbolic link can't be created over an existing name, so the old entry goes first. A rerun
    // with another database instance thus redirects the link.
    removeAnything(link.c_str());
    if (createSymLink(target.c_str(), link.c_str()) != 0) {
      CT_DEBUG("createQX7InstanceLink:  Cannot create the qx7instance link for %s.\n", instance);
      rc = -1;
    } else if (!setFileOwnersAndPermissions(OS_OWNER_OF_LINK, link.c_str(), instance, nullptr, 0770)) {
      // This failure is traced but leaves rc at 0: the link exists, and Linux doesn't consult a
      // link's own mode when following it.
      CT_DEBUG("createQX7InstanceLink:  Cannot set permissions on the qx7instance link for %s.\n", instance);
    }
  }
  return finish(rc);
}

int destroyQX7InstanceLink(const char *instance, const char *location) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 27, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 28, 1, 1, text(instance));
    return rc;
  };
  auto printStart = [instance] { PrintMessageCmdLine(18, 1, 26, 0, 1, text(instance)); };
  if (missing(instance) || missing(location)) return finish(89);
  printStart();
  const std::string link = homeOf(location, instance) + "/" + "qx7instance";
  int rc = 0;
  {
    OwnerFiles as(instance);
    // Calls removeSymLink directly, unlike removeAnything, so a real directory under this name
    // isn't emptied by force. A failure gives -1.
    if (removeSymLink(link.c_str()) != 0) {
      CT_DEBUG("destroyQX7InstanceLink:  Cannot remove the qx7instance link for %s.\n", instance);
      rc = -1;
    }
  }
  return finish(rc);
}
