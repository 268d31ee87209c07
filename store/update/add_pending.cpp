// Calls the updates make into parts of the store not carried yet. Each is
// weak: the file with the real code defines the same name and replaces it.
#include "platform/host/include/slap_records.h"

#define RDBM_PENDING __attribute__((weak))

// No password-policy state is kept, so a replacement list gains nothing.
RDBM_PENDING int pwdAddModsForConflictResolution(LDAPMod**) { return 0; }

#include "platform/host/include/slap_backend.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/host_operation.h"
#include "store/update/include/group_access.h"

// The requester is the bound DN; its second identity is the alias.
RDBM_PENDING int set_access_req_info_vals(accessrequestinfo* ari, Operation* op) {
  if (!ari || !op) return 1;
  ari->subjectdn = op->o_dn ? op->o_dn : const_cast<char*>("");
  ari->subjectalias = op->o_dn_alt;
  return 0;
}

// Until the ACLs themselves are evaluated, only what the administrator
// table grants is allowed; everything else is refused.
RDBM_PENDING int ProcessAcls(accessrequestinfo* ari, int optype, attrstruct* attrs, attrstruct* restricted, entry*,
                             _Backend*) {
  int perm = 0;
  switch (optype) {
    case 1: perm = ACL_PERM_A; break;
    case 2: perm = ACL_PERM_D; break;
    case 4:
    case 5: perm = ACL_PERM_W; break;
    case 6: perm = ACL_PERM_R | ACL_PERM_S; break;
    case 7: perm = ACL_PERM_S; break;
    case 8: perm = ACL_PERM_C; break;
    case 13: return 0;
    default: return 1;
  }
  int classes = 0;
  if (optype == 1 || optype == 2) classes = ACL_CLASS_OBJECT;
  for (attrstruct* l : {attrs, restricted})
    for (attrstruct* a = l; a; a = a->next) classes |= static_cast<int>(a->attrclass);
  if (!classes) return 0;
  int granted = 0;
  const int rc = CheckGATId(perm, classes, &granted, ari) == 0 ? 0 : 50;
  for (attrstruct* l : {attrs, restricted})
    for (attrstruct* a = l; a; a = a->next) a->denied = rc == 0 ? 0 : 1;
  return optype >= 6 && optype <= 8 ? 0 : rc;
}
