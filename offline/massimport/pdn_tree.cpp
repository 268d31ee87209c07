// The parent-DN tree: every parent and ancestor of the input's DNs (and
// each suffix entry), with its entry identifier and whether its entry is
// in the database, and the ACL and owner sources of its children.
#include <stdlib.h>
#include <string.h>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/dbx.h"
#include "store/search/include/entry_reads.h"

namespace {

// Orders nodes by the bytes of their DN. pdn_type_cmp must give the same order, or a lookup would
// miss nodes that the insert placed.
int pdn_cmp(const void* a, const void* b) {
  return strcmp(static_cast<const pdn2eid*>(a)->pdn, static_cast<const pdn2eid*>(b)->pdn);
}
// The lookup form of pdn_cmp: the key is a bare DN string, so a search needs no node built for it.
int pdn_type_cmp(const void* key, const void* node) {
  return strcmp(static_cast<const char*>(key), static_cast<const pdn2eid*>(node)->pdn);
}

int pdn2eid_printnode(void* data, void*) {
  auto* n = static_cast<pdn2eid*>(data);
  MI_TRACE("pdn:    %s\n", n->pdn);
  MI_TRACE("eid:    %d\n", static_cast<int>(n->eid));
  MI_TRACE("status: %d\n", n->status);
  return 0;
}

// All bits set: the source or parent identifier recorded when there is none.
const unsigned long kNone = static_cast<unsigned long>(-1);

}  // namespace

// Makes a node that is not yet in the tree. calloc leaves its eid, parent and flag zero, so
// get_src will still work out its sources.
pdn2eid* pdn2eid_new(const char* dn) {
  if (!dn) return nullptr;
  size_t n = strlen(dn);
  // Node and DN text share one block, with one extra byte for the terminator, so a single free
  // releases both and pdn must not be freed on its own.
  auto* node = static_cast<pdn2eid*>(calloc(1, sizeof(pdn2eid) + n + 1));
  if (!node) {
    MI_ERROR("Out of Memory\n");
    return nullptr;
  }
  node->pdn = reinterpret_cast<char*>(node + 1);
  memcpy(node->pdn, dn, n + 1);
  node->status = PDN_NOT_YET;
  node->acl_src_kind = 1;
  return node;
}

void pdn2eid_free(void* node) { free(node); }

// The match is byte for byte, so the DN must be spelled as it was when inserted.
pdn2eid* get_pdn2eid_info(bulk_info* b, const char* dn) {
  if (!b || !dn) return nullptr;
  return static_cast<pdn2eid*>(avl_find(b->dn_cache, dn, pdn_type_cmp));
}

// On success the tree holds the node and *out only points to it. On failure *out stays null; a DN
// already in the tree gives 68 and the new node is freed.
int insert_pdn_to_pdn_tree(bulk_info* b, const char* dn, pdn2eid* parent, pdn2eid** out) {
  if (out) *out = nullptr;
  if (!b || !dn || !out) return 80;
  pdn2eid* node = pdn2eid_new(dn);
  if (!node) return 90;
  node->parent = parent;
  if (avl_insert(&b->dn_cache, node, pdn_cmp, avl_dup_error) != 0) {
    pdn2eid_free(node);
    return 68;
  }
  *out = node;
  return 0;
}

// Sets the node's status and, if the entry exists, its eid. The parent's status must be settled
// first, because a parent not in the database saves the lookup.
int get_eid(pdn2eid* node, bulk_info* b, rdbminfo* ri) {
  if (!node || !b || !ri) return 80;
  // Below an entry that is not in the database nothing can be.
  if (node->parent && node->parent->status == PDN_NOT_YET) {
    node->status = PDN_NOT_YET;
    return 0;
  }
  uint32_t eid = 0;
  int rc = dn_cache_dn2id(b->req, node->pdn, &eid, ri->connections);
  if (rc) {
    MI_ERROR("get_eid: Error - dn_cache_dn2id() failed\n");
    return rc;
  }
  // An identifier of all ones means no such entry, which is a normal result here and not an error.
  if (eid == static_cast<uint32_t>(-1)) {
    node->status = PDN_NOT_YET;
  } else {
    node->eid = eid;
    node->status = PDN_IN_DB;
  }
  return 0;
}

// Returns the node of dn's parent, first adding the ancestors that are missing. With suffix o=c,
// the DN cn=a,ou=b,o=c recurses up to o=c, inserts o=c without a parent, then ou=b under it, and
// hands back ou=b. For a suffix itself the result is 0 with a null node.
int add_gpdns_to_cache(_Backend* be, bulk_info* b, const char* dn, pdn2eid** node) {
  if (!node) return 80;
  *node = nullptr;
  if (!be || !b || !dn) return 80;
  char* parent = nullptr;
  if (int rc = dn_get_parent_norm(be, dn, &parent, 0)) return rc;
  if (!parent) {
    // The top of a chain must be a suffix of the back end.
    return be_issuffix_norm(be, dn) ? 0 : 32;
  }
  int rc = 0;
  if (pdn2eid* known = get_pdn2eid_info(b, parent)) {
    *node = known;
  } else {
    pdn2eid* grand = nullptr;
    // The recursion comes before the insert so that the grandparent is linked and has its status
    // when get_eid looks at it.
    rc = add_gpdns_to_cache(be, b, parent, &grand);
    pdn2eid* made = nullptr;
    if (rc == 0) rc = insert_pdn_to_pdn_tree(b, parent, grand, &made);
    if (rc == 0) {
      *node = made;
      rc = get_eid(made, b, rdbm_info(be));
    }
  }
  free(parent);
  return rc;
}

// Registers the parent of an input DN, not the DN itself, unless the DN is a suffix and so has no
// parent.
int add_pdn(_Backend* be, bulk_info* b, const char* dn) {
  if (!be || !b || !dn) return 80;
  char* parent = nullptr;
  if (int rc = dn_get_parent_norm(be, dn, &parent, 0)) return rc;
  int rc = 0;
  if (!parent) {
    if (!be_issuffix_norm(be, dn)) return 32;
    if (get_pdn2eid_info(b, dn)) return 68;
    pdn2eid* made = nullptr;
    if ((rc = insert_pdn_to_pdn_tree(b, dn, nullptr, &made))) return rc;
    if ((rc = get_eid(made, b, rdbm_info(be)))) return rc;
    // A suffix already in the database counts as a duplicate, though its node stays in the tree.
    return made->status == PDN_IN_DB ? 68 : 0;
  }
  if (!get_pdn2eid_info(b, parent)) {
    pdn2eid* grand = nullptr;
    rc = add_gpdns_to_cache(be, b, parent, &grand);
    pdn2eid* made = nullptr;
    if (rc == 0) rc = insert_pdn_to_pdn_tree(b, parent, grand, &made);
    if (rc == 0) rc = get_eid(made, b, rdbm_info(be));
  }
  free(parent);
  return rc;
}

// Gives the identifier of dn's parent, from node if the caller has it, otherwise by a tree lookup.
// A DN without a parent yields kNone; when an error is returned, *peid is not written.
int get_parent_eid(_Backend* be, bulk_info* b, const char* dn, pdn2eid* node, unsigned long* peid) {
  if (!be || !b || !dn || !peid) return 80;
  if (!node) {
    char* parent = nullptr;
    if (int rc = dn_get_parent_norm(be, dn, &parent, 0)) {
      MI_ERROR("dn %s has no valid suffix or domain\n", dn);
      MI_ERROR("dn_get_parent failed\n");
      return rc;
    }
    if (!parent) {
      *peid = kNone;
      return 0;
    }
    node = get_pdn2eid_info(b, parent);
    free(parent);
    if (!node) {
      MI_ERROR("No valid parent for %s.\n", dn);
      MI_ERROR("Error - get_parent_eid: No valid parent dn!\n");
      MI_ERROR("dn: %s\n", dn);
      return 32;
    }
  }
  switch (node->status) {
    case PDN_IN_DB:
    case PDN_PARSED:
      *peid = node->eid;
      return 0;
    case PDN_NOT_YET:
      MI_ERROR("Error - get_parent_eid: Parent entry is in ldif file but behind this entry!\n");
      PrintMessage(6, 2, 70, dn);
      MI_ERROR("Parent for %s out of order.\n", dn);
      return 32;
    default:
      MI_ERROR("Error - get_parent_eid: Undefined entry status!\n");
      return 32;
  }
}

// Works out which entries the children of node take their ACL and owner from, and keeps the answer
// in the node. The eid argument counts only for a node not in the database whose input carries
// explicit values.
int get_src(unsigned long eid, pdn2eid* node, bulk_info* b) {
  if (!node || !b) {
    MI_ERROR("get_src: bad input param\n");
    return 80;
  }
  // Sources already found are reused, so repeated climbs through the same ancestors end here.
  if (node->flag == 1) return 0;
  if (node->status == PDN_IN_DB) {
    int aclsrc = 0, ownsrc = 0, acltype = 0;
    int rc = GetSrcTableInfo(&aclsrc, &ownsrc, &acltype, static_cast<int>(node->eid), b->req);
    if (rc) {
      MI_ERROR("get_src: GetSrcTableInfo failed, rc = %d\n", rc);
      return rc;
    }
    // A source of -1 widens to all ones and so equals kNone.
    unsigned long acl = static_cast<unsigned long>(static_cast<long>(aclsrc));
    unsigned long own = static_cast<unsigned long>(static_cast<long>(ownsrc));
    int kind = acltype ? acltype : 1;
    // An entry that is its own ACL source passes it on only if it propagates. If entry 12 names
    // itself but does not propagate, and its parent's source is 5, the children get 5; if it
    // propagates they get 12.
    if (acltype == 1 && static_cast<unsigned long>(aclsrc) == node->eid) {
      int prop = 1;
      rc = dbx_to_ldap(checkProp(&prop, 0, b->req, static_cast<int>(node->eid)));
      if (rc) return rc;
      if (!prop) {
        if (node->parent) {
          if ((rc = get_src(0, node->parent, b))) return rc;
          acl = node->parent->acl_src;
          kind = node->parent->acl_src_kind;
        } else {
          acl = kNone;
          kind = 1;
        }
      }
    }
    // The owner follows the same rule independently, so the two sources can be different entries.
    if (static_cast<unsigned long>(ownsrc) == node->eid) {
      int prop = 1;
      rc = dbx_to_ldap(checkProp(&prop, 1, b->req, static_cast<int>(node->eid)));
      if (rc) return rc;
      if (!prop) {
        if (node->parent) {
          if ((rc = get_src(0, node->parent, b))) return rc;
          own = node->parent->owner_src;
        } else {
          own = kNone;
        }
      }
    }
    node->acl_src = acl;
    node->owner_src = own;
    node->acl_src_kind = kind;
    // Set only once both sources are stored, so a failed call is worked out afresh next time.
    node->flag = 1;
    return 0;
  }
  if (b->acl_attrs && b->acl_explicit == 1) {
    node->acl_src = eid;
    node->acl_src_kind = b->acl_src_kind;
  } else if (node->parent) {
    if (int rc = get_src(0, node->parent, b)) return rc;
    node->acl_src = node->parent->acl_src;
    node->acl_src_kind = node->parent->acl_src_kind;
  } else {
    node->acl_src = kNone;
    node->acl_src_kind = 1;
  }
  // If the ACL step already climbed to the parent, the call below returns at once from its flag.
  if (b->owner_attrs && b->owner_explicit == 1) {
    node->owner_src = eid;
  } else if (node->parent) {
    if (int rc = get_src(0, node->parent, b)) return rc;
    node->owner_src = node->parent->owner_src;
  } else {
    node->owner_src = kNone;
  }
  node->flag = 1;
  return 0;
}

int avl_tree_print(bulk_info* b) {
  if (b && (read_ldap_debug() & 0x2000)) avl_apply(b->dn_cache, pdn2eid_printnode, nullptr, -1, AVL_INORDER);
  return 0;
}
