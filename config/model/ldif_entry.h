// ldif_entry.h - one entry of the configuration file and, at the same
// time, one node of the entry tree. The root node has an empty DN and no
// DN label; it holds the top-level attributes and the top-level entries.
// Children are held by value; an entry's relative DN is its DN less the DN
// of the node it hangs below, so it has several RDNs where entries between
// the two are missing from the file.
#ifndef CONFIG_MODEL_LDIF_ENTRY_H
#define CONFIG_MODEL_LDIF_ENTRY_H

#include "config/model/cis_string.h"
#include "config/model/ldif_attribute.h"
#include "config/model/ldif_dn.h"
#include "config/model/ldif_line.h"

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

class LDIF_Entry final {
public:
  LDIF_Entry() = default;
  explicit LDIF_Entry(const LDIF_DN &dn);
  LDIF_Entry(const LDIF_Line &line, const LDIF_Comment &comment);

  virtual LDIF_Entry &operator+=(const LDIF_Comment &block);
  virtual LDIF_Entry &operator+=(const LDIF_Attribute &attr);
  virtual LDIF_Entry &operator+=(LDIF_Entry &entry); // insert into this subtree
  virtual std::string str() const;                   // this entry alone
  virtual LDIF_Entry &clear();
  virtual LDIF_Entry *find(const LDIF_DN &dn); // dn relative to this node's parent
  const LDIF_Entry *find(const LDIF_DN &dn) const {
    return const_cast<LDIF_Entry *>(this)->find(dn);
  }

  cisString dnLabel;
  LDIF_DN fullDn;
  LDIF_DN relativeDn;
  LDIF_Comment leadingComment;
  LDIF_Attributes attributes;
  std::vector<LDIF_Entry> children;

private:
  // Positions of the children by their first RDN, so that an insertion
  // looks only at the children it can concern (built again when the number
  // of children differs from the number indexed).
  std::unordered_map<std::string, std::vector<size_t>> childIndex;
  size_t indexedChildren = 0;
  void indexChildren();
};

std::ostream &operator<<(std::ostream &os, const LDIF_Entry &e); // pre-order

#endif
