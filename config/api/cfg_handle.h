// cfg_handle.h - the handle behind the C access interface and the calling
// convention its working functions share: reset, then run the body with
// every failure kept on the handle and turned into an LDAP result code.
#ifndef CONFIG_API_CFG_HANDLE_H
#define CONFIG_API_CFG_HANDLE_H

#include "config/include/cfg_api.h"
#include "config/model/ldif_exception.h"
#include "config/model/ldif_file.h"
#include "security/include/aes_keydata.h"

#include <memory>
#include <new>
#include <string>

struct _CFG {
  int lastResult = 0;
  unsigned flags = 0;
  char *configFile = nullptr;
  char *backupFile = nullptr;
  std::unique_ptr<LDIF_File> file;
  std::unique_ptr<LDIF_Exception> lastException;
  char *dumpText = nullptr;
  char *treeText = nullptr;
  aes_key_data *keyData = nullptr;
};

const char *getDefaultConfigFilename();

namespace cfg_detail {

void reset(CFG *h);
void keep(CFG *h, const LDIF_Exception &e);

// Runs body (returning an LDAP code) under the handlers of the interface.
template <typename Body> int guarded(CFG *h, const char *function, Body body) {
  if (!h)
    return 89;
  reset(h);
  try {
    h->lastResult = body();
  } catch (const LDIF_Exception &e) {
    keep(h, e);
  } catch (const std::bad_alloc &) {
    h->lastResult = 90;
  } catch (...) {
    keep(h, LDIF_RAISE(80, 1000, std::string("System error in ") + function + "()"));
  }
  return h->lastResult;
}

// A bound handle with a file path, or 89 on the handle.
inline bool ready(CFG *h) {
  if (h->configFile && h->file)
    return true;
  h->lastResult = 89;
  return false;
}

} // namespace cfg_detail

#endif
