// proxy_util.cpp - DN helpers and the connection-identity step of the
// proxy's client operations.
#include "proxy/routing/include/proxy_util.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_trace.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

namespace ProxyBackend {


// Counts the RDNs of a DN: "ou=a,o=b" gives 2. Null, a DN the parser refuses and one without RDNs
// all give 0, so a caller cannot tell them apart. ProxySearch::oneLevelSearch compares these
// counts to find partitions exactly one level below the base.
unsigned getDnCount(const char* dn) {
  PXY_SCOPE(0x61020700, nullptr);
  PXY_DATA("dn=%s", dn ? dn : "");
  if (!dn) return 0;
  ldap_escDN* parsed = dn_normalize_esc(dn);
  if (!parsed) return 0;
  unsigned n = parsed->errcode == 0 && parsed->rdn_count > 0 ? static_cast<unsigned>(parsed->rdn_count) : 0;
  free_ldap_escDN(&parsed);
  return n;
}

// Rebuilds the DN without its first RDN; the caller frees the result. Each RDN kept is followed by
// a comma, the last one too: "cn=a,ou=b,o=c" gives "ou=b,o=c,". With fewer than two RDNs there is
// no parent and the result is null.
char* getParentDn(ldap_escDN* dn) {
  if (!dn || dn->rdn_count < 2) return nullptr;
  std::string parent;
  int index = 0;
  for (ldapDN_elem33* rdn = dn->elems; rdn; rdn = rdn->next, ++index) {
    if (index == 0) continue;
    // A multi-valued RDN is joined again with "+", so it stays one RDN.
    for (int i = 0; i < rdn->ava_count; ++i) {
      if (i) parent += "+";
      parent += rdn->avas[i].type ? rdn->avas[i].type : "";
      parent += "=";
      parent += rdn->avas[i].value ? rdn->avas[i].value : "";
    }
    parent += ",";
  }
  return slapi_ch_strdup(parent.c_str());
}

// Parses the text from getParentDn once more and returns the parser's normalized form, which the
// caller frees. Null means no parent or a parent that did not parse.
char* getParentDnUpper(ldap_escDN* dn) {
  char* parent = getParentDn(dn);
  if (!parent) return nullptr;
  // The parent text ends with a comma, which the parser refuses.
  size_t len = strlen(parent);
  if (len && parent[len - 1] == ',') parent[len - 1] = '\0';
  char* upper = nullptr;
  ldap_escDN* parsed = dn_normalize_esc(parent);
  // The copy is needed because ndn belongs to the parsed DN, which is freed next.
  if (parsed && parsed->errcode == 0 && parsed->ndn) upper = slapi_ch_strdup(parsed->ndn);
  if (parsed) free_ldap_escDN(&parsed);
  free(parent);
  return upper;
}

// The return value tells only whether the check could be made (0) or not (1); the answer is in
// is_cap. Only the first RDN is looked at. With a null argument is_cap is not written.
int is_capabilities_rdn(ldap_escDN* lDn, const char* dn, int* is_cap) {
  PXY_SCOPE(0x61020300, nullptr);
  PXY_DATA("lDn=0x%p,dn=%s,is_cap=ox%p", static_cast<void*>(lDn), dn ? dn : "", static_cast<void*>(is_cap));
  if (!lDn || !dn || !is_cap) return 1;
  *is_cap = 0;
  if (lDn->rdn_count < 1 || !lDn->rdns || !lDn->rdns[0].type) return 1;
  asyntaxinfo* info = ldcf_api_attr_get_info(lDn->rdns[0].type, 0);
  if (!info) return 1;
  // The type is matched through its schema entry, not its spelling; the value is compared without
  // regard to case.
  if (info->asi_wellknown == ATTR_WK_CAPABILITIES_NAMING && lDn->rdns[0].value &&
      strcasecmp(lDn->rdns[0].value, "ORV-CAPABILITIES") == 0)
    *is_cap = 1;
  return 0;
}

// True also when both DNs are equal. The comparison is on text, ignoring case only, so both must
// be normalized alike: a space after a comma in just one of them makes it fail.
bool isParent(const char* suffix, const char* dn) {
  PXY_SCOPE(0x61020400, nullptr);
  if (!suffix || !dn) return false;
  PXY_DATA("suffix=%s,dn=%s", suffix, dn);
  size_t ls = strlen(suffix), ld = strlen(dn);
  if (ld < ls) return false;
  if (ld == ls) return strcasecmp(suffix, dn) == 0;
  // The comma check keeps the match on an RDN boundary. For suffix "o=x" and "ou=a,o=x" the
  // lengths are 3 and 8, dn[4] is the comma and the tail from 5 matches; "ou=a,foo=x" fails on the
  // comma.
  return dn[ld - ls - 1] == ',' && strcasecmp(dn + (ld - ls), suffix) == 0;
}

bool isSameSubtree(const char* a, const char* b) {
  PXY_SCOPE(0x61020600, nullptr);
  return isParent(a, b) || isParent(b, a);
}

// Deletes the inner vectors, then empties the list so that no deleted pointer stays in it.
void cleanupGroupListList(Ldap::Vector<Ldap::Vector<ServerGroup*>*>& list) {
  for (unsigned i = 0; i < list.size(); ++i) delete list[i];
  list.clear();
}

// Brings the connection's DN in line with the one in the parameter block. Returns 0 when done or
// nothing was needed, 80 for a missing argument or a failed default, or the code of updateConnDN.
int processConnectionDN(slapi_pblock* pb, Connection* conn, Operation* op) {
  if (!pb) {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: pblock is null.\n");
    return 80;
  }
  if (!conn) {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: conn is null.\n");
    return 80;
  }
  if (!op) {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: op is null.\n");
    return 80;
  }
  if (op->o_internal == 1) {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: internal call, skipping.\n");
    return 0;
  }
  char* newDn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONN_DN, &newDn) != 0) {
    // An absent slot reads as empty; only a block that cannot be read fails.
    newDn = nullptr;
  }
  if (!newDn) {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: newDN is set to NULL.\n");
    newDn = strdup("CN=ANYBODY");
    // Once set, the string is left to the block; it is freed here only if the set fails.
    if (!newDn || slapi_pblock_set(pb, SLAPI_CONN_DN, newDn) != 0) {
      free(newDn);
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: failed to set DN to cn=anybody.\n");
      return 80;
    }
  } else {
    // The front end changes the connection's identity under this mutex
    // (a bind on another thread of a pipelining client).
    pthread_mutex_lock(&conn->c_user_mutex);
    // The outcome is kept as a number (0 no DN, 1 same, 2 different) so that the mutex can be
    // released first: updateConnDN locks it again.
    const int had = !conn->c_dn ? 0 : strcmp(conn->c_dn, newDn) == 0 ? 1 : 2;
    pthread_mutex_unlock(&conn->c_user_mutex);
    if (had == 0) {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: c_dn is NULL must set the DN.\n");
    } else if (had == 1) {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: DNs match, no change needed.\n");
      return 0;
    } else {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "processConnectionDN: DNs do not match, must set the DN.\n");
    }
  }
  return updateConnDN(newDn, conn, op);
}

// Gives the connection and the operation separate copies of the DN, since each frees its own. Both
// are made before anything changes, so a 90 leaves the old identity whole.
int updateConnDN(const char* newDn, Connection* conn, Operation* op) {
  // The connection keeps its own copy: the block's string stays the block's.
  char* connDn = slapi_ch_strdup(newDn ? newDn : "");
  char* opDn = strdup(newDn ? newDn : "");
  if (!connDn || !opDn) {
    free(connDn);
    free(opDn);
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "updateConnDN failed to strdup the new DN.\n");
    return 90;
  }
  pthread_mutex_lock(&conn->c_user_mutex);
  // The first non-empty DN is kept as the original by handing over its pointer; later ones are
  // freed. Going from A to B to C leaves A as original and frees B.
  if (!conn->c_original_dn || !*conn->c_original_dn) {
    free(conn->c_original_dn);
    conn->c_original_dn = conn->c_dn;
  } else {
    free(conn->c_dn);
  }
  conn->c_dn = connDn;
  // What was held for the previous identity is reset under the same lock as the DN, so a thread
  // holding the mutex sees no mixture of the two.
  free(conn->c_local_user);
  conn->c_local_user = nullptr;
  conn->c_user_type = CONN_USER_NEW;
  conn->c_gsl_size = -1;
  conn->c_gsl_time = -1;
  conn->c_gsl_set = 0;
  free(conn->c_dn_alt);
  conn->c_dn_alt = nullptr;
  pthread_mutex_unlock(&conn->c_user_mutex);
  conn->forgetGroups();  // takes the group list's own lock

  // Same handover as for the connection: the first non-empty DN of the operation survives as its
  // original.
  if (!op->o_original_dn || !*op->o_original_dn) {
    free(op->o_original_dn);
    op->o_original_dn = op->o_dn;
  } else {
    free(op->o_dn);
  }
  op->o_dn = opDn;
  free(op->o_local_user);
  op->o_local_user = nullptr;
  op->o_user_type = CONN_USER_NEW;
  return 0;
}

}  // namespace ProxyBackend
