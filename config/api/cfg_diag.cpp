// cfg_diag.cpp - what the last resetting call left on a handle: result
// codes, the full report, the single details of the failure and the
// constraints of the attribute type concerned, and the tree view. None of
// these resets the handle; cached texts live until the next reset.
#include "config/api/cfg_handle.h"

#include <cstring>

namespace {

const _AttrType *typeOf(CFG *h) {
  return h && h->lastException ? h->lastException->attrType : nullptr;
}

} // namespace

extern "C" {

int cfg_get_errno(CFG *h) { return h ? h->lastResult : 89; }

int cfg_get_exterror(CFG *h) {
  if (!h)
    return 89;
  if (h->lastException && h->lastException->extErr != 0)
    return h->lastException->extErr;
  return h->lastResult;
}

void cfg_perror(CFG *, const char *) {}

const char *cfg_dump_exception(CFG *h) {
  if (!h || !h->lastException)
    return nullptr;
  if (!h->dumpText)
    h->dumpText = strdup(h->lastException->dump().c_str());
  return h->dumpText;
}

const char *cfg_tree_view(CFG *h, int useOem) {
  if (!h || !h->file)
    return nullptr;
  if (!h->treeText) {
    try {
      h->treeText = strdup(h->file->treeView(useOem != 0).c_str());
    } catch (...) {
      return nullptr;
    }
  }
  return h->treeText;
}

const char *cfg_get_file_name(CFG *h) {
  if (!h)
    return nullptr;
  if (h->lastException && !h->lastException->cfgFile.empty())
    return h->lastException->cfgFile.c_str();
  if (!h->file)
    return h->configFile ? h->configFile : getDefaultConfigFilename();
  return h->file->getFileName();
}

int cfg_get_file_line(CFG *h) { return h && h->lastException ? h->lastException->cfgLine : 0; }

const char *cfg_get_entry(CFG *h) {
  return h && h->lastException ? h->lastException->entryDn.c_str() : nullptr;
}

const char *cfg_get_attribute(CFG *h) {
  if (!h || !h->lastException)
    return nullptr;
  if (!h->lastException->attrName.empty())
    return h->lastException->attrName.c_str();
  const _AttrType *t = typeOf(h);
  return t ? t->name : nullptr;
}

const char *cfg_get_value(CFG *h) {
  return h && h->lastException ? h->lastException->attrValue.c_str() : nullptr;
}

const char *const *cfg_get_enum(CFG *h) {
  const _AttrType *t = typeOf(h);
  return t ? t->enumValues : nullptr;
}

unsigned cfg_get_bitmask(CFG *h) {
  const _AttrType *t = typeOf(h);
  return t ? t->bitmask : 0;
}

int cfg_get_minimum(CFG *h) {
  const _AttrType *t = typeOf(h);
  return t ? t->minimum : 0;
}

int cfg_get_maximum(CFG *h) {
  const _AttrType *t = typeOf(h);
  return t ? t->maximum : 0;
}

int cfg_get_is_single(CFG *h) {
  const _AttrType *t = typeOf(h);
  return t && t->isSingle ? 1 : 0;
}

} // extern "C"
