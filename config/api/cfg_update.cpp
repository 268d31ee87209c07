// cfg_update.cpp - the four update calls. Each brings the loaded
// configuration up to date with the file, applies its change and saves the
// whole file before it returns, so a caller never holds unsaved changes and
// a change another handle saved in between is kept.
#include "config/api/cfg_handle.h"

using namespace cfg_detail;

namespace {

// A reload that fails leaves the last good tree in memory; saving that
// over a file another writer changed would lose its change, so the update
// stops there instead. A change that was refused halfway or could not be
// saved may have altered the tree already (a replace clears the old values
// before it builds the new ones): the file is read anew before the next
// call, so the next save never writes what failed.
template <typename Change> int update(CFG *h, const char *function, Change change) {
  return guarded(h, function, [&]() -> int {
    if (!ready(h))
      return 89;
    h->file->refresh();
    try {
      change(*h->file);
      h->file->flush();
    } catch (...) {
      h->file->loaded = false;
      throw;
    }
    return 0;
  });
}

LDIF_DN parsed(const char *dn) { return LDIF_DN(cisString(dn ? dn : "")); }

} // namespace

extern "C" {

int cfg_add_s(CFG *h, const char *dn, LDAPMod **mods) {
  return update(h, "cfg_add_s", [&](LDIF_File &f) { f.add(parsed(dn), mods); });
}

int cfg_modify_s(CFG *h, const char *dn, LDAPMod **mods) {
  return update(h, "cfg_modify_s", [&](LDIF_File &f) { f.modify(parsed(dn), mods); });
}

int cfg_delete_s(CFG *h, const char *dn) {
  return update(h, "cfg_delete_s",
                [&](LDIF_File &f) { f.erase(parsed(dn), (h->flags & 4) != 0); });
}

int cfg_flush_s(CFG *h) {
  return update(h, "cfg_flush_s", [](LDIF_File &) {});
}

} // extern "C"
