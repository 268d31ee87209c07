// testbe.cpp - the in-memory test back end (built only for the tests).
//
// A small directory store for tests of the host and of what runs on it
// until the relational store is there. Load it as a database plug-in:
//   newPlugin(SLAPI_PLUGIN_DATABASE, "<build>/lib/libtestbe.so", "testbe_init", argc, argv)
// and bind it to a back-end record (testbe.h does both: testbe_attach).
//
// What it keeps: per back-end record (be_private, made by its -19 init
// function, freed by its 210 close function) a map from normalised DN to
// entry, under one mutex; every operation works on copies, so that
// concurrent requests never see a half-made change.
//
// What it answers, always through the connection's senders (the final
// result is sent before return; the returned code is the same):
//   bind (200)    simple only (method 128): 0 when the entry exists and one
//                 of its userpassword values equals the credentials, else 49;
//                 another method 7.
//   search (202)  base, one level or subtree below slot 50 (32 when the base
//                 is missing), filter of slot 114 by test_filter, attributes
//                 of 116/117 selected by the connection's entry sender; a
//                 size limit (112) above 0 stops with 4 after that many.
//                 With a paged record on the connection (c_paged), one page
//                 of its size from where the last ended; the paged response
//                 control then carries the record's cookie until the last.
//   compare (203) 6 true, 5 false, 16 no such attribute, 32 no entry.
//   add (206)     entry of slot 60 (copied): 68 when it exists, 32 when its
//                 parent is missing (a suffix entry needs none).
//   modify (204)  the slot-90 chain (berval values) in order, all or nothing: add (20 for a
//                 value already there), delete (16 for one that is not),
//                 replace; 32 when the entry is missing.
//   modify DN (205) a leaf only (66 otherwise): new RDN (101) under the new
//                 superior (103) or the old parent; 68 when the new DN is
//                 taken; delete-old-RDN (102) drops the old RDN's value.
//   delete (207)  32 when missing, 66 while it has children.
//   abandon (208) nothing.
//   commit (-105), rollback (-106), transaction replication (-107): count
//                 their calls per back end (testbe_tran_counts; the last
//                 one on the thread's current back end).
// Arguments: "second-result" registers search and delete functions that
// send a second final result (1, "second result") after the first, for the
// host's one-result rule.
//
// Further init functions of the same library, for host tests:
//   testbe_postop_init  post-add (507), post-delete (508) and post-unbind
//                       (502) functions that count their calls
//                       (testbe_postop_counts, testbe_postop_unbinds), and a
//                       post-modify-DN function that notes the new DN the
//                       back end left in -41 and the DN of the entry it
//                       left in -40 (testbe_postop_new_dns);
//   testbe_audit_init   an audit function (1101) and an audit-clear
//                       function (1102) that hand every envelope to the sink
//                       set with testbe_set_audit_sink.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

#define TESTBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, entry*> entries;  // by normalised DN
  std::atomic<int> commits{0}, rollbacks{0}, replOps{0};
};

struct Request {
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  Store* store = nullptr;
};

Request read_request(slapi_pblock* pb) {
  Request r;
  slapi_pblock_get(pb, SLAPI_BACKEND, &r.be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &r.conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &r.op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &r.ndn);
  if (r.be) r.store = static_cast<Store*>(r.be->be_private);
  return r;
}

int answer(slapi_pblock* pb, int rc, const char* text = nullptr) {
  slapi_send_ldap_result(pb, rc, nullptr, text, 0, nullptr);
  return rc;
}

bool is_suffix(_Backend* be, const char* ndn) { return be_issuffix_norm(be, ndn) != 0; }

std::string parent_of(_Backend* be, const char* ndn) {
  char* p = dn_parent_norm(be, ndn);
  std::string s = p ? p : "";
  free(p);
  return s;
}

bool has_children(Store* s, _Backend* be, const std::string& ndn) {
  for (const auto& kv : s->entries)
    if (kv.first != ndn && parent_of(be, kv.first.c_str()) == ndn) return true;
  return false;
}

// The host hands modifications over with berval values.
int apply_mod(entry* e, const LDAPMod* m) {
  if (!(m->mod_op & LDAP_MOD_BVALUES) || !m->mod_type) return 2;
  struct berval** vals = m->mod_bvalues;
  switch (m->mod_op & ~LDAP_MOD_BVALUES) {
    case LDAP_MOD_ADD: {
      if (!vals || !vals[0]) return 2;
      attr* a = attr_find(e, m->mod_type, 0, nullptr);
      for (struct berval** b = vals; a && *b; ++b)
        if (value_find(a, *b, a->a_syntax, 3) == 0) return 20;
      return attr_merge(e, m->mod_type, vals, 1, 0, nullptr) == 0 ? 0 : 90;
    }
    case LDAP_MOD_DELETE:
      return delete_values_from_entry(e, m) == 0 ? 0 : 16;
    case LDAP_MOD_REPLACE:
      attr_delete(e, m->mod_type, 0);
      if (!vals || !vals[0]) return 0;
      return attr_merge(e, m->mod_type, vals, 1, 0, nullptr) == 0 ? 0 : 90;
    default:
      return 2;
  }
}

// The modifications applied to a copy that replaces the entry, all or
// nothing. Answers are sent after the store's lock is released.
int modify_entry(const Request& r, const LDAPMod* mods) {
  std::lock_guard<std::mutex> lock(r.store->mutex);
  auto it = r.store->entries.find(r.ndn);
  if (it == r.store->entries.end()) return 32;
  entry* work = slapi_entry_dup(it->second);
  if (!work) return 90;
  int rc = 0;
  for (const LDAPMod* m = mods; m && rc == 0; m = m->mod_next) rc = apply_mod(work, m);
  if (rc == 0) {
    entry_free(it->second);
    it->second = work;
  } else {
    entry_free(work);
  }
  return rc;
}

int do_bind(slapi_pblock* pb) {
  Request r = read_request(pb);
  int method = 0;
  struct berval* cred = nullptr;
  slapi_pblock_get(pb, SLAPI_BIND_METHOD, &method);
  slapi_pblock_get(pb, SLAPI_BIND_CREDENTIALS, &cred);
  if (method != 128) return answer(pb, 7);
  if (!r.store || !r.ndn || !cred) return answer(pb, 49);
  int rc = 49;
  {
    std::lock_guard<std::mutex> lock(r.store->mutex);
    auto it = r.store->entries.find(r.ndn);
    attr* pw = it == r.store->entries.end() ? nullptr
                                             : attr_find(it->second, "userpassword", 0, nullptr);
    for (struct berval** v = pw ? pw->a_vals : nullptr; v && *v; ++v)
      if ((*v)->bv_len == cred->bv_len && memcmp((*v)->bv_val, cred->bv_val, cred->bv_len) == 0)
        rc = 0;
  }
  return answer(pb, rc);
}

int do_unbind(slapi_pblock*) { return 0; }

int do_abandon(slapi_pblock*) { return 0; }

int do_search(slapi_pblock* pb) {
  Request r = read_request(pb);
  int scope = 0, sizelimit = 0, attrsonly = 0;
  filter* f = nullptr;
  char** attrs = nullptr;
  slapi_pblock_get(pb, SLAPI_SEARCH_SCOPE, &scope);
  slapi_pblock_get(pb, SLAPI_SEARCH_SIZELIMIT, &sizelimit);
  slapi_pblock_get(pb, SLAPI_SEARCH_FILTER, &f);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRS, &attrs);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRSONLY, &attrsonly);
  if (!r.store || !r.ndn || !f) return answer(pb, 1);
  if (scope < 0 || scope > 2) return answer(pb, 2, "Bad scope");
  std::vector<entry*> found;
  bool baseFound;
  {
    std::lock_guard<std::mutex> lock(r.store->mutex);
    baseFound = r.store->entries.count(r.ndn) != 0;
    for (const auto& kv : r.store->entries) {
      const char* dn = kv.first.c_str();
      bool inScope = scope == 0   ? kv.first == r.ndn
                     : scope == 1 ? kv.first != r.ndn && parent_of(r.be, dn) == r.ndn
                                  : dn_issuffix_norm(dn, r.ndn) != 0;
      if (baseFound && inScope && test_filter(kv.second, f) == 0)
        found.push_back(slapi_entry_dup(kv.second));
    }
  }
  if (!baseFound) {
    for (entry* e : found) entry_free(e);
    return answer(pb, 32);
  }
  Connection* conn = nullptr;
  Operation* op = nullptr;
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  auto* pr = conn ? static_cast<PagedResults*>(conn->c_paged) : nullptr;
  size_t from = 0, upto = found.size();
  if (pr && pr->pr_page_size > 0) {
    from = static_cast<size_t>(pr->pr_entries_sent) < found.size() ? pr->pr_entries_sent : found.size();
    upto = from + static_cast<size_t>(pr->pr_page_size) < found.size() ? from + pr->pr_page_size : found.size();
    pr->pr_entries_sent = static_cast<int>(upto);
    // More to come: the cookie goes back in the response control.
    std::string cookie = upto < found.size() && pr->pr_cookie ? pr->pr_cookie : "";
    for (LDAPControl** c = op ? op->o_resp_ctrls : nullptr; c && *c && cookie.size() < 100; ++c)
      if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, "1.2.840.113556.1.4.319") == 0) {
        std::string v = std::string("\x30") + static_cast<char>(5 + cookie.size()) + std::string("\x02\x01\x00\x04", 4) +
                        static_cast<char>(cookie.size()) + cookie;
        free((*c)->ldctl_value.bv_val);
        (*c)->ldctl_value.bv_val = static_cast<char*>(malloc(v.size()));
        memcpy((*c)->ldctl_value.bv_val, v.data(), v.size());
        (*c)->ldctl_value.bv_len = v.size();
      }
  }
  int rc = 0, sent = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    entry* e = found[i];
    if (i >= from && i < upto) {
      if (rc == 0 && sizelimit > 0 && sent >= sizelimit) rc = 4;
      if (rc == 0 && slapi_send_ldap_search_entry(pb, e, nullptr, attrs, attrsonly) == 0) ++sent;
    }
    entry_free(e);
  }
  slapi_send_ldap_result(pb, rc, nullptr, nullptr, sent, nullptr);
  return rc;
}

int do_compare(slapi_pblock* pb) {
  Request r = read_request(pb);
  char* type = nullptr;
  struct berval* value = nullptr;
  slapi_pblock_get(pb, SLAPI_COMPARE_TYPE, &type);
  slapi_pblock_get(pb, SLAPI_COMPARE_VALUE, &value);
  if (!r.store || !r.ndn || !type || !value) return answer(pb, 2);
  int rc;
  {
    std::lock_guard<std::mutex> lock(r.store->mutex);
    auto it = r.store->entries.find(r.ndn);
    attr* a = it == r.store->entries.end() ? nullptr : attr_find(it->second, type, 0, nullptr);
    rc = it == r.store->entries.end() ? 32 : !a ? 16 : value_find(a, value, a->a_syntax, 3) == 0 ? 6 : 5;
  }
  return answer(pb, rc);
}

int do_add(slapi_pblock* pb) {
  Request r = read_request(pb);
  entry* e = nullptr;
  slapi_pblock_get(pb, SLAPI_ADD_ENTRY, &e);
  if (!r.store || !e || !e->e_ndn || !*e->e_ndn) return answer(pb, 34);
  int rc = 0;
  {
    std::lock_guard<std::mutex> lock(r.store->mutex);
    if (r.store->entries.count(e->e_ndn))
      rc = 68;
    else if (!is_suffix(r.be, e->e_ndn) && !r.store->entries.count(parent_of(r.be, e->e_ndn)))
      rc = 32;
    else if (entry* copy = slapi_entry_dup(e))
      r.store->entries[e->e_ndn] = copy;
    else
      rc = 90;
  }
  return answer(pb, rc);
}

int do_modify(slapi_pblock* pb) {
  Request r = read_request(pb);
  LDAPMod* mods = nullptr;
  slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &mods);
  if (!r.store || !r.ndn) return answer(pb, 34);
  return answer(pb, modify_entry(r, mods));
}

// The first "type=value" of an RDN text.
bool split_rdn(const char* rdn, std::string* type, std::string* value) {
  const char* eq = rdn ? strchr(rdn, '=') : nullptr;
  if (!eq || eq == rdn || !eq[1]) return false;
  type->assign(rdn, static_cast<size_t>(eq - rdn));
  value->assign(eq + 1);
  while (!type->empty() && type->back() == ' ') type->pop_back();
  while (!value->empty() && value->front() == ' ') value->erase(0, 1);
  return true;
}

int rename_entry(const Request& r, const char* newrdn, const char* newsup, int deleteold) {
  std::string type, value;
  if (!split_rdn(newrdn, &type, &value)) return 34;
  std::lock_guard<std::mutex> lock(r.store->mutex);
  auto it = r.store->entries.find(r.ndn);
  if (it == r.store->entries.end()) return 32;
  if (has_children(r.store, r.be, r.ndn)) return 66;
  std::string parent = newsup ? std::string(newsup) : parent_of(r.be, r.ndn);
  std::string dn = std::string(newrdn) + (parent.empty() ? "" : "," + parent);
  char* nnew = slapi_dn_normalize_v3(dn.c_str());
  if (!nnew) return 34;
  std::string key = nnew;
  free(nnew);
  if (r.store->entries.count(key)) return 68;
  if (!is_suffix(r.be, key.c_str()) && !r.store->entries.count(parent_of(r.be, key.c_str())))
    return 32;
  entry* work = slapi_entry_dup(it->second);
  if (!work) return 90;
  if (deleteold) {
    char** old = expand_rdn_esc(it->second->e_dn);
    std::string ot, ov;
    if (old && old[0] && split_rdn(old[0], &ot, &ov)) {
      struct berval bv = {static_cast<ber_len_t>(ov.size()), const_cast<char*>(ov.c_str())};
      struct berval* bvs[] = {&bv, nullptr};
      LDAPMod del{};
      del.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
      del.mod_type = const_cast<char*>(ot.c_str());
      del.mod_bvalues = bvs;
      delete_values_from_entry(work, &del);
    }
    charray_free(old);
  }
  struct berval nv = {static_cast<ber_len_t>(value.size()), const_cast<char*>(value.c_str())};
  struct berval* nvs[] = {&nv, nullptr};
  attr_merge(work, type.c_str(), nvs, 1, 1, nullptr);
  slapi_entry_set_dn(work, dn.c_str());
  entry_free(it->second);
  r.store->entries.erase(it);
  r.store->entries[key] = work;
  return 0;
}

int do_modrdn(slapi_pblock* pb) {
  Request r = read_request(pb);
  char* newrdn = nullptr;
  char* newsup = nullptr;
  int deleteold = 0;
  slapi_pblock_get(pb, SLAPI_MODRDN_NEWRDN, &newrdn);
  slapi_pblock_get(pb, SLAPI_MODRDN_NEWSUPERIOR, &newsup);
  slapi_pblock_get(pb, SLAPI_MODRDN_DELOLDRDN, &deleteold);
  if (!r.store || !r.ndn) return answer(pb, 34);
  return answer(pb, rename_entry(r, newrdn, newsup, deleteold));
}

int do_delete(slapi_pblock* pb) {
  Request r = read_request(pb);
  if (!r.store || !r.ndn) return answer(pb, 34);
  int rc = 0;
  {
    std::lock_guard<std::mutex> lock(r.store->mutex);
    auto it = r.store->entries.find(r.ndn);
    if (it == r.store->entries.end()) {
      rc = 32;
    } else if (has_children(r.store, r.be, r.ndn)) {
      rc = 66;
    } else {
      entry_free(it->second);
      r.store->entries.erase(it);
    }
  }
  return answer(pb, rc);
}

// Transaction hooks: the store has nothing of its own to commit; it counts.
int tran_commit(_Backend* be, Connection*) {
  if (auto* s = be ? static_cast<Store*>(be->be_private) : nullptr) ++s->commits;
  return 0;
}

int tran_rollback(_Backend* be, Connection*) {
  if (auto* s = be ? static_cast<Store*>(be->be_private) : nullptr) ++s->rollbacks;
  return 0;
}

int tran_repl_ops(Connection*, Operation*, int) {
  _Backend* be = slapi_get_thread_backend();
  if (auto* s = be ? static_cast<Store*>(be->be_private) : nullptr) ++s->replOps;
  return 0;
}

int search_twice(slapi_pblock* pb) {
  int rc = do_search(pb);
  slapi_send_ldap_result(pb, 1, nullptr, "second result", 0, nullptr);
  return rc;
}

int delete_twice(slapi_pblock* pb) {
  int rc = do_delete(pb);
  slapi_send_ldap_result(pb, 1, nullptr, "second result", 0, nullptr);
  return rc;
}

int be_init(_Backend* be) {
  if (!be) return 1;
  be->be_private = new Store;
  return 0;
}

int be_close(_Backend* be) {
  auto* s = be ? static_cast<Store*>(be->be_private) : nullptr;
  if (!s) return 0;
  for (auto& kv : s->entries) entry_free(kv.second);
  delete s;
  be->be_private = nullptr;
  return 0;
}

std::atomic<int> g_post_adds{0}, g_post_deletes{0}, g_post_unbinds{0};

int post_unbind(slapi_pblock*) {
  ++g_post_unbinds;
  return 0;
}

int post_add(slapi_pblock*) {
  ++g_post_adds;
  return 0;
}

int post_delete(slapi_pblock*) {
  ++g_post_deletes;
  return 0;
}

std::mutex g_post_mutex;
std::vector<std::string> g_post_new_dns;  // "<-41> | <DN of -40>", "(none)" for an unset or null slot

int post_modrdn(slapi_pblock* pb) {
  char* dn = nullptr;
  entry* renamed = nullptr;
  const bool set = slapi_pblock_get(pb, SLAPI_TXN_NEW_DN, &dn) == 0 && dn;
  const bool has_entry = slapi_pblock_get(pb, SLAPI_TXN_MODRDN_ENTRY, &renamed) == 0 && renamed;
  std::string seen = std::string(set ? dn : "(none)") + " | " +
                     (has_entry ? (renamed->e_dn ? renamed->e_dn : "(no DN)") : "(none)");
  std::lock_guard<std::mutex> hold(g_post_mutex);
  g_post_new_dns.push_back(seen);
  return 0;
}

std::atomic<void (*)(const audit_data*)> g_audit_sink{nullptr};
std::atomic<int> g_audit_clears{0};

int audit_fn(slapi_pblock* pb) {
  audit_data* d = nullptr;
  if (slapi_pblock_get(pb, SLAPI_AUDIT_DATA, &d) == 0 && d)
    if (auto sink = g_audit_sink.load()) sink(d);
  return 0;
}

int audit_clear() {
  ++g_audit_clears;
  return 0;
}

int set_fn(slapi_pblock* pb, int slot, void* fn) { return slapi_pblock_set(pb, slot, fn); }

}  // namespace

TESTBE_EXPORT int testbe_init(slapi_pblock* pb) {
  char** argv = nullptr;
  int argc = 0;
  slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv);
  slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc);
  bool twice = false;
  for (int i = 0; i < argc; ++i)
    if (argv && argv[i] && strcmp(argv[i], "second-result") == 0) twice = true;
  struct {
    int slot;
    void* fn;
  } const slots[] = {
      {SLAPI_PLUGIN_DB_BIND_FN, reinterpret_cast<void*>(do_bind)},
      {SLAPI_PLUGIN_DB_UNBIND_FN, reinterpret_cast<void*>(do_unbind)},
      {SLAPI_PLUGIN_DB_SEARCH_FN, reinterpret_cast<void*>(twice ? search_twice : do_search)},
      {SLAPI_PLUGIN_DB_COMPARE_FN, reinterpret_cast<void*>(do_compare)},
      {SLAPI_PLUGIN_DB_MODIFY_FN, reinterpret_cast<void*>(do_modify)},
      {SLAPI_PLUGIN_DB_MODRDN_FN, reinterpret_cast<void*>(do_modrdn)},
      {SLAPI_PLUGIN_DB_ADD_FN, reinterpret_cast<void*>(do_add)},
      {SLAPI_PLUGIN_DB_DELETE_FN, reinterpret_cast<void*>(twice ? delete_twice : do_delete)},
      {SLAPI_PLUGIN_DB_ABANDON_FN, reinterpret_cast<void*>(do_abandon)},
      {SLAPI_PLUGIN_DB_INIT_FN, reinterpret_cast<void*>(be_init)},
      {SLAPI_PLUGIN_CLOSE_FN, reinterpret_cast<void*>(be_close)},
      {SLAPI_PLUGIN_TRAN_COMMIT_FN, reinterpret_cast<void*>(tran_commit)},
      {SLAPI_PLUGIN_TRAN_ROLLBACK_FN, reinterpret_cast<void*>(tran_rollback)},
      {SLAPI_PLUGIN_TRAN_REPL_OPS_FN, reinterpret_cast<void*>(tran_repl_ops)},
  };
  for (const auto& s : slots)
    if (set_fn(pb, s.slot, s.fn) != 0) return 80;
  return 0;
}

// The calls of the transaction hooks on a back-end record of this store.
TESTBE_EXPORT void testbe_tran_counts(_Backend* be, int* commits, int* rollbacks, int* replOps) {
  auto* s = be ? static_cast<Store*>(be->be_private) : nullptr;
  *commits = s ? s->commits.load() : -1;
  *rollbacks = s ? s->rollbacks.load() : -1;
  *replOps = s ? s->replOps.load() : -1;
}

TESTBE_EXPORT int testbe_postop_init(slapi_pblock* pb) {
  if (set_fn(pb, SLAPI_PLUGIN_POST_ADD_FN, reinterpret_cast<void*>(post_add)) ||
      set_fn(pb, SLAPI_PLUGIN_POST_DELETE_FN, reinterpret_cast<void*>(post_delete)) ||
      set_fn(pb, SLAPI_PLUGIN_POST_MODRDN_FN, reinterpret_cast<void*>(post_modrdn)) ||
      set_fn(pb, SLAPI_PLUGIN_POST_UNBIND_FN, reinterpret_cast<void*>(post_unbind)))
    return 80;
  return 0;
}

TESTBE_EXPORT void testbe_postop_counts(int* adds, int* deletes) {
  *adds = g_post_adds.load();
  *deletes = g_post_deletes.load();
}

TESTBE_EXPORT int testbe_postop_unbinds(void) { return g_post_unbinds.load(); }

// What the post-modify-DN function saw since the last call, one line per
// call: "<new DN> | <renamed entry's DN>" (then forgotten).
TESTBE_EXPORT size_t testbe_postop_new_dns(char* out, size_t size) {
  std::lock_guard<std::mutex> hold(g_post_mutex);
  std::string all;
  for (const std::string& dn : g_post_new_dns) all += dn + "\n";
  g_post_new_dns.clear();
  if (size) snprintf(out, size, "%s", all.c_str());
  return all.size();
}

TESTBE_EXPORT int testbe_audit_init(slapi_pblock* pb) {
  if (set_fn(pb, SLAPI_PLUGIN_AUDIT_FN, reinterpret_cast<void*>(audit_fn)) ||
      set_fn(pb, SLAPI_PLUGIN_AUDIT_CLEAR_FN, reinterpret_cast<void*>(audit_clear)))
    return 80;
  return 0;
}

TESTBE_EXPORT void testbe_set_audit_sink(void (*sink)(const audit_data*)) {
  g_audit_sink.store(sink);
}

TESTBE_EXPORT int testbe_audit_clears(void) { return g_audit_clears.load(); }
