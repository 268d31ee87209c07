// The access-control rows of an entry: its permission rows, the
// propagation row of its classic or filter ACL, its owner rows with their
// propagation row, and the source row naming whose ACL and owner apply.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "store/access/include/acl_tables.h"

namespace {

// A field with the delimiter doubled. Subject and owner DNs may hold the
// delimiter as well as filters do, and a row with a bare one would load
// into the wrong columns.
std::string field(const char* s) {
  // A null pointer gives an empty string. With a double quote as the delimiter, cn="a" comes out
  // as cn=""a"", which a load reads back as one quote each. The caller adds the enclosing
  // delimiters.
  std::string out;
  for (const char* p = s ? s : ""; *p; ++p) {
    out += *p;
    if (*p == chrdel[0]) out += *p;
  }
  return out;
}

// Owns one truncated DN key for a single pass of the loop. The destructor frees it on the break
// after a failed getDnTrunc as well as at the normal end of a pass.
struct Trunc {
  char* key = nullptr;
  int len = 0;
  int allocated = 0;
  ~Trunc() { freeDnTrunc(key, allocated); }
};

// Opens a load file at first need and leaves it in bulk_info, so later calls find the slot filled
// and return at once. With schema_check 2 it succeeds without opening anything, so callers must
// test the mode before they write to the slot.
int openSlot(bulk_info* b, FILE** slot, const char* name, const char* who) {
  if (b->schema_check == 2 || *slot) return 0;
  if (mi_open_slot(b, slot, name)) {
    MI_ERROR("Error - %s: fopen failed at %s\n", who, name);
    MI_ERROR("fopen of %s failed.\n", name);
    return 1;
  }
  return 0;
}

int rowDone(bulk_info* b, int n) { return b->schema_check == 2 ? 0 : mi_row_written(b, n); }

int aclRows(accessrequestinfo* ari, attrstruct* list, bulk_info* b) {
  const long eid = ari ? ari->targeteid : 0;
  b->acl_src_kind = 1;
  int prop = 1;
  bool filterBased = false;
  unsigned seen = 0;
  const char* d = chrdel;
  for (attrstruct* n = list; n; n = n->next) {
    int bits = AttrToAclType(n->name, n->attrinfo);
    // Negative types must go before the mask tests: -1 has all bits set and would match each of
    // them.
    if (bits < 0) continue;
    if (bits & ACLTYPE_ACLPROP) {
      // Only FALSE, in any letter case, turns propagation off; a missing or different value leaves
      // it as it was. Once 0, prop stays 0, whatever later values say.
      if (n->value && strcasecmp(n->value, "FALSE") == 0) prop = 0;
      seen |= ACLTYPE_ACLPROP;
    }
    if (bits & ACLTYPE_INHERIT) {
      if (n->value && strcasecmp(n->value, "FALSE") == 0) prop = 0;
      b->acl_src_kind = 2;
      filterBased = true;
      seen |= ACLTYPE_INHERIT;
    }
    const bool classic = (bits & ACLTYPE_ACLENTRY) != 0;
    const bool filtered = (bits & ACLTYPE_FILTER) != 0;
    if (!classic && !filtered) continue;
    aclstruct* parsed = nullptr;
    int rc = ParseAclEntry(n->value, static_cast<unsigned>(bits), &parsed, ACL_MODE_ADD_ENTRY, nullptr, nullptr,
                           nullptr);
    if (rc) {
      if (filtered) MI_ERROR("Error - ParseRestrictedAttrs: ParseAclEntry() failed.\n");
      FreeAclStruct(parsed);
      // Negative parser results are folded into 21, while positive ones pass through as they are.
      return rc < 0 ? 21 : rc;
    }
    if ((rc = openSlot(b, &b->aclperm_fp, "aclperm", "ParseRestrictedAttrs"))) {
      FreeAclStruct(parsed);
      return rc;
    }
    // rc is part of both loop conditions, so the first failure ends the walk and the parsed list
    // is still freed below before the return.
    for (aclstruct* s = parsed; s && rc == 0; s = s->next) {
      Trunc t;
      if ((rc = getDnTrunc(s->dn ? s->dn : "", &t.key, &t.len, &t.allocated))) {
        MI_ERROR("Error - ParseRestrictedAttrs: getDnTrunc() failed.\n");
        break;
      }
      // Doubling comes after getDnTrunc, so the key is cut from the raw DN and not from the
      // escaped text.
      const std::string dn = field(s->dn), key = field(t.key), filter = field(s->filter);
      for (permstruct* p = s->perms; p && rc == 0; p = p->next) {
        // With schema_check 2 the value has been parsed and its DN truncated, so errors there
        // still surface, but no row is formatted because the file may not be open.
        if (b->schema_check == 2) continue;
        // Other permission classes write an empty attribute name between delimiters, which keeps
        // the column count the same.
        const bool named = p->attrclass == ACL_CLASS_ATTR;
        const std::string attrname = named ? field(p->attrname) : "";
        int w;
        // A classic row ends with an empty filter: the table's load takes
        // every row with all its columns.
        if (!filtered)
          w = fprintf(b->aclperm_fp, "%ld,%s%s%s,%s%s%s,%ld,%ld,%ld,%s%s%s,%ld,%s%s\n", eid, d, dn.c_str(), d, d,
                      key.c_str(), d, static_cast<long>(s->dntype), static_cast<long>(p->attrclass),
                      static_cast<long>(p->grant), d, attrname.c_str(), d, static_cast<long>(p->deny), d, d);
        else
          w = fprintf(b->aclperm_fp, "%ld,%s%s%s,%s%s%s,%ld,%ld,%ld,%s%s%s,%ld,%s%s%s\n", eid, d, dn.c_str(), d, d,
                      key.c_str(), d, static_cast<long>(s->dntype), static_cast<long>(p->attrclass),
                      static_cast<long>(p->grant), d, attrname.c_str(), d, static_cast<long>(p->deny), d,
                      filter.c_str(), d);
        rc = rowDone(b, w);
      }
    }
    FreeAclStruct(parsed);
    if (rc) return rc;
    b->aclperm_status = LOAD_WRITTEN;
    if (filtered) {
      b->acl_src_kind = 2;
      filterBased = true;
      seen |= ACLTYPE_FILTER;
    } else {
      seen |= ACLTYPE_ACLENTRY;
    }
  }
  // One propagation row is written per call even if the list named no propagation attribute, with
  // 1 as the default. For entry 7 with FALSE the row is "7,0". A filter value or an inherit
  // attribute sends it to aclinherit instead of aclprop.
  if (!filterBased) {
    if (int rc = openSlot(b, &b->aclprop_fp, "aclprop", "ParseRestrictedAttrs")) return rc;
    if (b->schema_check != 2)
      if (int rc = rowDone(b, fprintf(b->aclprop_fp, "%ld,%d\n", eid, prop))) return rc;
    if (prop == 0) b->acl_explicit = 0;
    b->aclprop_status = LOAD_WRITTEN;
    // Propagation without a classic entry is refused with 19. The row is already in the file by
    // then.
    if ((seen & ACLTYPE_ACLPROP) && !(seen & ACLTYPE_ACLENTRY)) return 19;
  } else {
    if (int rc = openSlot(b, &b->aclinherit_fp, "aclinherit", "ParseRestrictedAttrs")) return rc;
    if (b->schema_check != 2)
      if (int rc = rowDone(b, fprintf(b->aclinherit_fp, "%ld,%d\n", eid, prop))) return rc;
    if (prop == 0) b->acl_explicit = 0;
    b->aclinherit_status = LOAD_WRITTEN;
    // Filter and classic kinds may not be mixed in one list. This is tested after the loop, so the
    // order of the attributes does not matter.
    if (seen & (ACLTYPE_ACLENTRY | ACLTYPE_ACLPROP)) return 19;
  }
  return 0;
}

int ownerRows(accessrequestinfo* ari, attrstruct* list, bulk_info* b) {
  const long eid = ari ? ari->targeteid : 0;
  int prop = 1;
  unsigned seen = 0;
  const char* d = chrdel;
  for (attrstruct* n = list; n; n = n->next) {
    int bits = AttrToAclType(n->name, n->attrinfo);
    if (bits < 0) continue;
    if (bits & ACLTYPE_OWNERPROP) {
      if (n->value && strcasecmp(n->value, "FALSE") == 0) prop = 0;
      seen |= ACLTYPE_OWNERPROP;
    }
    if (!(bits & ACLTYPE_OWNERENTRY)) continue;
    // Opening comes before parsing here, so a failed open has no list to free.
    if (b->schema_check != 2 && !b->entryowner_fp && mi_open_slot(b, &b->entryowner_fp, "entryowner")) {
      MI_ERROR("Error - ParseRestrictedAttrs: open_load_data_file failed at %s\n", "entryowner");
      MI_ERROR("fopen of entryowner failed.\n");
      return 1;
    }
    aclstruct* parsed = nullptr;
    int rc = ParseEntryOwner(n->value, &parsed);
    if (rc) {
      MI_ERROR("Error - ParseRestrictedAttrs: ParseEntryOwner() failed.\n");
      FreeAclStruct(parsed);
      return rc < 0 ? 21 : rc;
    }
    for (aclstruct* s = parsed; s && rc == 0; s = s->next) {
      Trunc t;
      if ((rc = getDnTrunc(s->dn ? s->dn : "", &t.key, &t.len, &t.allocated))) {
        MI_ERROR("Error - ParseRestrictedAttrs: getDnTrunc() failed.\n");
        break;
      }
      if (b->schema_check == 2) continue;
      // The temporary strings from field live until the whole expression ends, after fprintf has
      // read them.
      rc = rowDone(b,
                 fprintf(b->entryowner_fp, "%ld,%s%s%s,%s%s%s,%d\n", eid, d, field(s->dn).c_str(), d, d,
                         field(t.key).c_str(), d, static_cast<int>(s->dntype)));
    }
    FreeAclStruct(parsed);
    if (rc) return rc;
    b->entryowner_status = LOAD_WRITTEN;
    seen |= ACLTYPE_OWNERENTRY;
  }
  if (int rc = openSlot(b, &b->ownerprop_fp, "ownerprop", "ParseRestrictedAttrs")) return rc;
  if (b->schema_check != 2)
    if (int rc = rowDone(b, fprintf(b->ownerprop_fp, "%ld,%d\n", eid, prop))) return rc;
  if (prop == 0) b->owner_explicit = 0;
  b->ownerprop_status = LOAD_WRITTEN;
  // An owner propagation value needs at least one owner entry beside it; a list with neither
  // passes with the default row.
  if ((seen & ACLTYPE_OWNERPROP) && !(seen & ACLTYPE_OWNERENTRY)) return 19;
  return 0;
}

}  // namespace

// Kind 1 selects the ACL rows and kind 2 the owner rows; another kind returns 1 and writes
// nothing.
int ParseRestrictedAttrs(accessrequestinfo* ari, attrstruct* list, int kind, unsigned* rowFlags, bulk_info* b) {
  (void)rowFlags;
  if (!ari || !b) return 80;
  if (kind == 1) return aclRows(ari, list, b);
  if (kind == 2) return ownerRows(ari, list, b);
  return 1;
}

int ParseSrcAttrs(unsigned long eid, bulk_info* b) {
  if (!b) return 80;
  long aclsrc = -1, ownsrc = -1;
  int type = 1;
  // The entry's own node is preferred, and the parent's serves when there is none.
  pdn2eid* node = b->entry_node ? b->entry_node : b->parent_node;
  if (!node) {
    MI_TRACE("eid %d is a suffix w/o children and not in pdn cache\n", static_cast<int>(eid));
    if (b->acl_attrs) {
      aclsrc = static_cast<long>(eid);
      type = (b->acl_flags & (4 | 8)) ? 2 : 1;
    }
    if (b->owner_attrs) ownsrc = static_cast<long>(eid);
  } else {
    // get_src must succeed before the node's source fields are read below.
    if (int rc = get_src(eid, node, b)) {
      MI_ERROR("Failed to retrieve acl information for entry %s, rc=%d\n", node->pdn, rc);
      return rc;
    }
    if (b->acl_attrs) {
      aclsrc = static_cast<long>(eid);
      // Either bit is enough: flags 5 give type 2, flags 3 give type 1.
      type = (b->acl_flags & (4 | 8)) ? 2 : 1;
    } else {
      aclsrc = static_cast<long>(static_cast<int>(node->acl_src));
      type = node->acl_src_kind;
    }
    // ACL and owner are settled separately. Entry 12 with its own ACL, no flag 4 or 8 and a node
    // owner source of 3 gives the row "12,12,3,1".
    ownsrc = b->owner_attrs ? static_cast<long>(eid) : static_cast<long>(static_cast<int>(node->owner_src));
  }
  // Leaving only now lets a failed source lookup be reported with schema_check 2 too.
  if (b->schema_check == 2) return 0;
  if (!b->aclsrc_fp && mi_open_slot(b, &b->aclsrc_fp, "aclsrc")) {
    MI_ERROR("Error - ParseSrcAttrs: fopen failed at %s\n", "aclsrc");
    MI_ERROR("fopen of aclsrc failed.\n");
    return 1;
  }
  return mi_row_written(b, fprintf(b->aclsrc_fp, "%ld,%ld,%ld,%d\n", static_cast<long>(eid), aclsrc, ownsrc, type));
}
