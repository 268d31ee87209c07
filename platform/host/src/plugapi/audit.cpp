// Audit records: the host builds the envelope, configuration, events and
// one operation record per operation and phase, and hands them to every
// audit function (slot 1101) of the audit chain through slot 1100.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <mutex>
#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/plugapi/plugapi_internal.h"
#include "platform/host/include/host_operation.h"

namespace {

// Follows a request from its parameter block to a heap record that the audit functions receive.
// audit_record_from_pblock builds the record and audit_set_pending parks it on the operation,
// which then owns it. While it is parked, other calls can add extended-operation details or a
// unique ID. audit_send_record_backend finally detaches it, stamps the result, dispatches and
// frees it. Configuration and events skip the parking and are dispatched at once from the stack.
// The last configuration is kept under a mutex to answer the two switch queries.
const char kEventRegisterOid[] = "1.3.6.1.4.1.32473.1.12.1";
const char kEventUnregisterOid[] = "1.3.6.1.4.1.32473.1.12.3";

// Guards g_cfg only and is not held during dispatch, so an audit function may ask for the switches
// without deadlock.
std::mutex g_cfg_mutex;
audit_config_info g_cfg{};  // the last configuration sent (fileName not kept)

// Null comes back both for a null input and for a failed copy, so callers compare with the source
// to detect lack of memory.
char* dup_or_null(const char* s) { return s ? strdup(s) : nullptr; }

void now(time_t* sec, int* ms) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *ms = static_cast<int>(tv.tv_usec / 1000);
}

// The texts of a string array joined by blanks, or null for none.
char* join(char** list) {
  // For example {"cn", "sn"} gives "cn sn". The result is allocated with strdup because free_body
  // releases it with free.
  if (!list || !list[0]) return nullptr;
  std::string s;
  for (char** p = list; *p; ++p) {
    if (!s.empty()) s += ' ';
    s += *p;
  }
  return strdup(s.c_str());
}

// A tag outside the list gives 0, which leads to a record without a body.
int op_kind(int tag) {
  switch (tag) {
    case OP_TAG_BIND: return AUDIT_OP_BIND;
    case OP_TAG_UNBIND: return AUDIT_OP_UNBIND;
    case OP_TAG_SEARCH: return AUDIT_OP_SEARCH;
    case OP_TAG_ADD: return AUDIT_OP_ADD;
    case OP_TAG_MODIFY: return AUDIT_OP_MODIFY;
    case OP_TAG_DELETE: return AUDIT_OP_DELETE;
    case OP_TAG_MODRDN: return AUDIT_OP_MODIFYDN;
    case OP_TAG_EXTENDED: return AUDIT_OP_EXTENDED;
    case OP_TAG_COMPARE: return AUDIT_OP_COMPARE;
    default: return 0;
  }
}

// A code of a name table: the LDAP value plus one, 0 (unknown) outside.
int table_code(int ldapValue, int max) {
  // With a max of 3, the value 2 gives 3, while 3 and -1 both give 0. A preset of -1 therefore
  // reads as unknown and not as the valid LDAP value 0.
  return ldapValue >= 0 && ldapValue + 1 <= max ? ldapValue + 1 : 0;
}

// The size must belong to the same struct that fill_body and free_body cast to for this operation
// and extKind. Operations without a body, such as unbind, give 0.
size_t body_size(int operation, int extKind) {
  switch (operation) {
    case AUDIT_OP_BIND: return sizeof(audit_bind_data);
    case AUDIT_OP_SEARCH: return sizeof(audit_search_data);
    case AUDIT_OP_ADD: return sizeof(audit_add_data);
    case AUDIT_OP_MODIFY: return sizeof(audit_modify_data);
    case AUDIT_OP_DELETE: return sizeof(audit_delete_data);
    case AUDIT_OP_MODIFYDN: return sizeof(audit_modifyDN_data);
    case AUDIT_OP_COMPARE: return sizeof(audit_compare_data);
    case AUDIT_OP_EXTENDED:
      return extKind == AUDIT_EXTOP_EN_REGISTER     ? sizeof(audit_extOP_EN_reg_data)
             : extKind == AUDIT_EXTOP_EN_UNREGISTER ? sizeof(audit_extOP_EN_unreg_data)
                                                    : sizeof(audit_extOP_data);
    default: return 0;
  }
}

// Also handles half-filled bodies: they start zeroed, so fields not reached yet are null and free
// ignores them. The operation and extKind must be those the body was allocated for, as they select
// the struct.
void free_body(int operation, int extKind, void* body) {
  if (!body) return;
  switch (operation) {
    case AUDIT_OP_BIND: {
      auto* b = static_cast<audit_bind_data*>(body);
      for (char* t : {b->name, b->mechanism, b->userName, b->authzId, b->mappedName}) free(t);
      break;
    }
    case AUDIT_OP_SEARCH: {
      auto* b = static_cast<audit_search_data*>(body);
      for (char* t : {b->base, b->filter, b->attributes}) free(t);
      break;
    }
    case AUDIT_OP_ADD: {
      auto* b = static_cast<audit_add_data*>(body);
      free(b->entry);
      free(b->attributes);
      break;
    }
    case AUDIT_OP_MODIFY: {
      auto* b = static_cast<audit_modify_data*>(body);
      free(b->object);
      // The array is zeroed when allocated, so the loop ends at the first unused slot even if
      // filling stopped midway.
      for (audit_mod** m = b->mods; m && *m; ++m) {
        free((*m)->attribute);
        free(*m);
      }
      free(b->mods);
      break;
    }
    case AUDIT_OP_DELETE: free(static_cast<audit_delete_data*>(body)->entry); break;
    case AUDIT_OP_MODIFYDN: {
      auto* b = static_cast<audit_modifyDN_data*>(body);
      for (char* t : {b->entry, b->newRdn, b->newSuperior}) free(t);
      break;
    }
    case AUDIT_OP_COMPARE: {
      auto* b = static_cast<audit_compare_data*>(body);
      free(b->entry);
      free(b->attribute);
      break;
    }
    case AUDIT_OP_EXTENDED:
      if (extKind == AUDIT_EXTOP_EN_REGISTER) {
        auto* b = static_cast<audit_extOP_EN_reg_data*>(body);
        free(b->base);
        free(b->type);
      } else if (extKind == AUDIT_EXTOP_EN_UNREGISTER) {
        free(static_cast<audit_extOP_EN_unreg_data*>(body)->id);
      } else {
        auto* b = static_cast<audit_extOP_data*>(body);
        for (char* t : {b->oid, b->detail, b->attributes}) free(t);
      }
      break;
    default: break;
  }
  free(body);
}

// Hands one envelope to every audit function of the chain.
void dispatch(int type, void* data) {
  void** funcs = nullptr;
  if (getAllPluginFuncs(audit_backend, SLAPI_PLUGIN_AUDIT_FN, &funcs) != 0) return;
  // The envelope lives on this stack frame and is valid only during the calls; an audit function
  // must copy what it wants to keep.
  audit_data envelope{type, data};
  slapi_pblock* pb = slapi_pblock_new();
  // The functions run in chain order and their return values are ignored, so one failure doesn't
  // keep the record from the rest.
  if (pb && slapi_pblock_set(pb, SLAPI_AUDIT_DATA, &envelope) == 0)
    for (void** f = funcs; *f; ++f) reinterpret_cast<SlapiPbFunc>(*f)(pb);
  slapi_pblock_destroy(pb);
  free(funcs);
}

audit_record* pending_of(Operation* op) {
  return op ? static_cast<audit_record*>(op->o_audit_pending) : nullptr;
}

// Gives the body only for a plain extended operation. The event register and unregister kinds use
// other structs, so the cast would be wrong for them.
audit_extOP_data* pending_extop(slapi_pblock* pb) {
  Operation* op = nullptr;
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  audit_record* r = pending_of(op);
  if (!r || r->operation != AUDIT_OP_EXTENDED || r->extOpKind != AUDIT_EXTOP_OTHER) return nullptr;
  return static_cast<audit_extOP_data*>(r->opData);
}

// The body of the request in pb for the record's kind. false on no memory.
bool fill_body(audit_record* r, slapi_pblock* pb) {
  // Texts read from the block are not freed here; the record gets its own copies. On false the
  // caller releases the partly filled record with audit_free_record.
  char* dn = nullptr;
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn);
  switch (r->operation) {
    case AUDIT_OP_BIND: {
      auto* b = static_cast<audit_bind_data*>(r->opData);
      int method = 0;
      char *mech = nullptr, *user = nullptr, *authzid = nullptr, *mapped = nullptr;
      slapi_pblock_get(pb, SLAPI_BIND_METHOD, &method);
      slapi_pblock_get(pb, SLAPI_BIND_SASLMECHANISM, &mech);
      slapi_pblock_get(pb, SLAPI_SASL_USER, &user);
      slapi_pblock_get(pb, SLAPI_SASL_AUTHZID, &authzid);
      slapi_pblock_get(pb, SLAPI_SASL_AUTHN_DN, &mapped);
      b->name = strdup(dn ? dn : "");
      // 0x80 is the simple choice and 0xa3 the SASL one; any other method, including the preset 0,
      // is recorded as 0.
      b->authChoice = method == 0x80 ? AUDIT_AUTH_SIMPLE : method == 0xa3 ? AUDIT_AUTH_SASL : 0;
      b->mechanism = dup_or_null(mech);
      b->userName = dup_or_null(user);
      b->authzId = dup_or_null(authzid);
      b->mappedName = dup_or_null(mapped);
      // A null copy counts as a failure only if there was a text to copy.
      return b->name && (!mech || b->mechanism) && (!user || b->userName) &&
             (!authzid || b->authzId) && (!mapped || b->mappedName);
    }
    case AUDIT_OP_SEARCH: {
      auto* b = static_cast<audit_search_data*>(r->opData);
      // The -1 presets survive if the block supplies no value, and table_code turns them into 0.
      int scope = -1, deref = -1, attrsonly = 0;
      char* text = nullptr;
      char** attrs = nullptr;
      slapi_pblock_get(pb, SLAPI_SEARCH_SCOPE, &scope);
      slapi_pblock_get(pb, SLAPI_SEARCH_DEREF, &deref);
      slapi_pblock_get(pb, SLAPI_SEARCH_ATTRSONLY, &attrsonly);
      slapi_pblock_get(pb, SLAPI_SEARCH_STRFILTER, &text);
      slapi_pblock_get(pb, SLAPI_SEARCH_ATTRS, &attrs);
      b->base = strdup(dn ? dn : "");
      b->scope = table_code(scope, AUDIT_SCOPE_SUBTREE);
      b->derefAliases = table_code(deref, AUDIT_DEREF_ALWAYS);
      b->typesOnly = attrsonly ? 1 : 0;
      b->filter = strdup(text ? text : "");
      b->attributes = join(attrs);
      // Null attributes are valid when the request named none; with a non-empty list they mean the
      // join failed.
      return b->base && b->filter && (!attrs || !attrs[0] || b->attributes);
    }
    case AUDIT_OP_ADD: {
      auto* b = static_cast<audit_add_data*>(r->opData);
      entry* e = nullptr;
      slapi_pblock_get(pb, SLAPI_ADD_ENTRY, &e);
      std::string types;
      for (attr* a = e ? e->e_attrs : nullptr; a; a = a->a_next) {
        if (!types.empty()) types += ' ';
        types += a->a_type;
      }
      // The entry's own DN comes first, then the target DN, then an empty text.
      b->entry = strdup(e && e->e_dn ? e->e_dn : (dn ? dn : ""));
      b->attributes = strdup(types.c_str());
      return b->entry && b->attributes;
    }
    case AUDIT_OP_DELETE: {
      auto* b = static_cast<audit_delete_data*>(r->opData);
      return (b->entry = strdup(dn ? dn : "")) != nullptr;
    }
    case AUDIT_OP_MODIFY: {
      auto* b = static_cast<audit_modify_data*>(r->opData);
      LDAPMod* mods = nullptr;
      slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &mods);
      // The chain is counted first so that the array can hold one slot per modification plus the
      // closing null.
      size_t n = 0;
      for (LDAPMod* m = mods; m; m = m->mod_next) ++n;
      b->object = strdup(dn ? dn : "");
      b->mods = static_cast<audit_mod**>(calloc(n + 1, sizeof(audit_mod*)));
      if (!b->object || !b->mods) return false;
      size_t i = 0;
      for (LDAPMod* m = mods; m; m = m->mod_next, ++i) {
        auto* am = static_cast<audit_mod*>(calloc(1, sizeof(audit_mod)));
        if (!am) return false;
        // Stored before its attribute is copied, so that a failure on the next lines still leaves
        // it reachable for free_body.
        b->mods[i] = am;
        // The binary-values flag is removed before the lookup: a replace sent as 0x82 becomes 2,
        // and table_code then adds one.
        am->modOp = table_code(m->mod_op & ~LDAP_MOD_BVALUES, AUDIT_MOD_REPLACE);
        if (!(am->attribute = strdup(m->mod_type ? m->mod_type : ""))) return false;
      }
      return true;
    }
    case AUDIT_OP_MODIFYDN: {
      auto* b = static_cast<audit_modifyDN_data*>(r->opData);
      char *sent = nullptr, *rdn = nullptr, *sup = nullptr;
      // 2 stands for a value the block did not supply. Below, 0 and 2 are kept and anything else
      // becomes 1.
      int delold = 2;
      slapi_pblock_get(pb, SLAPI_MODRDN_TARGET, &sent);
      slapi_pblock_get(pb, SLAPI_MODRDN_NEWRDN, &rdn);
      slapi_pblock_get(pb, SLAPI_MODRDN_NEWSUPERIOR, &sup);
      slapi_pblock_get(pb, SLAPI_MODRDN_DELOLDRDN, &delold);
      b->entry = strdup(sent ? sent : (dn ? dn : ""));
      b->newRdn = strdup(rdn ? rdn : "");
      b->deleteOldRdn = delold == 0 ? 0 : delold == 2 ? 2 : 1;
      b->newSuperior = dup_or_null(sup);
      return b->entry && b->newRdn && (!sup || b->newSuperior);
    }
    case AUDIT_OP_COMPARE: {
      auto* b = static_cast<audit_compare_data*>(r->opData);
      char* type = nullptr;
      slapi_pblock_get(pb, SLAPI_COMPARE_TYPE, &type);
      b->entry = strdup(dn ? dn : "");
      b->attribute = strdup(type ? type : "");
      return b->entry && b->attribute;
    }
    case AUDIT_OP_EXTENDED: {
      char* oid = nullptr;
      slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid);
      if (r->extOpKind == AUDIT_EXTOP_EN_REGISTER) {
        // The event plug-in decodes its request; the host names the kind.
        auto* b = static_cast<audit_extOP_EN_reg_data*>(r->opData);
        b->eventId = AUDIT_EN_LDAP_CHANGE;
        b->base = strdup("");
        b->type = strdup("");
        return b->base && b->type;
      }
      if (r->extOpKind == AUDIT_EXTOP_EN_UNREGISTER)
        return (static_cast<audit_extOP_EN_unreg_data*>(r->opData)->id = strdup("")) != nullptr;
      auto* b = static_cast<audit_extOP_data*>(r->opData);
      return (b->oid = strdup(oid ? oid : "")) != nullptr;
    }
    default: return true;
  }
}

// A new record filled from conn and op, with a zeroed body of size bytes.
audit_record* new_record(Connection* conn, Operation* op, int operation, int extKind, int size) {
  // Bad arguments are refused before anything is allocated; audit_init_header repeats these tests
  // to tell them from lack of memory.
  if (!conn || !op || size < 0) return nullptr;
  auto* r = static_cast<audit_record*>(calloc(1, sizeof(audit_record)));
  if (!r) return nullptr;
  now(&r->time, &r->timeMs);
  // Taken from the operation's start, while time is the moment of building and is stamped again
  // when the record is sent.
  r->receivedTime = op->o_time;
  r->receivedMs = op->o_time_ms;
  r->protocolVersion = conn->c_version == 2 ? AUDIT_PROTOCOL_V2 : AUDIT_PROTOCOL_V3;
  r->tls = conn->c_tls_active ? 1 : 0;
  // The two flags exclude each other: with c_ssl set and TLS active, only tls is 1.
  r->ssl = conn->c_ssl && !conn->c_tls_active ? 1 : 0;
  const char* bound = conn->c_dn;
  r->bindState = !bound || !*bound ? AUDIT_BIND_ANONYMOUS : 3;  // 3: bound, no marker
  r->connectionId = conn->c_connid;
  r->clientIp = dup_or_null(conn->c_client_ip);
  r->clientPort = conn->c_client_port;
  // Set before the body is allocated, since audit_free_record picks the body's layout from these
  // two fields.
  r->operation = operation;
  r->extOpKind = operation == AUDIT_OP_EXTENDED ? extKind : 0;
  r->bindDn = strdup(bound ? bound : "");
  r->transactionId = conn->c_in_txn ? dup_or_null(conn->c_txn_id) : nullptr;
  // Borrowed, not copied: audit_free_record leaves the list alone, and it must outlive the
  // record's use.
  r->controls = op->o_ctrls;
  r->requesterIsAdmin = (conn->c_user_type & CONN_USER_ADMIN) ? 1 : 0;
  r->phase = 0;
  // An operation still at its initial -1 is identified by its message ID instead.
  r->operationNumber = op->o_opid >= 0 ? op->o_opid : op->o_msgid;
  r->opData = size > 0 ? calloc(1, static_cast<size_t>(size)) : nullptr;
  // Optional parts fail the check only where their source existed, such as a transaction ID inside
  // a transaction.
  bool ok = (!conn->c_client_ip || r->clientIp) && r->bindDn &&
            (!conn->c_in_txn || !conn->c_txn_id || r->transactionId) && (size == 0 || r->opData);
  if (!ok) {
    audit_free_record(r);
    return nullptr;
  }
  return r;
}

}  // namespace

extern "C" {

// Remembers the settings for the switch queries, then passes them on. The result is 0 even if no
// audit function is registered.
int slapi_audit_send_config(const audit_config_info* cfg) {
  if (!cfg) return 89;
  {
    std::lock_guard<std::mutex> lock(g_cfg_mutex);
    g_cfg = *cfg;
    // The name belongs to the caller and may be gone later, so the stored copy must not point to
    // it.
    g_cfg.fileName = nullptr;
  }
  // The audit functions get a struct of their own, still with the file name, so writing to its
  // fields doesn't change the caller's.
  audit_config_info copy = *cfg;
  dispatch(AUDIT_DATA_CONFIG, &copy);
  return 0;
}

int slapi_audit_send_event(unsigned int kind, const char* text) {
  audit_event ev{};
  now(&ev.time, &ev.timeMs);
  ev.kind = kind;
  ev.text = const_cast<char*>(text ? text : "");
  dispatch(AUDIT_DATA_EVENT, &ev);
  return 0;
}

// Both settings must be exactly 1; any other value, even non-zero, counts as off.
int slapi_is_audit_extop_on(void) {
  std::lock_guard<std::mutex> lock(g_cfg_mutex);
  return g_cfg.audit == 1 && g_cfg.extOp == 1;
}

int slapi_is_audit_attrs_on(void) {
  std::lock_guard<std::mutex> lock(g_cfg_mutex);
  return g_cfg.audit == 1 && g_cfg.attributesOnGroupEvalOp == 1;
}

// On success the record takes over text and frees it later, so it must come from malloc or strdup.
// On 89 it stays with the caller. A second call replaces the earlier detail.
int slapi_audit_extop(slapi_pblock* pb, char* text) {
  audit_extOP_data* b = pending_extop(pb);
  if (!b || !text) return 89;
  free(b->detail);
  b->detail = text;
  return 0;
}

// Ownership of text passes as in slapi_audit_extop: taken on 0, left with the caller on 89.
int slapi_audit_groups_attrs(slapi_pblock* pb, char* text) {
  audit_extOP_data* b = pending_extop(pb);
  if (!b || !text) return 89;
  free(b->attributes);
  b->attributes = text;
  return 0;
}

// Every function is called even after a failure, and the last non-zero code is returned: 0, 5, 0
// gives 5. No registered function counts as success.
int slapi_audit_clear(void) {
  void** funcs = nullptr;
  if (getAllPluginFuncs(audit_backend, SLAPI_PLUGIN_AUDIT_CLEAR_FN, &funcs) != 0) return 0;
  int last = 0;
  for (void** f = funcs; *f; ++f) {
    int rc = reinterpret_cast<int (*)(void)>(*f)();
    if (rc != 0) last = rc;
  }
  free(funcs);
  return last;
}

// Attaches a new record with a zeroed body to the operation and lends both pointers to the caller,
// who fills the body but must not free it. The size must fit the struct free_body uses for this
// operation and extKind, and the body's texts must be heap-allocated.
int audit_init_header(Connection* conn, Operation* op, audit_record** header, void** body,
                      int operation, int extKind, int size) {
  if (!header) return 89;
  *header = nullptr;
  if (body) *body = nullptr;
  audit_record* r = new_record(conn, op, operation, extKind, size);
  // 89 reports bad arguments and 90 lack of memory; new_record gives null for both.
  if (!r) return conn && op && size >= 0 ? 90 : 89;
  audit_set_pending(op, r);
  *header = r;
  if (body) *body = r->opData;
  return 0;
}

// Frees everything the record owns, but not its controls, which are borrowed. A record still
// pending on an operation must be detached first, or the operation keeps a dangling pointer.
void audit_free_record(audit_record* r) {
  if (!r) return;
  free(r->clientIp);
  free(r->bindDn);
  free(r->transactionId);
  free(r->uniqueId);
  free_body(r->operation, r->extOpKind, r->opData);
  free(r);
}

// The record returned is not attached yet: the caller either hands it to audit_set_pending or
// frees it. Null covers a missing connection or operation as well as lack of memory.
audit_record* audit_record_from_pblock(slapi_pblock* pb, int phase) {
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || !conn ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op)
    return nullptr;
  int operation = op_kind(op->o_tag);
  int extKind = 0;
  if (operation == AUDIT_OP_EXTENDED) {
    char* oid = nullptr;
    slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid);
    // The kind must be settled before new_record, as it determines the size and layout of the
    // body. A missing OID counts as a plain extended operation.
    extKind = oid && strcmp(oid, kEventRegisterOid) == 0     ? AUDIT_EXTOP_EN_REGISTER
              : oid && strcmp(oid, kEventUnregisterOid) == 0 ? AUDIT_EXTOP_EN_UNREGISTER
                                                             : AUDIT_EXTOP_OTHER;
  }
  audit_record* r =
      new_record(conn, op, operation, extKind, static_cast<int>(body_size(operation, extKind)));
  if (!r) return nullptr;
  // When the operation has no control list of its own, the one in the block is borrowed instead.
  if (!op->o_ctrls) {
    LDAPControl** ctrls = nullptr;
    slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls);
    r->controls = ctrls;
  }
  r->phase = phase;
  if (!fill_body(r, pb)) {
    audit_free_record(r);
    return nullptr;
  }
  return r;
}

// The record is only shown to the audit functions; the caller still owns it afterwards.
int audit_dispatch_record(audit_record* record) {
  if (!record) return 89;
  dispatch(AUDIT_DATA_RECORD, record);
  return 0;
}

// The operation takes ownership and an older record is freed, unless it is the same one. Passing
// null drops the pending record.
int audit_set_pending(Operation* op, audit_record* record) {
  if (!op) return 89;
  audit_record* old = pending_of(op);
  if (old != record) audit_free_record(old);
  op->o_audit_pending = record;
  return 0;
}

// Completes, sends and frees the pending record; 80 means none was pending, so a second call for
// the same operation sends nothing.
int audit_send_record_backend(Connection*, Operation* op, int rc) {
  audit_record* r = pending_of(op);
  if (!r) return 80;
  // Detached before dispatch, so that code reaching the operation meanwhile can't find or free the
  // record in use.
  op->o_audit_pending = nullptr;
  // The record borrowed the request's control list; a back end may have
  // grown it since (moving it), so the operation's current list is named.
  if (r->controls && op->o_ctrls) r->controls = op->o_ctrls;
  now(&r->time, &r->timeMs);
  r->resultCode = rc;
  if (r->phase == AUDIT_PHASE_PRE) r->phase = AUDIT_PHASE_POST;
  dispatch(AUDIT_DATA_RECORD, r);
  audit_free_record(r);
  return 0;
}

int audit_send_record(slapi_pblock*, Connection* conn, Operation* op, int rc) {
  return audit_send_record_backend(conn, op, rc);
}

int audit_set_uniqueID(Operation* op, Connection*, const char* id) {
  audit_record* r = pending_of(op);
  if (!r || !id) return 89;
  // Copied before the old ID is freed, so that lack of memory leaves the record unchanged.
  char* copy = strdup(id);
  if (!copy) return 90;
  free(r->uniqueId);
  r->uniqueId = copy;
  return 0;
}

}  // extern "C"
