// conf_file.cpp - the client plug-in configuration file "orvldap_r.conf":
// where it is found, how its lines become entries, and looking an entry up
// by kind, type and mechanism. The file is read once per process.
#include "client/plugin/plugin_internal.h"

#include "client/common/debug.h"
#include "client/include/ldap_locks.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace dirclient;

namespace {

constexpr char kInstallDir[] = "/opt/ORV/ldap/V6.0";
constexpr char kConfName[] = "orvldap_r.conf";

std::atomic<bool> conf_file_read{false};

bool fieldSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char *existing(const std::string &path) {
  return ldap_file_exists(path.c_str()) ? strdup(path.c_str()) : nullptr;
}

// The installation the program runs from: the folder above the one that
// holds the program (bin/ of an installation, or of a build tree). Empty
// when it cannot be told, and for a set-id program, whose caller could
// place a link to it beside libraries of their own.
std::string runningInstallation() {
  if (privilegedProcess())
    return "";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return "";
  std::string path(buf, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0)
      return "";
    path.resize(cut);
  }
  return path;
}

// The mechanisms the installation ships, for an installation without a
// configuration file (a build tree has none).
const char *const kShippedPlugins[] = {
    "plugin sasl DIGEST-MD5 saslmd5digest_r.so ldap_plugin_init",
    "plugin sasl CRAM-MD5 saslcrammd5.so ldap_plugin_init",
};

// A record whose library is not where its line says is pointed at the
// library of that name in the running installation (lib64/, then lib/),
// where there is one. False when the record names no library that exists.
bool locateLibrary(ConfRecord *rec, const std::string &root) {
  const char *lib = rec->fields[3];
  if (!lib)
    return false;
  // A name without a folder is left to the loader's search path.
  const bool pathGiven = std::strchr(lib, '/') != nullptr;
  if (pathGiven && ldap_file_exists(lib))
    return true;
  if (root.empty())
    return false;
  const char *slash = std::strrchr(lib, '/');
  const std::string name = slash ? slash + 1 : lib;
  for (const char *sub : {"/lib64/", "/lib/"}) {
    const std::string found = root + sub + name;
    if (!ldap_file_exists(found.c_str()))
      continue;
    std::string line;
    for (int i = 0; i < 6 && rec->fields[i]; ++i)
      line += (i ? " " : "") + (i == 3 ? found : std::string(rec->fields[i]));
    if (line.size() >= kConfLineMax)
      return false;
    std::memcpy(rec->line, line.c_str(), line.size() + 1);
    return ldap_process_conf_linedata(rec, rec->line) == 0;
  }
  return false;
}

} // namespace

extern "C" {

LinkList conf_file = {nullptr, nullptr};

char *ldap_get_default_config_path(char separator) {
  std::string s = std::string(kInstallDir) + separator + "etc";
  return strdup(s.c_str());
}

char *ldap_locate_conf_file(void) {
  if (char *dir = trustedEnv("ORVLDAP_CONF")) {
    char *found = existing(std::string(dir) + '/' + kConfName);
    std::free(dir);
    if (found)
      return found;
  }
  // The installation the program runs from comes before the default one.
  const std::string root = runningInstallation();
  if (!root.empty() && root != kInstallDir)
    if (char *found = existing(root + "/etc/" + kConfName))
      return found;
  char *etc = ldap_get_default_config_path('/');
  if (!etc)
    return nullptr;
  char *found = existing(std::string(etc) + '/' + kConfName);
  std::free(etc);
  if (found)
    return found;
  return existing(std::string(kInstallDir) + '/' + kConfName);
}

FILE *ldap_open_conf_file(void) {
  char *path = ldap_locate_conf_file();
  if (!path)
    return nullptr;
  FILE *f = std::fopen(path, "r");
  CL_DEBUG(kLevelTrace, "ldap_open_conf_file: %s %s\n", path, f ? "opened" : "not opened");
  std::free(path);
  return f;
}

int ldap_process_conf_linedata(ConfRecord *record, char *line) {
  std::memset(record->fields, 0, sizeof record->fields);
  if (line[0] == '#')
    return 1;
  char *p = line;
  int n = 0;
  while (n < 5) {
    while (*p && fieldSeparator(*p))
      ++p;
    if (!*p)
      break;
    record->fields[n++] = p;
    while (*p && !fieldSeparator(*p))
      ++p;
    if (!*p)
      break;
    *p++ = '\0';
  }
  if (n < 4)
    return 1;
  if (n == 5) {
    // The parameters: the rest of the line up to a tab or newline,
    // blanks kept.
    while (*p == ' ')
      ++p;
    if (*p && *p != '\t' && *p != '\n') {
      record->fields[5] = p;
      p[std::strcspn(p, "\t\n")] = '\0';
    }
  }
  return 0;
}

int ldap_process_conf_data(FILE *file, LinkList *list) {
  auto *rec = static_cast<ConfRecord *>(std::calloc(1, sizeof(ConfRecord)));
  if (!rec)
    return 90;
  const std::string root = runningInstallation();
  while (std::fgets(rec->line, kConfLineMax, file)) {
    if (ldap_process_conf_linedata(rec, rec->line) != 0)
      continue;
    // A file copied into another installation names the default one's
    // libraries: the running installation's libraries of those names stand
    // in for them.
    locateLibrary(rec, root);
    rec->node.data = rec->fields;
    ldap_link_attach(list, &rec->node);
    rec = static_cast<ConfRecord *>(std::calloc(1, sizeof(ConfRecord)));
    if (!rec)
      return 90;
  }
  std::free(rec);
  return 0;
}

int ldap_read_conf_file(LinkList *list) {
  if (conf_file_read.load(std::memory_order_acquire))
    return 0;
  if (ldap_lock_sasl_pb_mutex() != 0)
    return 129;
  int rc = 0;
  if (!conf_file_read.load(std::memory_order_relaxed)) {
    FILE *f = ldap_open_conf_file();
    if (!f) {
      // No file: the mechanisms the running installation ships.
      rc = 192;
      const std::string root = runningInstallation();
      for (const char *line : kShippedPlugins) {
        auto *rec = static_cast<ConfRecord *>(std::calloc(1, sizeof(ConfRecord)));
        if (!rec) {
          rc = 90;
          break;
        }
        std::strncpy(rec->line, line, kConfLineMax - 1);
        if (ldap_process_conf_linedata(rec, rec->line) != 0 || !locateLibrary(rec, root)) {
          std::free(rec);
          continue;
        }
        rec->node.data = rec->fields;
        ldap_link_attach(list, &rec->node);
        rc = 0;
      }
      if (rc == 0)
        conf_file_read.store(true, std::memory_order_release);
      else
        ldap_link_list_free(list);
    } else {
      rc = ldap_process_conf_data(f, list);
      std::fclose(f);
      if (rc == 0)
        conf_file_read.store(true, std::memory_order_release);
      else
        ldap_link_list_free(list); // a later call reads the whole file again
    }
  }
  ldap_unlock_sasl_pb_mutex();
  return rc;
}

int ldap_conf_eval(const LinkNode *node, const void *key) {
  const auto *rec = reinterpret_cast<const ConfRecord *>(node);
  const auto *k = static_cast<const ConfKey *>(key);
  auto same = [](const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; };
  return same(rec->fields[0], k->kind) && same(rec->fields[1], k->type) &&
         same(rec->fields[2], k->mechanism);
}

ConfRecord *ldap_conf_entry_get(const LinkList *list, const ConfKey *key) {
  LinkNode *found = nullptr;
  if (!key || ldap_link_get(ldap_conf_eval, list, key, &found) != 0)
    return nullptr;
  return reinterpret_cast<ConfRecord *>(found);
}

} // extern "C"

namespace dirclient {

bool confEntryInfo(const char *type, const char *mechanism, LDAPPluginInfo *info) {
  ConfKey key{"plugin", type, mechanism};
  ConfRecord *rec = ldap_conf_entry_get(&conf_file, &key);
  if (!rec)
    return false;
  info->lpi_type = rec->fields[1];
  info->lpi_mechanism = rec->fields[2];
  info->lpi_path = rec->fields[3];
  info->lpi_init = rec->fields[4];
  info->lpi_params = rec->fields[5];
  return true;
}

} // namespace dirclient
