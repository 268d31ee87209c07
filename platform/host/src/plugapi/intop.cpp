// Internal operations and the host's call into a back end.
//
// An internal operation gets its own Connection (collecting senders) and
// Operation (o_opid -1, the operation's tag, o_internal 1 unless it runs as
// a named identity); the host routes it by the deepest suffix, calls the
// back end with svrthread_key set and hands back a result block with the
// code (15), the entry copies (16) and their count (195).
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <new>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/plugapi/intop_collector.h"
#include "platform/host/src/plugapi/plugapi_internal.h"
#include "platform/host/include/host_operation.h"
#include "platform/host/include/slap_objects.h"

namespace {

std::atomic<SlapiTxnHook> g_txn_hook{nullptr};

const char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";

SlapiPbFunc backend_fn(_Backend* be, int slot) {
  switch (slot) {
    case SLAPI_PLUGIN_DB_BIND_FN: return be->be_bind;
    case SLAPI_PLUGIN_DB_UNBIND_FN: return be->be_unbind;
    case SLAPI_PLUGIN_DB_SEARCH_FN: return be->be_search;
    case SLAPI_PLUGIN_DB_COMPARE_FN: return be->be_compare;
    case SLAPI_PLUGIN_DB_MODIFY_FN: return be->be_modify;
    case SLAPI_PLUGIN_DB_MODRDN_FN: return be->be_modrdn;
    case SLAPI_PLUGIN_DB_ADD_FN: return be->be_add;
    case SLAPI_PLUGIN_DB_DELETE_FN: return be->be_delete;
    case SLAPI_PLUGIN_DB_ABANDON_FN: return be->be_abandon;
    default: return nullptr;
  }
}

int post_slot(int slot) {
  switch (slot) {
    case SLAPI_PLUGIN_DB_UNBIND_FN: return SLAPI_PLUGIN_POST_UNBIND_FN;
    case SLAPI_PLUGIN_DB_MODIFY_FN: return SLAPI_PLUGIN_POST_MODIFY_FN;
    case SLAPI_PLUGIN_DB_MODRDN_FN: return SLAPI_PLUGIN_POST_MODRDN_FN;
    case SLAPI_PLUGIN_DB_ADD_FN: return SLAPI_PLUGIN_POST_ADD_FN;
    case SLAPI_PLUGIN_DB_DELETE_FN: return SLAPI_PLUGIN_POST_DELETE_FN;
    default: return 0;
  }
}

bool is_update(int slot) {
  return slot == SLAPI_PLUGIN_DB_MODIFY_FN || slot == SLAPI_PLUGIN_DB_MODRDN_FN ||
         slot == SLAPI_PLUGIN_DB_ADD_FN || slot == SLAPI_PLUGIN_DB_DELETE_FN;
}

// Sends rc as the operation's result through the connection's sender.
void send_result(Connection* conn, Operation* op, int rc, const char* text) {
  if (conn && conn != SLAPI_INTERNAL_CONN_MARK && op && conn->c_send_ldap_result)
    conn->c_send_ldap_result(conn, op, rc, nullptr, text, nullptr);
}

bool has_control(LDAPControl** ctrls, const char* oid) {
  for (LDAPControl** c = ctrls; c && *c; ++c)
    if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, oid) == 0) return true;
  return false;
}

struct Identity {
  const char* dn;      // null: the host itself
  const char* second;  // the second identity, or null
};

// The whole life of one internal operation. fill adds the operation's own
// slots (and may fail with a result code); cleanup frees what fill made.
// fixed: the back end to call instead of the one routing finds.
slapi_pblock* run_internal(int tag, int slot, const char* dn, LDAPControl** ctrls, Identity who,
                           const std::function<int(slapi_pblock*)>& fill,
                           const std::function<void(slapi_pblock*)>& cleanup,
                           _Backend* fixed = nullptr) {
  slapi_pblock* res = slapi_pblock_new();
  slapi_pblock* req = slapi_pblock_new();
  auto* conn = new (std::nothrow) Connection;
  auto* op = new (std::nothrow) Operation;
  if (!res || !req || !conn || !op) {
    slapi_pblock_destroy(res);
    slapi_pblock_destroy(req);
    delete conn;
    delete op;
    return nullptr;
  }
  Ldap::RefPtr<Connection> connRef(conn);
  Ldap::RefPtr<Operation> opRef(op);
  plugapi::Collector col;
  conn->c_sender_data = &col;
  slapi_set_internal_senders(conn);
  op->o_opid = -1;
  op->o_tag = tag;
  op->o_connid = conn->c_connid;
  op->o_connref.reset(conn);
  op->o_pb = req;
  op->o_internal = who.dn ? 0 : 1;
  if (who.dn) {
    // The request runs with that identity's rights.
    op->o_dn = slapi_dn_normalize_v3(who.dn);
    op->o_original_dn = strdup(who.dn);
    op->o_dn_alt = who.second ? strdup(who.second) : nullptr;
    op->o_superuser = 0;
    op->o_user_type = 0x1;
    conn->c_dn = op->o_dn ? strdup(op->o_dn) : nullptr;
    conn->c_user_type = 0x1;
  }

  ldap_escDN* esc = dn_normalize_esc(dn ? dn : "");
  char* ndn = esc && esc->errcode == 0 ? strdup(esc->ndn) : nullptr;
  int rc = 0;
  int manageDsaIt = has_control(ctrls, kManageDsaItOid) ? 1 : 0;
  _Backend* be = nullptr;
  if (!esc) {
    rc = 90;
  } else if (!ndn) {
    rc = esc->errcode ? esc->errcode : 90;
  } else {
    rc = slapi_check_critical_controls(ctrls, slapi_op_mask_from_tag(tag), nullptr);
    if (rc == 0) {
      be = fixed ? fixed : select_backend_opt(ndn);
      if (!be) rc = 32;
    }
  }
  bool filled = false;
  if (rc == 0) {
    void* mark = SLAPI_INTERNAL_CONN_MARK;
    if (slapi_pblock_set(req, SLAPI_BACKEND, be) || slapi_pblock_set(req, SLAPI_CONNECTION, conn) ||
        slapi_pblock_set(req, SLAPI_CONN_SASL, mark) || slapi_pblock_set(req, SLAPI_OPERATION, op) ||
        slapi_pblock_set(req, SLAPI_TARGET_DN, ndn) || slapi_pblock_set(req, SLAPI_TARGET_ESCDN, esc) ||
        slapi_pblock_set(req, SLAPI_REQCONTROLS, ctrls) ||
        slapi_pblock_set(req, SLAPI_MANAGEDSAIT, &manageDsaIt))
      rc = 90;
    if (rc == 0) {
      rc = fill(req);
      filled = true;
    }
  }
  if (rc == 0) {
    int beRc = slapi_call_backend(be, slot, req);
    // A back end that sent nothing answered with what it returned.
    if (!op->o_result_sent) col.rc = beRc < 0 ? 80 : beRc;
  } else {
    col.rc = rc;
  }
  if (filled) cleanup(req);

  int count = static_cast<int>(col.entries.size());
  entry** entries = nullptr;
  if (count > 0) {
    entries = static_cast<entry**>(calloc(col.entries.size() + 1, sizeof(entry*)));
    if (entries) {
      for (int i = 0; i < count; ++i) entries[i] = col.entries[static_cast<size_t>(i)];
    } else {
      for (entry* e : col.entries) entry_free(e);
      count = 0;
      col.rc = 90;
    }
  }
  int code = col.rc == OP_RESULT_UNSET ? 80 : col.rc;
  slapi_pblock_set(res, SLAPI_PLUGIN_INTOP_RESULT, &code);
  slapi_pblock_set(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, entries);
  slapi_pblock_set(res, SLAPI_NENTRIES, &count);

  conn->c_sender_data = nullptr;
  op->o_pb = nullptr;
  op->o_connref.release();
  slapi_pblock_destroy(req);
  free(ndn);
  free_ldap_escDN(&esc);
  return res;
}

int no_fill(slapi_pblock*) { return 0; }
void no_cleanup(slapi_pblock*) {}

// A copy of a modification with berval values (the form back ends get).
LDAPMod* bv_mod_copy(const LDAPMod* m) {
  if (m->mod_op & LDAP_MOD_BVALUES) return duplicateBVMod(m);
  std::vector<struct berval> vals;
  std::vector<struct berval*> ptrs;
  for (char** v = m->mod_values; v && *v; ++v) {
    struct berval bv;
    bv.bv_len = static_cast<ber_len_t>(strlen(*v));
    bv.bv_val = *v;
    vals.push_back(bv);
  }
  for (auto& bv : vals) ptrs.push_back(&bv);
  ptrs.push_back(nullptr);
  LDAPMod tmp = *m;
  tmp.mod_op |= LDAP_MOD_BVALUES;
  tmp.mod_bvalues = m->mod_values ? ptrs.data() : nullptr;
  tmp.mod_next = nullptr;
  return duplicateBVMod(&tmp);
}

// A chain (linked by mod_next) of berval copies of mods, for slot 90;
// freed with free_ldmll. Null when mods is empty or on no memory (*made
// false then).
LDAPMod* mods_chain(LDAPMod** mods, bool* made) {
  LDAPMod* head = nullptr;
  LDAPMod** tail = &head;
  *made = true;
  for (LDAPMod** m = mods; m && *m; ++m) {
    LDAPMod* c = bv_mod_copy(*m);
    if (!c) {
      free_ldmll(head);
      *made = false;
      return nullptr;
    }
    *tail = c;
    tail = &c->mod_next;
  }
  return head;
}

}  // namespace

extern "C" {

void slapi_set_txn_hook(SlapiTxnHook hook) { g_txn_hook.store(hook); }

int slapi_call_plugins(_Backend* be, int slot, slapi_pblock* pb) {
  void** funcs = nullptr;
  if (getAllPluginFuncs(be, slot, &funcs) != 0) return 0;
  int last = 0;
  for (void** f = funcs; *f; ++f) {
    int rc = reinterpret_cast<SlapiPbFunc>(*f)(pb);
    if (rc != 0) last = rc;
  }
  free(funcs);
  return last;
}

int slapi_call_backend(_Backend* be, int slot, slapi_pblock* pb) {
  Connection* conn = nullptr;
  Operation* op = nullptr;
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  SlapiPbFunc fn = be ? backend_fn(be, slot) : nullptr;
  if (!fn) {
    send_result(conn, op, 53, "Function not implemented");
    return 53;
  }
  _Backend* prev = slapi_get_thread_backend();
  slapi_set_thread_backend(be);
  int rc = 0;
  bool run = true;
  SlapiTxnHook hook = g_txn_hook.load();
  bool inTxn = is_update(slot) && conn && op && conn->c_in_txn;
  if (inTxn) op->o_txn = 1;  // the store keeps such an update's connection with the transaction
  if (inTxn && hook) {
    int h = hook(be, conn, op, pb, slot);
    if (h == 1) {
      run = false;  // kept for the end of the transaction
    } else if (h != 0) {
      send_result(conn, op, h, nullptr);
      rc = h;
      run = false;
    }
  }
  if (run) {
    rc = fn(pb);
    // Post-operation functions follow only a change that was made. An
    // update of a client transaction runs when its end applies it, its
    // client answered long before: its return code tells.
    // An unbind is a connection's end whatever the back end answered.
    int post = post_slot(slot);
    bool made = slot == SLAPI_PLUGIN_DB_UNBIND_FN ||
                (inTxn ? rc == 0 : op && (op->o_result == 0 || (!op->o_result_sent && rc == 0)));
    if (post && made)
      slapi_call_plugins(be, post, pb);
    // The back end's list of the groups a delete or rename changed and its
    // copies of the new DN and of the renamed entry were for the
    // post-operation functions; an update of a client transaction
    // leaves them to the transaction, which frees them at its end.
    if ((slot == SLAPI_PLUGIN_DB_DELETE_FN || slot == SLAPI_PLUGIN_DB_MODRDN_FN) && op && !op->o_txn) {
      ChangeList* groups = nullptr;
      if (slapi_pblock_get(pb, SLAPI_CHANGED_GROUPS, &groups) == 0 && groups) {
        slapi_pblock_set(pb, SLAPI_CHANGED_GROUPS, nullptr);
        delete groups;
      }
    }
    if (slot == SLAPI_PLUGIN_DB_MODRDN_FN && op && !op->o_txn) {
      char* newDn = nullptr;
      if (slapi_pblock_get(pb, SLAPI_TXN_NEW_DN, &newDn) == 0 && newDn) {
        slapi_pblock_set(pb, SLAPI_TXN_NEW_DN, nullptr);
        free(newDn);
      }
      entry* renamed = nullptr;
      if (slapi_pblock_get(pb, SLAPI_TXN_MODRDN_ENTRY, &renamed) == 0 && renamed) {
        slapi_pblock_set(pb, SLAPI_TXN_MODRDN_ENTRY, nullptr);
        entry_free(renamed);
      }
    }
  }
  slapi_set_thread_backend(prev);
  return rc;
}

slapi_pblock* slapi_search_internal_bind_sizelimit(const char* dn, const char* secondDn,
                                                   const char* base, int scope,
                                                   const char* filterText, LDAPControl** ctrls,
                                                   char** attrs, int attrsonly, int sizelimit) {
  if (sizelimit == -1) sizelimit = g_InternalSearchLimit;
  if (sizelimit < 0) sizelimit = 0;
  const char* text = filterText && *filterText ? filterText : "(objectclass=*)";
  filter* f = nullptr;
  char* textCopy = nullptr;
  auto fill = [&](slapi_pblock* req) {
    if (scope < 0 || scope > 2) return 2;
    f = slapi_str2filter(text);
    if (!f) return 87;
    textCopy = strdup(text);
    int zero = 0;
    if (!textCopy || slapi_pblock_set(req, SLAPI_SEARCH_SCOPE, &scope) ||
        slapi_pblock_set(req, SLAPI_SEARCH_DEREF, &zero) ||
        slapi_pblock_set(req, SLAPI_SEARCH_SIZELIMIT, &sizelimit) ||
        slapi_pblock_set(req, SLAPI_SEARCH_TIMELIMIT, &zero) ||
        slapi_pblock_set(req, SLAPI_SEARCH_FILTER, f) ||
        slapi_pblock_set(req, SLAPI_SEARCH_STRFILTER, textCopy) ||
        slapi_pblock_set(req, SLAPI_SEARCH_ATTRS, attrs) ||
        slapi_pblock_set(req, SLAPI_SEARCH_ATTRSONLY, &attrsonly))
      return 90;
    return 0;
  };
  auto cleanup = [&](slapi_pblock*) {
    filter_free(f);
    free(textCopy);
  };
  slapi_pblock* res = run_internal(OP_TAG_SEARCH, SLAPI_PLUGIN_DB_SEARCH_FN, base, ctrls,
                                   Identity{dn, secondDn}, fill, cleanup);
  return res;
}

slapi_pblock* slapi_search_internal(const char* base, int scope, const char* filterText,
                                    LDAPControl** ctrls, char** attrs, int attrsonly) {
  return slapi_search_internal_bind_sizelimit(nullptr, nullptr, base, scope, filterText, ctrls,
                                              attrs, attrsonly, 0);
}

slapi_pblock* slapi_search_internal_bind(const char* dn, const char* secondDn, const char* base,
                                         int scope, const char* filterText, char** attrs,
                                         int attrsonly, LDAPControl** ctrls) {
  return slapi_search_internal_bind_sizelimit(dn, secondDn, base, scope, filterText, ctrls,
                                              attrs, attrsonly, 0);
}

}  // extern "C"

namespace plugapi {

slapi_pblock* add_internal_to(_Backend* be, const char* dn, LDAPMod** mods, LDAPControl** ctrls) {
  entry* e = nullptr;
  auto fill = [&](slapi_pblock* req) {
    e = slapi_entry_alloc();
    if (!e) return 90;
    slapi_entry_set_dn(e, dn);
    if (!e->e_dn) return 90;
    bool made = false;
    LDAPMod* chain = mods_chain(mods, &made);
    if (!made) return 90;
    int rc = 0;
    for (LDAPMod* m = chain; m && rc == 0; m = m->mod_next)
      if (!m->mod_type)
        rc = 2;
      else if (attr_merge(e, m->mod_type, m->mod_bvalues, 1, 0, nullptr) != 0)
        rc = 90;
    free_ldmll(chain);
    if (rc) return rc;
    return slapi_pblock_set(req, SLAPI_ADD_ENTRY, e) ? 90 : 0;
  };
  auto cleanup = [&](slapi_pblock* req) {
    // A back end that took the entry over leaves the slot null.
    entry* left = nullptr;
    if (slapi_pblock_get(req, SLAPI_ADD_ENTRY, &left) != 0 || left == e) entry_free(e);
  };
  return run_internal(OP_TAG_ADD, SLAPI_PLUGIN_DB_ADD_FN, dn, ctrls, Identity{nullptr, nullptr},
                      fill, cleanup, be);
}

}  // namespace plugapi

extern "C" {

slapi_pblock* slapi_add_internal(const char* dn, LDAPMod** mods, LDAPControl** ctrls, int) {
  return plugapi::add_internal_to(nullptr, dn, mods, ctrls);
}

slapi_pblock* slapi_modify_internal(const char* dn, LDAPMod** mods, LDAPControl** ctrls, int) {
  auto fill = [&](slapi_pblock* req) {
    if (!mods || !mods[0]) return 2;  // a modify needs at least one change
    bool made = false;
    LDAPMod* chain = mods_chain(mods, &made);
    if (!chain) return 90;
    if (slapi_pblock_set(req, SLAPI_MODIFY_MODS, chain)) {
      free_ldmll(chain);
      return 90;
    }
    return 0;
  };
  auto cleanup = [&](slapi_pblock* req) {
    // Whatever chain the slot holds now (a back end may have replaced or
    // freed it) is the host's to free.
    LDAPMod* chain = nullptr;
    slapi_pblock_get(req, SLAPI_MODIFY_MODS, &chain);
    free_ldmll(chain);
  };
  return run_internal(OP_TAG_MODIFY, SLAPI_PLUGIN_DB_MODIFY_FN, dn, ctrls,
                      Identity{nullptr, nullptr}, fill, cleanup);
}

slapi_pblock* slapi_delete_internal(const char* dn, LDAPControl** ctrls, int) {
  return run_internal(OP_TAG_DELETE, SLAPI_PLUGIN_DB_DELETE_FN, dn, ctrls,
                      Identity{nullptr, nullptr}, no_fill, no_cleanup);
}

slapi_pblock* slapi_modrdn_internal(const char* dn, const char* newrdn, int deleteoldrdn,
                                    const char* newsuperior, LDAPControl** ctrls, int) {
  char* sent = nullptr;
  char* rdn = nullptr;
  char* sup = nullptr;
  auto fill = [&](slapi_pblock* req) {
    if (!newrdn || !*newrdn) return 34;
    sent = strdup(dn);
    rdn = strdup(newrdn);
    sup = newsuperior ? strdup(newsuperior) : nullptr;
    if (!sent || !rdn || (newsuperior && !sup) || slapi_pblock_set(req, SLAPI_MODRDN_TARGET, sent) ||
        slapi_pblock_set(req, SLAPI_MODRDN_NEWRDN, rdn) ||
        slapi_pblock_set(req, SLAPI_MODRDN_DELOLDRDN, &deleteoldrdn) ||
        slapi_pblock_set(req, SLAPI_MODRDN_NEWSUPERIOR, sup))
      return 90;
    return 0;
  };
  auto cleanup = [&](slapi_pblock*) {
    free(sent);
    free(rdn);
    free(sup);
  };
  return run_internal(OP_TAG_MODRDN, SLAPI_PLUGIN_DB_MODRDN_FN, dn, ctrls,
                      Identity{nullptr, nullptr}, fill, cleanup);
}

void slapi_free_search_results_internal(slapi_pblock* pb) {
  entry** entries = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries) != 0) return;
  for (entry** e = entries; e && *e; ++e) entry_free(*e);
  free(entries);
  int zero = 0;
  slapi_pblock_set(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, nullptr);
  slapi_pblock_set(pb, SLAPI_NENTRIES, &zero);
}

}  // extern "C"
