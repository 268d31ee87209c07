// ldif_search_results.cpp - collecting the entries of one search: the base
// and, as the scope asks, its subtree, each a copy holding its DN and the
// selected attributes only; and the printed form of the results.
#include "config/model/ldif_search.h"

#include "config/model/ldif_exception.h"

LDIF_Search_Results::LDIF_Search_Results(Scope s, const LDIF_Filter &f, const LDIF_AttrFilter &a,
                                         bool names)
    : scope(s), filter(f), attrs(a), namesOnly(names) {}

// Recurses depth first, appending a matching entry before its children. The recursion stands
// outside the try block, so an error raised for a child passes through its parents' calls
// unchanged and keeps the child's DN in entryDn.
LDIF_Search_Results &LDIF_Search_Results::addEntry(const LDIF_Entry &entry, const bool &isBase) {
  try {
    // The filter sees the whole entry, so an attribute left out of the copy can still decide the
    // match.
    if (filter.match(entry)) {
      LDIF_Entry found;
      found.dnLabel = entry.dnLabel;
      found.fullDn = entry.fullDn;
      found.relativeDn = entry.relativeDn;
      for (const LDIF_Attribute &a : entry.attributes.attrs)
        if (attrs.empty() || attrs.count(a.name))
          found += a;
      // A one-level search lists the children but not the base itself.
      if (!(isBase && scope == oneLevel))
        entries.push_back(std::move(found));
    }
  } catch (const LDIF_Exception &e) {
    LDIF_Exception w = LDIF_REWRAP(e);
    w.entryDn = entry.fullDn.str();
    throw w;
  } catch (...) {
    LDIF_Exception w =
        LDIF_RAISE(80, 1000, "System error in LDIF_Search_Results::addEntry()");
    w.entryDn = entry.fullDn.str();
    throw w;
  }
  // Children get isBase false, so a one-level search stops one step below the base, while subtree
  // goes on to the leaves.
  if (scope == subtree || (scope == oneLevel && isBase))
    for (const LDIF_Entry &child : entry.children)
      addEntry(child, false);
  return *this;
}

std::ostream &operator<<(std::ostream &os, const LDIF_Search_Results &r) {
  size_t n = r.entries.size();
  os << n << " entr" << (n == 1 ? "y" : "ies") << " found." << std::endl;
  for (const LDIF_Entry &e : r.entries) {
    os << std::endl << e.dnLabel << ": " << e.fullDn.str() << std::endl;
    for (const LDIF_Attribute &a : e.attributes.attrs) {
      // The collected entries still hold their values; namesOnly takes effect here, at printing.
      if (r.namesOnly) {
        os << a.name << std::endl;
        continue;
      }
      for (const LDIF_Value &v : a.values.values)
        os << a.name << ": " << v << std::endl;
    }
  }
  return os;
}
