// The schema back end "ldcf": the subschema entry (cn=schema) built from
// the loaded schema at each search, so that it always shows the schema in
// force, and the schema modifications made through it.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "offline/hostrt/cfg_common.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "server/slapd/src/slapd_internal.h"
#include "platform/host/include/host_operation.h"

#define LDCF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void appendNames(std::string& out, char** names) {
  int n = 0;
  for (char** p = names; p && *p; ++p) ++n;
  if (n == 0) return;
  out += " NAME ";
  if (n > 1) out += "( ";
  for (char** p = names; *p; ++p) out += std::string("'") + *p + "' ";
  if (n > 1) out += ") ";
  out.pop_back();
}

void appendList(std::string& out, const char* keyword, char** items) {
  int n = 0;
  for (char** p = items; p && *p; ++p) ++n;
  if (n == 0) return;
  out += std::string(" ") + keyword + " ";
  if (n == 1) {
    out += items[0];
    return;
  }
  out += "(";
  for (int i = 0; i < n; ++i) out += std::string(i ? " $ " : " ") + items[i];
  out += " )";
}

std::string attrTypeText(const ldcf_attrtype* t) {
  std::string s = std::string("( ") + t->at_oid;
  appendNames(s, t->at_names);
  if (t->at_sup) s += std::string(" SUP ") + t->at_sup;
  if (t->at_syntax_written) s += std::string(" SYNTAX ") + t->at_syntax_written;
  if (t->at_single_value) s += " SINGLE-VALUE";
  return s + " )";
}

std::string objClassText(const ldcf_objclass* c) {
  std::string s = std::string("( ") + c->oc_oid;
  appendNames(s, c->oc_names);
  appendList(s, "SUP", c->oc_sup);
  s += c->oc_kind == LDCF_OC_ABSTRACT    ? " ABSTRACT"
       : c->oc_kind == LDCF_OC_AUXILIARY ? " AUXILIARY"
                                         : " STRUCTURAL";
  appendList(s, "MUST", c->oc_must);
  appendList(s, "MAY", c->oc_may);
  return s + " )";
}

// The subschema entry of the loaded schema (null when it cannot be built).
entry* subschemaEntry(const char* dn) {
  std::string text = std::string("dn: ") + dn +
                     "\nobjectclass: top\nobjectclass: subschema\ncn: schema\n";
  ldcf_api_attrtype_apply(
      [](asyntaxinfo* info, void* arg) {
        const char* key = info->asi_oid ? info->asi_oid : info->asi_names ? info->asi_names[0] : nullptr;
        ldcf_attrtype* t = key ? ldcf_api_get_attrtype_from_schema_g(key) : nullptr;
        if (t && t->at_oid)
          *static_cast<std::string*>(arg) += "attributetypes: " + attrTypeText(t) + "\n";
        return 0;
      },
      &text);
  ldcf_api_objclass_apply(
      [](ldcf_objclass* c, void* arg) {
        *static_cast<std::string*>(arg) += "objectclasses: " + objClassText(c) + "\n";
        return 0;
      },
      &text);
  return str2entry(text.c_str(), 0, 0);
}

int answer(slapi_pblock* pb, int rc, const char* matched, const char* text, int n) {
  slapi_send_ldap_result(pb, rc, matched, text, n, nullptr);
  return rc;
}

}  // namespace

LDCF_EXPORT int ldcf_back_init(_Backend* be) {
  HRT_TRACE("ldcf_back_init: schema back end %p\n", static_cast<void*>(be));
  return 0;
}

// Nobody binds as the schema.
LDCF_EXPORT int ldcf_back_bind(slapi_pblock* pb) { return answer(pb, 49, nullptr, nullptr, 0); }

LDCF_EXPORT int ldcf_back_unbind(slapi_pblock*) { return 0; }

LDCF_EXPORT int ldcf_back_search(slapi_pblock* pb) {
  _Backend* be = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  filter* f = nullptr;
  char** attrs = nullptr;
  int scope = 0, attrsonly = 0;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &ndn);
  slapi_pblock_get(pb, SLAPI_SEARCH_FILTER, &f);
  slapi_pblock_get_int(pb, SLAPI_SEARCH_SCOPE, &scope);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRS, &attrs);
  slapi_pblock_get_int(pb, SLAPI_SEARCH_ATTRSONLY, &attrsonly);
  // The end of a paged search the host gives up: nothing to free here.
  if (op && op->o_opid == -1 && !ndn && !f) return 0;
  if (!be || !ndn || !f) return answer(pb, 1, nullptr, nullptr, 0);
  if (scope < 0 || scope > 2) return answer(pb, 2, nullptr, "Bad scope", 0);
  // The subschema entry is the only entry, at the suffix.
  if (!be_issuffix_norm(be, ndn))
    return answer(pb, 32, be->be_suffix ? be->be_suffix[0] : nullptr, nullptr, 0);
  if (scope == 1) return answer(pb, 0, nullptr, nullptr, 0);
  entry* e = subschemaEntry(be->be_suffix[0]);
  if (!e) return answer(pb, 80, nullptr, nullptr, 0);
  int sent = 0;
  if (test_filter(e, f) == 0 && slapi_send_ldap_search_entry(pb, e, nullptr, attrs, attrsonly) == 0)
    sent = 1;
  entry_free(e);
  return answer(pb, 0, nullptr, nullptr, sent);
}

namespace {

// The store keeps one schema modification at a time per back end: the
// modifications run one after the other.
std::mutex g_modifyMutex;

SlapiSchemaFunc hookOf(const _Backend* be, int kind) {
  return kind == LDCF_ELEMENT_OBJCLASS ? be->be_schema_modify_objclass : be->be_schema_modify_attrtype;
}

// The back ends that take part in a schema modification.
std::vector<_Backend*> schemaBackends() {
  std::vector<_Backend*> out;
  for (_Backend* be = g_backends; be; be = be->be_next)
    if (be->be_schema_modify_objclass || be->be_schema_modify_attrtype) out.push_back(be);
  return out;
}

// Phase 1, 2 or 3 for every back end: the phases end the modification as
// a whole, so one call per back end. The first non-zero result.
int endPhase(const std::vector<_Backend*>& bes, int phase) {
  int first = 0;
  for (_Backend* be : bes) {
    SlapiSchemaFunc fn = be->be_schema_modify_attrtype ? be->be_schema_modify_attrtype : be->be_schema_modify_objclass;
    slapi_set_thread_backend(be);
    int rc = fn(be, 0, phase, nullptr);
    if (rc != 0) {
      HRT_ERROR("ldcf_back_modify: phase %d of the %s back end returned %d\n", phase, be->be_type ? be->be_type : "", rc);
      if (first == 0) first = rc;
    }
  }
  slapi_set_thread_backend(nullptr);
  return first;
}

// The proposal's changes through every back end, then the additions file
// and the loaded schema. The file is put in place before the back ends
// commit, and put back when a commit fails, so that a failure leaves the
// old schema everywhere.
int runModification(std::string* text) {
  const std::vector<_Backend*> bes = schemaBackends();
  int failed = 0;
  for (const ldcf_schema_change* c = ldcf_api_proposed_changes(); c && !failed; c = c->next)
    for (_Backend* be : bes) {
      SlapiSchemaFunc fn = hookOf(be, c->element_kind);
      if (!fn) continue;
      slapi_set_thread_backend(be);
      int rc = fn(be, c->change, 0, c->element);
      if (rc != 0) {
        const char* name = c->element_kind == LDCF_ELEMENT_OBJCLASS
                               ? static_cast<ldcf_objclass*>(c->element)->oc_oid
                               : static_cast<ldcf_attrtype*>(c->element)->at_oid;
        *text = std::string("the ") + (be->be_type ? be->be_type : "") + " back end refused the change of " + name;
        failed = rc;
        break;
      }
    }
  slapi_set_thread_backend(nullptr);
  if (!failed && ldcf_api_proposed_schema_stage() != 0) {
    failed = 80;
    *text = "the schema file cannot be written";
  }
  if (!failed && ldcf_api_proposed_schema_install() != 0) {
    failed = 80;
    *text = "the schema file cannot be replaced";
  }
  if (failed) {
    endPhase(bes, 2);
    endPhase(bes, 3);
    ldcf_api_proposed_schema_discard();
    return failed;
  }
  int rc = endPhase(bes, 1);
  if (rc != 0) {
    if (ldcf_api_proposed_schema_uninstall() != 0)
      HRT_ERROR("ldcf_back_modify: the schema file could not be put back after a failed commit\n");
    endPhase(bes, 3);
    ldcf_api_proposed_schema_discard();
    *text = "a back end could not commit the schema change";
    return rc;
  }
  endPhase(bes, 3);
  ldcf_api_proposed_schema_commit();
  // Event listeners hear of the changed subschema entry.
  slapi_sendchangenotification("cn=schema", SLAPI_CHANGE_MODIFY);
  return 0;
}

}  // namespace

// A modification of the subschema entry by the directory administrator.
LDCF_EXPORT int ldcf_back_modify(slapi_pblock* pb) {
  _Backend* be = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  LDAPMod* mods = nullptr;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &ndn);
  slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &mods);
  if (!be || !op || !ndn) return answer(pb, 1, nullptr, nullptr, 0);
  if (!be_issuffix_norm(be, ndn))
    return answer(pb, 32, be->be_suffix ? be->be_suffix[0] : nullptr, nullptr, 0);
  const bool admin = op->o_internal == 1 ||
                     (op->o_user_type & CONN_USER_PRIMARY_ADMIN) == CONN_USER_PRIMARY_ADMIN;
  if (!admin) return answer(pb, 50, nullptr, "Only the directory administrator changes the schema.", 0);
  // Without the other back ends their tables could not follow the change.
  if (g_safe_mode) return answer(pb, 53, nullptr, "The server runs in configuration-only mode.", 0);
  if (!mods) return answer(pb, 0, nullptr, nullptr, 0);  // nothing to change
  std::lock_guard<std::mutex> lock(g_modifyMutex);
  char why[512] = {0};
  int rc = ldcf_api_propose_modification(mods, why, sizeof why);
  std::string text = why;
  if (rc == 0) rc = runModification(&text);
  if (rc != 0) HRT_TRACE("ldcf_back_modify: %d %s\n", rc, text.c_str());
  return answer(pb, rc, nullptr, rc ? text.c_str() : nullptr, 0);
}

// The schema stays loaded for the other back ends until the process ends.
LDCF_EXPORT int ldcf_back_close(_Backend*) { return 0; }

// The schema back end keeps nothing per element.
LDCF_EXPORT int ldcf_schema_modify_objclass(_Backend*, int, int, void*) { return 0; }
LDCF_EXPORT int ldcf_schema_modify_attrtype(_Backend*, int, int, void*) { return 0; }
