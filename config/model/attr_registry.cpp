// attr_registry.cpp - initialisation and lookup of the attribute-type
// registry; the rows themselves are in attr_table.cpp.
#include "config/model/attr_type.h"

#include <algorithm>
#include <mutex>
#include <strings.h>

_AttrType *attrMap = attrMapArray;
int numAttrs = 0;
_AttrType *defaultAttrType = nullptr;

namespace {
std::once_flag gInitOnce;
std::mutex gSortMutex;
} // namespace

int _AttrType::compare(const char *other) const {
  return strcasecmp(name ? name : "", other ? other : "");
}

void initAttrMap() {
  std::lock_guard<std::mutex> lock(gSortMutex);
  int n = 0;
  while (attrMapArray[n].name)
    ++n;
  // A second call finds the rows sorted and leaves them alone, so lookups
  // running meanwhile never see a row being moved.
  if (!std::is_sorted(attrMapArray, attrMapArray + n))
    std::sort(attrMapArray, attrMapArray + n);
  numAttrs = n;
  defaultAttrType = &attrMapArray[n];
}

_AttrType *searchAttrMap(const char *name, int low, int high) {
  while (high - low >= 1) {
    int mid = low + (high - low) / 2;
    int c = attrMap[mid].compare(name);
    if (c == 0)
      return &attrMap[mid];
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

const _AttrType *getAttrType(const char *name) {
  std::call_once(gInitOnce, initAttrMap);
  if (!name)
    return defaultAttrType;
  const _AttrType *t = searchAttrMap(name, 0, numAttrs);
  return t ? t : defaultAttrType;
}
