// ldif_search.h - the filter of a configuration search (presence of one
// attribute, or equality of one of its values with a given value), the
// selection of returned attributes, and the results of one search.
//
// The filter language has no and/or/not, no substrings and no ordering or
// approximate tests. Such texts are refused with LDAP 87 rather than read
// as some other, silently non-matching test.
#ifndef CONFIG_MODEL_LDIF_SEARCH_H
#define CONFIG_MODEL_LDIF_SEARCH_H

#include "config/model/cis_string.h"
#include "config/model/ldif_entry.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

class LDIF_Filter {
public:
  LDIF_Filter() = default;
  explicit LDIF_Filter(const std::string &text) { *this = text; }
  LDIF_Filter(const LDIF_Filter &) = default;
  LDIF_Filter &operator=(const LDIF_Filter &) = default;
  LDIF_Filter &operator=(const std::string &text);
  virtual bool match(const LDIF_Entry &entry) const;

  cisString attribute = "objectclass";
  std::string value; // decoded bytes
  bool presence = true;
};

struct CisLess {
  bool operator()(const cisString &a, const cisString &b) const { return a.compare(b) < 0; }
};

// Attribute names to return; empty selects every attribute.
class LDIF_AttrFilter : public std::set<cisString, CisLess> {};

class LDIF_Search_Results {
public:
  enum Scope : int { base = 0, oneLevel = 1, subtree = 2 };

  LDIF_Search_Results(Scope scope, const LDIF_Filter &filter, const LDIF_AttrFilter &attrs,
                      bool namesOnly);
  LDIF_Search_Results &operator+=(const LDIF_Entry &baseEntry) {
    return addEntry(baseEntry, true);
  }
  LDIF_Search_Results &addEntry(const LDIF_Entry &entry, const bool &isBase);

  std::vector<LDIF_Entry> entries; // pre-order
  Scope scope;
  LDIF_Filter filter;
  LDIF_AttrFilter attrs;
  bool namesOnly;
};

std::ostream &operator<<(std::ostream &os, const LDIF_Search_Results &r);

#endif
