// listutil.h - list helpers shared by the definition classes: joining for
// the written and printed forms, and the case-blind set comparison.
#ifndef WEV_SCHEMA_LISTUTIL_H
#define WEV_SCHEMA_LISTUTIL_H

#include "schema/src/cclass.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace schemalist {

// The entries with sep between them.
inline std::string join(const std::vector<std::string> &list, const char *sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i)
      out += sep;
    out += list[i];
  }
  return out;
}

// Every entry followed by sep.
inline std::string each(const std::vector<std::string> &list, const char *sep) {
  std::string out;
  for (const std::string &e : list)
    out += e + sep;
  return out;
}

// Whether every entry of mine equals, ignoring letter case, some entry of
// theirs.
inline bool containedIgnoringCase(const std::vector<std::string> &mine,
                                  const std::vector<std::string> &theirs) {
  std::unordered_set<std::string> folded;
  for (const std::string &o : theirs)
    folded.insert(schemac::lower(o));
  for (const std::string &m : mine)
    if (!folded.count(schemac::lower(m)))
      return false;
  return true;
}

// The report text of a definition: its OID and names.
inline std::string oidAndName(const std::string &oid, const std::vector<std::string> &names) {
  return "OID --> " + oid + "\nName --> " + join(names, ", ") + "\n\n";
}

} // namespace schemalist

#endif
