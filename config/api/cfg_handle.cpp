// cfg_handle.cpp - creating and releasing handles, their options, binding
// to a configuration file, and the default file path.
#include "config/api/cfg_handle.h"

#include "config/model/syntaxes.h"
#include "config/model/ldif_value.h"
#include "ossupport/include/ospaths.h"
#include "textsvc/include/ldap_charconv.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cfg_detail {

// Only what the last call left goes; the bound file, the paths, the flags and the key data
// survive, so a handle stays bound across calls. The text pointers are nulled because
// cfg_dump_exception and cfg_tree_view build their text only when it is null. Texts they returned
// earlier are invalid from here on.
void reset(CFG *h) {
  h->lastResult = 0;
  std::free(h->dumpText);
  h->dumpText = nullptr;
  std::free(h->treeText);
  h->treeText = nullptr;
  h->lastException.reset();
}

// Copies the exception, since the caught one ends with its handler. The LDAP code becomes the
// result; a finer code stays in the copy, where cfg_get_exterror finds it.
void keep(CFG *h, const LDIF_Exception &e) {
  h->lastException = std::make_unique<LDIF_Exception>(e);
  h->lastResult = e.ldapErr;
}

} // namespace cfg_detail

using namespace cfg_detail;

// The path stands in a static buffer that the next call rewrites, so a caller copies what it
// keeps, as cfg_bind_s does.
const char *getDefaultConfigFilename() {
  static char buffer[512];
  char *home = getWEVInstallPath();
  if (!home)
    return nullptr;
  int n = std::snprintf(buffer, sizeof buffer, "%s/etc/orvslapd.conf", home);
  std::free(home);
  // snprintf returns the length the whole path needs without its terminator: 511 still fits the
  // 512 bytes, while 512 would be cut short and gives null.
  return n > 0 && static_cast<size_t>(n) < sizeof buffer ? buffer : nullptr;
}

extern "C" {

CFG *cfg_init(void) {
  CFG *h = new (std::nothrow) CFG;
  if (!h)
    return nullptr;
  initLocaleMutex();
  // The locale belongs to the process and not to the handle, hence the lock around the change.
  pthread_mutex_lock(&set_locale_mutex);
  std::setlocale(LC_ALL, "");
  pthread_mutex_unlock(&set_locale_mutex);
  cfg_set_option(h, CFG_OPT_HANDLE_FLAG1, reinterpret_cast<void *>(1));
  cfg_set_option(h, CFG_OPT_HANDLE_FLAG2, nullptr);
  // This switch and the next are static members of LDIF_Exception, so creating a handle sets them
  // back for the whole process.
  cfg_set_option(h, CFG_OPT_SHOW_SOURCE, nullptr);
  cfg_set_option(h, CFG_OPT_SHOW_STACK, reinterpret_cast<void *>(1));
  cfg_set_option(h, CFG_OPT_DELETE_NON_LEAVES, nullptr);
  return h;
}

int cfg_set_option(CFG *h, int option, const void *value) {
  if (!h)
    return 89;
  auto flag = [&](unsigned bit) {
    if (value)
      h->flags |= bit;
    else
      h->flags &= ~bit;
    return 0;
  };
  switch (option) {
  case CFG_OPT_HANDLE_FLAG1: return flag(1);
  case CFG_OPT_HANDLE_FLAG2: return flag(2);
  case CFG_OPT_DELETE_NON_LEAVES: return flag(4);
  case CFG_OPT_STORED_PASSWORDS: return flag(8);
  case CFG_OPT_SHOW_SOURCE: LDIF_Exception::showSource = value != nullptr; return 0;
  case CFG_OPT_SHOW_STACK: LDIF_Exception::showStack = value != nullptr; return 0;
  case CFG_OPT_KEY_DATA:
    h->keyData = static_cast<aes_key_data *>(const_cast<void *>(value));
    return 0;
  case CFG_OPT_CONFIG_FILE:
  case CFG_OPT_BACKUP_FILE: {
    char *&slot = option == CFG_OPT_CONFIG_FILE ? h->configFile : h->backupFile;
    if (!value) {
      std::free(slot);
      slot = nullptr;
      return 0;
    }
    std::string form;
    try {
      // The type is borrowed for its file syntax and its length range of 1 to 1024; the text kept
      // is the value's own form, not the caller's.
      LDIF_Value v(getAttrType("orv-slapdIncludeSchema"), static_cast<const char *>(value),
                   nullptr);
      form = v.str();
    } catch (const LDIF_Exception &e) {
      return e.ldapErr;
    } catch (...) {
      return 90;
    }
    char *copy = strdup(form.c_str());
    if (!copy)
      return 90;
    // The old path goes only after the new one is copied, so a refused or failed call leaves the
    // option as it was.
    std::free(slot);
    slot = copy;
    return 0;
  }
  default: return 0;
  }
}

// Paths come back as copies to be released with cfg_memfree, key data as the stored pointer
// itself. An unknown option returns 0 and leaves the cell untouched.
int cfg_get_option(CFG *h, int option, void *cell) {
  if (!h || !cell)
    return 89;
  void **out = static_cast<void **>(cell);
  auto flag = [&](bool on) {
    *out = reinterpret_cast<void *>(static_cast<intptr_t>(on ? 1 : 0));
    return 0;
  };
  switch (option) {
  case CFG_OPT_HANDLE_FLAG1: return flag(h->flags & 1);
  case CFG_OPT_HANDLE_FLAG2: return flag(h->flags & 2);
  case CFG_OPT_DELETE_NON_LEAVES: return flag(h->flags & 4);
  case CFG_OPT_STORED_PASSWORDS: return flag(h->flags & 8);
  case CFG_OPT_SHOW_SOURCE: return flag(LDIF_Exception::showSource);
  case CFG_OPT_SHOW_STACK: return flag(LDIF_Exception::showStack);
  case CFG_OPT_KEY_DATA: *out = h->keyData; return 0;
  case CFG_OPT_CONFIG_FILE:
  case CFG_OPT_BACKUP_FILE: {
    const char *p = option == CFG_OPT_CONFIG_FILE ? h->configFile : h->backupFile;
    *out = p ? strdup(p) : nullptr;
    return 0;
  }
  default: return 0;
  }
}

int cfg_bind_s(CFG *h, const char *dn, const char *password, int method) {
  return guarded(h, "cfg_bind_s", [&]() -> int {
    if (!h->configFile) {
      const char *path = getDefaultConfigFilename();
      if (!path)
        throw LDIF_RAISE(80, 1000,
                         "Unable to get default config filename. Either out of memory or "
                         "ldaphome not in registry");
      h->configFile = strdup(path);
      if (!h->configFile)
        throw LDIF_RAISE(90, 90, "strdup()");
    }
    if (method != 128)
      throw LDIF_RAISE(86, 86, "Bind method must be one of { LDAP_AUTH_SIMPLE }");
    // Built aside and moved into the handle only at the end, so a failed bind keeps the file bound
    // before.
    auto file = std::make_unique<LDIF_File>(h->configFile, h->backupFile ? h->backupFile : "",
                                            h->keyData);
    LDIF_File::Authentication state;
    try {
      state = file->setAuthentication(dn, password, method);
    } catch (const LDIF_Exception &) {
      throw;
    } catch (...) {
      throw LDIF_RAISE(80, 1000, "System error in LDIF_File::setAuthentication()");
    }
    // Returned without an exception, so cfg_get_exterror gives 49 as well and the detail accessors
    // have nothing to report.
    if (state == LDIF_File::notAuthenticated)
      return 49;
    h->file = std::move(file);
    return 0;
  });
}

int cfg_reset(CFG *h) {
  if (!h)
    return 89;
  reset(h);
  return 0;
}

int cfg_unbind(CFG *h) {
  if (!h)
    return 89;
  reset(h);
  int rc = 0;
  std::free(h->configFile);
  std::free(h->backupFile);
  try {
    h->file.reset();
  } catch (...) {
    rc = 1;
  }
  delete h;
  return rc;
}

} // extern "C"
