// The senders: the collecting senders of internal connections, the
// one-final-result rule, and the block forms that reach a connection's
// senders.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/plugapi/intop_collector.h"
#include "platform/host/src/plugapi/plugapi_internal.h"
#include "platform/host/include/host_operation.h"

namespace plugapi {

entry* select_entry_copy(const entry* e, char** attrs, int attrsonly, char** denied) {
  entry* out = slapi_entry_alloc();
  if (!out) return nullptr;
  out->e_id = e->e_id;
  out->e_dn = e->e_dn ? strdup(e->e_dn) : nullptr;
  // Internal callers read the normal form; an entry that passed through
  // without one (a proxied server's) gets it here.
  out->e_ndn = e->e_ndn ? strdup(e->e_ndn) : e->e_dn ? slapi_dn_normalize_v3(e->e_dn) : nullptr;
  bool ok = (!e->e_dn || out->e_dn) && (!e->e_ndn || out->e_ndn);
  for (const attr* a = e->e_attrs; ok && a; a = a->a_next) {
    if (!slapi_dse_attr_selected(a->a_type, attrs)) continue;
    // A type denied is denied with its tagged versions.
    if (denied && *denied && slapi_dse_attr_selected(a->a_type, denied)) continue;
    ok = attr_merge(out, a->a_type, attrsonly ? nullptr : a->a_vals, 0, 0, a->a_info) == 0;
  }
  if (!ok) {
    entry_free(out);
    return nullptr;
  }
  return out;
}

Collector* collector_of(Connection* conn) {
  return conn ? static_cast<Collector*>(conn->c_sender_data) : nullptr;
}

}  // namespace plugapi

namespace {

using plugapi::collector_of;

// Every final result of an internal operation ends here.
int collect_result(Connection* conn, Operation* op, int rc) {
  if (!op) return 80;
  if (!slapi_claim_final_result(op)) return 0;  // a second final result is dropped
  rc = slapi_wire_result_code(conn, rc);
  op->o_result = rc;
  if (plugapi::Collector* c = collector_of(conn)) c->rc = rc;
  return 0;
}

int int_send_result(Connection* conn, Operation* op, int rc, const char*, const char*, char**) {
  return collect_result(conn, op, rc);
}

int int_send_search_result(Connection* conn, Operation* op, int rc, const char*, const char*,
                           int) {
  return collect_result(conn, op, rc);
}

int int_send_result_ext(Connection* conn, Operation* op, int rc, const char*,
                        struct berval* value) {
  // A SASL step without server credentials is a successful bind.
  if (rc == 14 && !value) rc = 0;
  return collect_result(conn, op, rc);
}

int int_send_sasl(Connection* conn, Operation* op, int rc, const char*, struct berval*) {
  return collect_result(conn, op, rc);
}

int int_send_entry(_Backend*, Connection* conn, Operation* op, entry* e, char** attrs,
                   int attrsonly, char** denied, int, int) {
  plugapi::Collector* c = collector_of(conn);
  if (!c || !op || !e) return 80;
  if (op->o_result_sent) return 1;  // after the final result nothing more is taken
  entry* copy = plugapi::select_entry_copy(e, attrs, attrsonly, denied);
  if (!copy) return 90;
  try {
    c->entries.push_back(copy);
  } catch (const std::bad_alloc&) {
    entry_free(copy);
    return 90;
  }
  return 0;
}

// Internal callers have no use for continuation references.
int int_send_reference(Connection*, Operation*, char** urls) {
  return urls && urls[0] ? 0 : 80;
}

Connection* block_connection(slapi_pblock* pb) {
  Connection* conn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) == 0 && conn) return conn;
  void* alt = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONN_SASL, &alt) == 0 && alt != SLAPI_INTERNAL_CONN_MARK)
    return static_cast<Connection*>(alt);
  return nullptr;
}

}  // namespace

extern "C" {

void slapi_set_internal_senders(Connection* conn) {
  if (!conn) return;
  conn->c_send_ldap_result = int_send_result;
  conn->c_send_search_entry = int_send_entry;
  conn->c_send_ldap_result_ext = int_send_result_ext;
  conn->c_send_ldap_search_result = int_send_search_result;
  conn->c_send_ldap_search_reference = int_send_reference;
  conn->c_send_sasl_result = int_send_sasl;
}

int slapi_claim_final_result(Operation* op) {
  if (!op) return 0;
  return __atomic_exchange_n(&op->o_result_sent, 1, __ATOMIC_ACQ_REL) == 0 ? 1 : 0;
}

int slapi_wire_result_code(Connection* conn, int rc) {
  if (rc < 0) return 80;
  if (rc == 9 && conn && conn->c_version > 2) return 10;
  return rc;
}

int slapi_send_ldap_result(slapi_pblock* pb, int rc, const char* matched, const char* text,
                           int nentries, char** urls) {
  Connection* conn = block_connection(pb);
  Operation* op = nullptr;
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  if (!conn || !op) return 80;
  if (op->o_tag == OP_TAG_SEARCH && !urls) {
    if (!conn->c_send_ldap_search_result) return 80;
    return conn->c_send_ldap_search_result(conn, op, rc, matched, text, nentries);
  }
  if (!conn->c_send_ldap_result) return 80;
  return conn->c_send_ldap_result(conn, op, rc, matched, text, urls);
}

int slapi_send_ldap_search_entry(slapi_pblock* pb, entry* e, LDAPControl**, char** attrs,
                                 int attrsonly) {
  Connection* conn = block_connection(pb);
  Operation* op = nullptr;
  _Backend* be = nullptr;
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  if (!conn || !op || !e || !conn->c_send_search_entry) return 80;
  return conn->c_send_search_entry(be, conn, op, e, attrs, attrsonly, nullptr, 0, 0);
}

int slapi_send_ldap_extended_response(Connection* conn, Operation* op, int rc, const char* oid,
                                      struct berval* value) {
  if (!conn || !op || !conn->c_send_ldap_result_ext) return 80;
  return conn->c_send_ldap_result_ext(conn, op, rc, oid, value);
}

int c_send_sasl_result(Connection* conn, Operation* op, int rc, const char* text,
                       struct berval* creds) {
  if (!conn || !op) return 80;
  if (conn->c_send_sasl_result) return conn->c_send_sasl_result(conn, op, rc, text, creds);
  if (conn->c_send_ldap_result_ext) return conn->c_send_ldap_result_ext(conn, op, rc, nullptr, creds);
  return 80;
}

}  // extern "C"
