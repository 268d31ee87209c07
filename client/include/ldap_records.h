/*
 * ldap_records.h - the request records LDAP controls and modifications.
 *
 * LDAPControl and LDAPMod (alias ldapmod) are the client library's records;
 * the directory host, its plug-ins and tools pass them in parameter blocks
 * and operation records. Plain C records, shared as they are.
 */
#ifndef WEV_CLIENT_LDAP_RECORDS_H
#define WEV_CLIENT_LDAP_RECORDS_H

#include "client/include/ber.h"

WEV_EXTERN_C_BEGIN

typedef struct ldapcontrol {
  char *ldctl_oid;
  struct berval ldctl_value;
  int ldctl_iscritical; /* a 32-bit word */
} LDAPControl;

/* Modification operations; LDAP_MOD_BVALUES marks berval values. */
#define LDAP_MOD_ADD 0x00
#define LDAP_MOD_DELETE 0x01
#define LDAP_MOD_REPLACE 0x02
#define LDAP_MOD_BVALUES 0x80

typedef struct ldapmod {
  int mod_op;
  char *mod_type;
  union {
    char **modv_strvals;
    struct berval **modv_bvals;
  } mod_vals;
  struct ldapmod *mod_next;
} LDAPMod;
#define mod_values mod_vals.modv_strvals
#define mod_bvalues mod_vals.modv_bvals

WEV_EXTERN_C_END

#endif /* WEV_CLIENT_LDAP_RECORDS_H */
