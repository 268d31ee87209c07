// instdata.cpp - an instance's schema files, configuration file and log
// files: made from the shipped defaults, registered in the configuration
// file, and removed with the files a running instance leaves behind.
//
// Everything inside the instance home is made, changed and removed with the
// owner's file identity. The configuration (which the owner may edit)
// names schema and log files; of those only files inside the instance home
// that are no links are removed.
#include "admin/cmdtools/include/instfiles.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using wevcmd::OwnerFiles;

namespace {

const char *text(const char *s) { return s != nullptr ? s : ""; }

// Paths the repository gives, released with the object.
struct PathList {
  std::vector<char *> paths;
  ~PathList() {
    for (char *p : paths) free(p);
  }
  char **data() { return paths.data(); }
  int size() const { return static_cast<int>(paths.size()); }
};

using Repository = WEVInstanceUtils::ServerInstanceRepository;
// One of the repository's per-type path look-ups (schema or log files).
using TypedPath = int (Repository::*)(int, char **, const char *);

// The instance's files of types 0 to last into paths: 0, or the
// repository's code (with the trace line failure) at the first it lacks.
int typedPaths(Repository &repository, TypedPath lookUp, const char *instance, int last, PathList &paths,
               const char *failure) {
  for (int type = 0; type <= last; ++type) {
    char *p = nullptr;
    const int rc = (repository.*lookUp)(type, &p, instance);
    if (rc != 0) {
      CT_DEBUG("%s", failure);
      free(p);
      return rc;
    }
    paths.paths.push_back(p);
  }
  return 0;
}

// A value list of the configuration, released with the object.
struct SchemaList {
  WEVInstanceUtils::CfgInst *cfg;
  char **list = nullptr;
  int count = 0;
  explicit SchemaList(WEVInstanceUtils::CfgInst *c) : cfg(c) {}
  // The facade frees the strings; the array is ours.
  ~SchemaList() {
    if (list != nullptr) cfg->freeSchemaFiles(list);
    free(list);
  }
  // 0 read (an absent attribute is an empty list), or the facade's code.
  int read(int kind) {
    const int rc = cfg->querySchemaFiles(kind, &list, &count);
    if (rc == 16 || rc == 1) {
      count = 0;
      return 0;
    }
    if (rc != 0) count = 0;
    return rc;
  }
};

// <location>/wevslapd-<instance> of a registered instance; empty when not
// known.
std::string instanceHome(const char *instance) {
  WEVInstanceUtils::ServerInstanceRepository repository;
  char *home = nullptr;
  if (repository.getInstanceDirPath(instance, WEVInstanceUtils::INST_DIR_HOME, &home) != 0 || home == nullptr) {
    free(home);
    return "";
  }
  std::string h = home;
  free(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// Whether a configured path may be removed: below the instance home, with
// no "." or ".." part, and no link.
bool removableConfigured(const std::string &home, const char *path) {
  if (home.empty() || path == nullptr) return false;
  const std::string p = path;
  if (p.compare(0, home.size() + 1, home + "/") != 0) return false;
  size_t at = home.size();
  while (at < p.size()) {
    const size_t next = p.find('/', at + 1);
    const std::string part = p.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (part == "." || part == "..") return false;
    if (next == std::string::npos) break;
    at = next;
  }
  struct stat st;
  return lstat(path, &st) != 0 || !S_ISLNK(st.st_mode);
}

// Removes the configured files that may go; the others stay, with a
// warning. 0 or 50.
int deleteConfigured(const std::string &home, char **list, int count, const char *who) {
  std::vector<char *> removable;
  for (int i = 0; i < count && list != nullptr; ++i) {
    if (list[i] == nullptr) continue;
    if (removableConfigured(home, list[i])) {
      removable.push_back(list[i]);
    } else {
      struct stat st;
      if (lstat(list[i], &st) != 0) continue;
      CT_DEBUG("%s:  %s is not a file of the instance; it is kept.\n", who, list[i]);
      PrintMessageCmdLine(29, 1, 68, 1, 1, list[i]);
    }
  }
  return deleteFiles(removable.data(), static_cast<int>(removable.size()));
}

} // namespace

int createSchemaFiles(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 35, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 36, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 34, 0, 1, instance);
  WEVInstanceUtils::ServerInstanceRepository repository;
  if (!repository.doesInstanceExist(instance)) {
    CT_DEBUG("createSchemaFiles:  Instance %s does not exists.\n", instance);
    return finish(32);
  }
  PathList defaults, targets;
  for (int type = 0; type <= 10; ++type) {
    char *d = nullptr, *t = nullptr;
    int rc = getDefaultSchemaFilePath(type, &d);
    if (rc != 0) {
      CT_DEBUG("createSchemaFiles:  Unable to get the default schema file.\n");
      free(d);
      return finish(rc);
    }
    defaults.paths.push_back(d);
    rc = repository.getInstanceSchemaFilePath(type, &t, instance);
    if (rc != 0) {
      CT_DEBUG("createSchemaFiles:  Unable to get the instance specific schema file.\n");
      free(t);
      return finish(rc);
    }
    targets.paths.push_back(t);
  }
  OwnerFiles as(instance);
  for (int type = 0; type <= 10; ++type) {
    struct stat st;
    const bool there = lstat(targets.paths[type], &st) == 0;
    if (!copyFilePrint(defaults.paths[type], targets.paths[type], instance, nullptr, 0600)) {
      // A failed copy may leave its new target behind.
      deleteFiles(targets.data(), there ? type : type + 1);
      CT_DEBUG("createSchemaFiles:  Failed to create schema file %s.\n", targets.paths[type]);
      return finish(50);
    }
  }
  return finish(0);
}

int configureSchemaFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 86, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 87, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr || cfg == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 85, 0, 1, instance);
  PathList paths;
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    if (const int rc = typedPaths(repository, &Repository::getInstanceSchemaFilePath, instance, 10, paths,
                                  "configureSchemaFiles:  Unable to get the instance specific schema file.\n"))
      return finish(rc);
  }
  SchemaList include(cfg), additions(cfg);
  int rc = include.read(0);
  if (rc != 0) {
    CT_DEBUG("configureSchemaFiles: Unable to get schema file entries.\n");
    return finish(rc);
  }
  rc = additions.read(1);
  if (rc != 0) {
    CT_DEBUG("configureSchemaFiles:  Unable to get the additional schema file entries.\n");
    return finish(rc);
  }
  // The configuration file lies in the owner's etc directory.
  OwnerFiles as(instance);
  for (int i = 0; i < 10 && i < include.count; ++i) {
    rc = cfg->removeSchemaFile(0, include.list[i]);
    if (rc != 0) {
      CT_DEBUG("configureSchemaFiles: Unable to remove schema file %s entry.\n", text(include.list[i]));
      return finish(rc);
    }
    rc = cfg->addSchemaFile(0, paths.paths[i]);
    if (rc != 0) {
      CT_DEBUG("configureSchemaFiles:  Unable to add schema file entry for %s.\n", paths.paths[i]);
      return finish(rc);
    }
  }
  for (int i = 0; i < additions.count; ++i) {
    rc = cfg->removeSchemaFile(1, additions.list[i]);
    if (rc != 0) {
      CT_DEBUG("configureSchemaFiles: Unable to remove schema file %s entry.\n", text(additions.list[i]));
      return finish(rc);
    }
    if (i == 0) {
      rc = cfg->addSchemaFile(1, paths.paths[10]);
      if (rc != 0) {
        CT_DEBUG("configureSchemaFiles:  Unable to add schema file entry for %s.\n", paths.paths[10]);
        return finish(rc);
      }
    }
  }
  return finish(0);
}

int destroySchemaFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 9, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 10, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr || cfg == nullptr) return finish(89);
  PrintMessageCmdLine(18, 1, 8, 0, 1, instance);
  const std::string home = instanceHome(instance);
  OwnerFiles as(instance);
  {
    SchemaList include(cfg);
    if (include.read(0) != 0)
      CT_DEBUG("destroySchemaFiles:  Unable to read schema files path from config file.\n");
    if (deleteConfigured(home, include.list, include.count, "destroySchemaFiles") != 0) {
      CT_DEBUG("destroySchemaFiles:  Unable to delete the schema files.\n");
      return finish(50);
    }
  }
  {
    SchemaList additions(cfg);
    if (additions.read(1) != 0)
      CT_DEBUG("destroySchemaFiles:  Unable to read additional schema files path from config file.\n");
    if (deleteConfigured(home, additions.list, additions.count, "destroySchemaFiles") != 0) {
      CT_DEBUG("destroySchemaFiles:  Unable to delete the schema files.\n");
      return finish(50);
    }
  }
  PathList paths;
  WEVInstanceUtils::ServerInstanceRepository repository;
  if (const int rc = typedPaths(repository, &Repository::getInstanceSchemaFilePath, instance, 10, paths,
                                "destroySchemaFiles:  Unable to get the instance specific schema file.\n"))
    return finish(rc);
  if (deleteFiles(paths.data(), paths.size()) != 0) {
    CT_DEBUG("destroySchemaFiles:  Unable to delete the schema files.\n");
    return finish(50);
  }
  return finish(0);
}

int createConfigurationFile(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 41, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 42, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 40, 0, 1, instance);
  char *base = getWEVBaseSchemaDirPath("6.0");
  if (base == nullptr) {
    CT_DEBUG("createConfigurationFile:  Unable to get base path.\n");
    return finish(1);
  }
  const std::string source = std::string(base) + "/" + "orvslapd.conf";
  free(base);
  char *target = nullptr;
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    const int rc = repository.getInstanceFilePath(instance, WEVInstanceUtils::INST_FILE_CONFIG, &target);
    if (rc != 0) {
      CT_DEBUG("createConfigurationFile:  Unable to get the instance config file path.\n");
      free(target);
      return finish(rc);
    }
  }
  bool ok;
  {
    OwnerFiles as(instance);
    ok = copyFile(source.c_str(), target, instance, nullptr, 0600);
  }
  if (!ok) CT_DEBUG("createConfigurationFile:  Failed to create configuartion file %s.\n", target);
  free(target);
  return finish(ok ? 0 : 50);
}

int destroyConfigurationFile(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 15, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 16, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr) return finish(89);
  PrintMessageCmdLine(18, 1, 14, 0, 1, instance);
  WEVInstanceUtils::ServerInstanceRepository repository;
  if (!repository.doesInstanceExist(instance)) {
    CT_DEBUG("destroyConfigurationFile:  Instance %s does not exists.\n", instance);
    return finish(32);
  }
  char *path = nullptr;
  const int rc = repository.getInstanceFilePath(instance, WEVInstanceUtils::INST_FILE_CONFIG, &path);
  if (rc != 0) {
    free(path);
    return finish(rc);
  }
  const std::string config = path, saved = config + ".save";
  free(path);
  OwnerFiles as(instance);
  struct stat st;
  if (lstat(config.c_str(), &st) == 0 && !deleteFile(config.c_str())) {
    CT_DEBUG("destroyConfigurationFile:Failed to delete config file for %s.\n", instance);
    return finish(50);
  }
  if (lstat(saved.c_str(), &st) == 0 && !deleteFile(saved.c_str())) {
    CT_DEBUG("destroyConfigurationFile:Failed to delete config backup file for %s.\n", instance);
    return finish(50);
  }
  return finish(0);
}

int createLogFiles(const char *instance) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 38, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 39, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 37, 0, 1, instance);
  WEVInstanceUtils::ServerInstanceRepository repository;
  if (!repository.doesInstanceExist(instance)) {
    CT_DEBUG("createLogFiles:  Instance %s does not exists.\n", instance);
    return finish(32);
  }
  PathList paths;
  if (const int rc = typedPaths(repository, &Repository::getInstanceLogFilePath, instance, 9, paths,
                                "createLogFiles:  Unable to get the instance specific log file.\n"))
    return finish(rc);
  OwnerFiles as(instance);
  for (int type = 0; type <= 9; ++type) {
    if (!createFile(paths.paths[type], instance, nullptr, 0600)) {
      deleteFiles(paths.data(), type);
      CT_DEBUG("createLogFiles:  Failed to create log file %s.\n", paths.paths[type]);
      return finish(50);
    }
  }
  return finish(0);
}

int configureLogFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 89, 0, 1, text(instance));
    else
      PrintMessageCmdLine(17, 1, 90, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr || cfg == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 88, 0, 1, instance);
  PathList paths;
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    if (const int rc = typedPaths(repository, &Repository::getInstanceLogFilePath, instance, 8, paths,
                                  "configureLogFiles:  Unable to get the instance specific log file.\n"))
      return finish(rc);
  }
  OwnerFiles as(instance);
  for (int type = 0; type <= 8; ++type) {
    const int rc = cfg->setLogFile(paths.paths[type], type);
    if (rc != 0) {
      CT_DEBUG("configureLogFiles:  Unable to set log file path in for %s.\n", paths.paths[type]);
      return finish(rc);
    }
  }
  return finish(0);
}

int destroyLogFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg) {
  auto finish = [instance](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 12, 0, 1, text(instance));
    else
      PrintMessageCmdLine(18, 1, 13, 1, 1, text(instance));
    return rc;
  };
  if (instance == nullptr || cfg == nullptr) return finish(89);
  PrintMessageCmdLine(18, 1, 11, 0, 1, instance);
  const std::string home = instanceHome(instance);
  OwnerFiles as(instance);
  for (int kind = 0; kind <= 9; ++kind) {
    char *path = nullptr;
    if (cfg->getLogFile(&path, kind) != 0 || path == nullptr) {
      CT_DEBUG("destroyLogFiles:  Unable to get path of file from configuration file.\n");
      free(path);
      continue;
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
      if (!removableConfigured(home, path)) {
        CT_DEBUG("destroyLogFiles:  %s is not a file of the instance; it is kept.\n", path);
        PrintMessageCmdLine(29, 1, 68, 1, 1, path);
      } else if (!deleteFilePrint(path)) {
        CT_DEBUG("destroyLogFiles:  Unable to delete the file %s.\n", path);
      }
    }
    free(path);
  }
  PathList paths;
  WEVInstanceUtils::ServerInstanceRepository repository;
  if (const int rc = typedPaths(repository, &Repository::getInstanceLogFilePath, instance, 9, paths,
                                "destroyLogFiles:  Unable to get the instance specific log file.\n"))
    return finish(rc);
  if (deleteFiles(paths.data(), paths.size()) != 0) {
    CT_DEBUG("destroyLogFiles:  Unable to delete the log files.\n");
    return finish(50);
  }
  return finish(0);
}

int destroyRuntimeFiles(const char *instance, const char *location) {
  if (instance == nullptr || location == nullptr) return 89;
  const struct {
    int type;
    const char *line;
  } files[] = {
      {WEVInstanceUtils::INST_FILE_SLAPD_PID,
       "destroyRuntimeFiles:  Unable to get the instance specific slapd.pid file path.\n"},
      {WEVInstanceUtils::INST_FILE_ADMIN_PID,
       "destroyRuntimeFiles:  Unable to get the instance specific adminsvcd.pid file path.\n"},
      {WEVInstanceUtils::INST_FILE_MASSIMPORT_STATUS,
       "destroyRuntimeFiles:  Unable to get the instance specific massimport_status file path.\n"},
      {WEVInstanceUtils::INST_FILE_QX7LOAD_LOG,
       "destroyRuntimeFiles:  Unable to get the instance specific qx7load.log file path.\n"},
  };
  PathList paths;
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    for (const auto &f : files) {
      char *p = nullptr;
      const int rc = repository.getInstanceFilePath(instance, f.type, &p);
      if (rc != 0) {
        CT_DEBUG("%s", f.line);
        free(p);
        return rc;
      }
      paths.paths.push_back(p);
    }
  }
  OwnerFiles as(instance);
  if (deleteFiles(paths.data(), paths.size()) != 0) {
    CT_DEBUG("destroyRuntimeFiles:  Unable to delete the runtime files.\n");
    return 50;
  }
  const std::string dir = std::string(location) + "/" + "wevslapd-" + instance + "/" + "logs" + "/" + "ldapimport";
  if (isDirectory(dir.c_str()) && !deleteDirForcefully(dir.c_str())) {
    CT_DEBUG("destroyRuntimeFiles:  Cannot delete directory %s.\n", dir.c_str());
    return 80;
  }
  return 0;
}
