/* The C interface headers of the host compile as C. */
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/slap_audit.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_sockets.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/plugapi.h"
#include "client/include/ldap_records.h"
#include "platform/host/include/filter_parse.h"

/* Functions whose addresses the probe programme keeps, so that linking it
 * against the shared library fails when one of them is not exported. */
typedef void (*srvutil_probe_fn)(void);
/* Each entry is a library function's address cast to one common pointer type. The cast drops the
   signature, so the table only makes the linker resolve the names, and an entry must be cast back
   before it is called. The C++ build includes this same file with the table and the probe renamed
   by macros, so the two copies do not clash when linked together. */
srvutil_probe_fn srvutil_c_headers_refs[] = {
    (srvutil_probe_fn)string2control,        (srvutil_probe_fn)CFGMessage2Entry,
    (srvutil_probe_fn)compare_ldapDN_elem33, (srvutil_probe_fn)str2syntaxvalue,
    (srvutil_probe_fn)createBerFromMods,     (srvutil_probe_fn)is_root_admin_mods,
    (srvutil_probe_fn)free_objclass_list,    (srvutil_probe_fn)dn_normalize_esc,
    (srvutil_probe_fn)ldcf_api_attr_get_info, (srvutil_probe_fn)initSocketConfigValues,
    (srvutil_probe_fn)add_admin_group_member, (srvutil_probe_fn)slapi_str2filter,
};

int srvutil_c_headers_probe(void);
/* Declaring one object of each record type compiles only if its header gives the complete type.
   The fields set below are plain markers that the return expression reads back; the resulting
   number has no meaning of its own and depends on the platform's structure sizes. */
int srvutil_c_headers_probe(void) {
  _Backend be;
  entry e;
  filter f;
  ldap_escDN d;
  ldapDN_elem33 el;
  lutil_MD5_CTX md5;
  ldcf_attrtype at;
  ldcf_diff_info diff;
  SocketConfig sock;
  PagedResults paged;
  _portList port;
  audit_data envelope;
  audit_config_info config;
  audit_event event;
  audit_record record;
  audit_mod mod;
  audit_mod *modList[2];
  audit_bind_data bindData;
  audit_search_data searchData;
  audit_compare_data compareData;
  audit_add_data addData;
  audit_delete_data deleteData;
  audit_modify_data modifyData;
  audit_modifyDN_data modifyDnData;
  audit_extOP_EN_reg_data regData;
  audit_extOP_EN_unreg_data unregData;
  audit_extOP_data extData;
  /* These pointers are initialised without casts, so a declaration whose parameters or result
     differ from the type written here is reported by the compiler. The casts in the table above
     would hide such a difference. */
  int (*rootMods)(LDAPMod *, Operation *, _Backend *) = is_root_admin_mods;
  void (*freeClasses)(void) = free_objclass_list;
  LDAPControl *(*ctrl)(const char *) = string2control;
  entry *(*cfgEntry)(CFG *, CFGMessage *) = CFGMessage2Entry;
  /* Only a pointer is needed here, so the header may leave this type incomplete. */
  ChangeList *changes = 0;
  int (*cmp)(const ldapDN_elem33 *, const ldapDN_elem33 *) = compare_ldapDN_elem33;
  void *(*conv)(const char *, int, int *) = str2syntaxvalue;
  int (*enc)(LDAPMod **, BerElement **) = createBerFromMods;
  be.be_next = 0;
  e.e_attrs = 0;
  f.f_choice = LDAP_FILTER_AND;
  el.next = 0;
  d.elems = &el;
  md5.used = 0;
  /* The return expression reads at_index[4], so the element set here is the one read only while
     LDCF_INDEX_REVERSE equals 4. */
  at.at_index[LDCF_INDEX_REVERSE] = 1;
  diff.changed = 0;
  paged.pr_next = 0;
  sock.securityMode = SOCKET_SECURITY_SSLTLS;
  /* Unlike the locals around it, slapi_global is declared by a header, so running the probe would
     change state outside this function. */
  slapi_global.adminDn = 0;
  port.sd = -2;
  config.fileName = 0;
  config.deleteOp = 1;
  envelope.type = AUDIT_DATA_CONFIG;
  envelope.data = &config;
  event.kind = AUDIT_EVENT_ALWAYS_MAX;
  mod.modOp = AUDIT_MOD_REPLACE;
  /* The list ends with a null pointer, so one modification takes two slots. The return reaches it
     again through record.opData, mods[0] and modOp. */
  modList[0] = &mod;
  modList[1] = 0;
  modifyData.mods = modList;
  bindData.authChoice = AUDIT_AUTH_SIMPLE;
  searchData.scope = AUDIT_SCOPE_SUBTREE;
  compareData.entry = 0;
  addData.entry = 0;
  deleteData.entry = 0;
  modifyDnData.deleteOldRdn = 0;
  regData.eventId = AUDIT_EN_LDAP_CHANGE;
  unregData.id = 0;
  extData.oid = 0;
  record.operation = AUDIT_OP_MODIFY;
  record.opData = &modifyData;
  record.controls = 0;
  /* The sizes are cast to int so that the whole sum stays signed, as port.sd adds -2. */
  return (int)sizeof be + (int)sizeof e + f.f_choice + (d.elems->next == 0) + (int)md5.used +
         (changes == 0) + (cmp != 0) + (conv != 0) + (enc != 0) + at.at_index[4] + diff.changed +
         sock.securityMode + (paged.pr_next == 0) + (ctrl != 0) + (cfgEntry != 0) + port.sd +
         ((audit_config_info *)envelope.data)->deleteOp + (int)event.kind +
         ((audit_modify_data *)record.opData)->mods[0]->modOp + bindData.authChoice +
         searchData.scope + (compareData.entry == 0) + (addData.entry == 0) +
         (deleteData.entry == 0) + modifyDnData.deleteOldRdn + regData.eventId +
         (unregData.id == 0) + (extData.oid == 0) + (record.controls == 0) + (rootMods != 0) +
         (freeClasses != 0);
}
