// The schema facility: the loaded schema, a proposed one for schema
// changes, look-ups of their records, the entry check, and the
// differences of an object class between the two.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/attrinfo.h"
#include "platform/host/src/schema_internal.h"
#include "platform/host/src/srvutil_internal.h"
#include "support/include/catmsg.h"

using srvschema::CaseLess;
using srvschema::SchemaSet;

namespace {

std::mutex g_mutex;
std::unique_ptr<SchemaSet> g_current = std::make_unique<SchemaSet>();
std::unique_ptr<SchemaSet> g_proposed;  // null when no proposal is open
// Sets replaced by a committed proposal: their records stay valid for the
// entries and callers that still hold them, until ldcf_api_schema_init.
std::vector<std::unique_ptr<SchemaSet>> g_retired;
std::string g_tableSchema;
int g_checkLevel = 1;

// The loaded set's records are the ones the rest of the library finds.
// In one step, so that an operation running meanwhile finds every type.
void publishCurrent() { srvutil::replaceAttrInfo(g_current->records); }

// Adds the required and allowed types of a class and its superiors.
void collect(const SchemaSet& set, ldcf_objclass* c, std::map<std::string, bool, CaseLess>& must,
             std::map<std::string, bool, CaseLess>& may, int depth) {
  if (!c || depth > 32) return;
  for (char** m = c->oc_must; m && *m; ++m) must[*m] = true;
  for (char** m = c->oc_may; m && *m; ++m) may[*m] = true;
  for (char** s = c->oc_sup; s && *s; ++s) collect(set, set.objclass(*s), must, may, depth + 1);
}

// The canonical name of a type (its first name) in a set, or the text.
std::string canonical(const SchemaSet& set, const std::string& type) {
  asyntaxinfo* i = set.record(type.c_str());
  return i && i->asi_names && i->asi_names[0] ? i->asi_names[0] : type;
}

// The same class in the loaded schema and in the proposal.
bool bothClasses(const ldcf_objclass* element, ldcf_objclass** cur, ldcf_objclass** prop) {
  *cur = *prop = nullptr;
  if (!element || !element->oc_oid || !g_proposed) return false;
  *cur = g_current->objclass(element->oc_oid);
  *prop = g_proposed->objclass(element->oc_oid);
  return *cur && *prop;
}

// The OID of a type or class name in a set (the name when unknown), so
// that renamed or differently spelt names compare as one.
std::string keyOf(const SchemaSet& set, const char* name, bool isClass) {
  if (isClass) {
    ldcf_objclass* c = set.objclass(name);
    return c && c->oc_oid ? c->oc_oid : name;
  }
  ldcf_attrtype* t = set.attrtype(name);
  return t && t->at_oid ? t->at_oid : name;
}

std::map<std::string, int, CaseLess> nameSet(const SchemaSet& set, char** names, bool isClass) {
  std::map<std::string, int, CaseLess> out;
  int pos = 0;
  for (char** n = names; n && *n; ++n) out.emplace(keyOf(set, *n, isClass), pos++);
  return out;
}

}  // namespace

namespace srvschema {
std::mutex& facilityMutex() { return g_mutex; }
SchemaSet& currentSet() { return *g_current; }
void setProposed(std::unique_ptr<SchemaSet> set) { g_proposed = std::move(set); }
const std::string& tableSchema() { return g_tableSchema; }
}  // namespace srvschema

extern "C" {

int ldcf_api_schema_init(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  srvutil::clearAttrInfo(nullptr);
  g_current = std::make_unique<SchemaSet>();
  srvschema::modificationEnded(false);
  g_proposed.reset();
  g_retired.clear();
  return 0;
}

int ldcf_api_schema_parse(const char* path) {
  if (!path) return 80;
  std::lock_guard<std::mutex> lock(g_mutex);
  int rc = g_current->readFile(path, g_tableSchema);
  if (rc == 0 || rc == 80) publishCurrent();
  return rc;
}

int ldcf_api_set_schema_check(int level) {
  if (level < 1 || level > 4) return -1;
  g_checkLevel = level;
  return 0;
}

int ldcf_api_schema_complete(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int rc = g_current->rebuild(g_tableSchema);
  publishCurrent();
  return rc;
}

void ldcf_api_set_table_schema(const char* schema) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tableSchema = schema ? srvschema::upper(schema) : "";
}

int ldcf_api_schema_complete_db_names(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (SchemaSet* set : {g_current.get(), g_proposed.get()}) {
    if (!set) continue;
    for (asyntaxinfo* r : set->records) {
      std::string t = r->asi_table_name ? r->asi_table_name : "";
      size_t dot = t.find('.');
      if (dot != std::string::npos) t = t.substr(dot + 1);
      srvschema::qualify(r, t, g_tableSchema);
    }
  }
  return 0;
}

int ldcf_api_proposed_schema_begin(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  srvschema::modificationEnded(false);
  g_proposed = std::make_unique<SchemaSet>();
  return 0;
}

int ldcf_api_proposed_schema_parse(const char* path) {
  if (!path) return 80;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_proposed) g_proposed = std::make_unique<SchemaSet>();
  return g_proposed->readFile(path, g_tableSchema);
}

int ldcf_api_proposed_schema_commit(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_proposed) return 80;
  // What the back ends keep on a record (its table made, its language-tag
  // column, its unique constraint) holds for the new record of a type
  // whose table stays; the back ends set it themselves on the records of
  // the tables the change made.
  for (asyntaxinfo* r : g_proposed->records) {
    asyntaxinfo* old = r->asi_backend_states ? nullptr : g_current->record(r->asi_oid);
    if (!old || !old->asi_table_name || !r->asi_table_name || strcasecmp(old->asi_table_name, r->asi_table_name) != 0)
      continue;
    backendAttrStruct** tail = &r->asi_backend_states;
    for (const backendAttrStruct* b = old->asi_backend_states; b; b = b->next) {
      auto* copy = static_cast<backendAttrStruct*>(calloc(1, sizeof(backendAttrStruct)));
      if (!copy) break;
      *copy = *b;
      copy->next = nullptr;
      copy->name = b->name == b->name_buf ? copy->name_buf : b->name;
      *tail = copy;
      tail = &copy->next;
    }
  }
  g_retired.push_back(std::move(g_current));
  g_current = std::move(g_proposed);
  publishCurrent();
  srvschema::modificationEnded(true);
  return 0;
}

void ldcf_api_proposed_schema_discard(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  srvschema::modificationEnded(false);
  g_proposed.reset();
}

char** ldcf_api_schema_files(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  char** out = nullptr;
  for (const std::string& f : g_current->files) charray_add(&out, strdup(f.c_str()));
  return out;
}

int ldcf_api_proposed_schema_open(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_proposed ? 1 : 0;
}

asyntaxinfo* ldcf_api_attr_get_info(const char* name, int) { return srvutil::attrInfo(name); }

asyntaxinfo* ldcf_api_attr_get_info_from_proposed_schema(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_proposed ? g_proposed->record(name) : nullptr;
}
asyntaxinfo* ldcf_api_attr_get_info_from_proposed_schmema(const char* name) {
  return ldcf_api_attr_get_info_from_proposed_schema(name);
}
asyntaxinfo* ldcf_api_attr_get_info_fromproposed_schema(const char* name) {
  return ldcf_api_attr_get_info_from_proposed_schema(name);
}

ldcf_attrtype* ldcf_api_get_attrtype_from_schema_g(const char* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current->attrtype(key);
}

ldcf_attrtype* ldcf_api_get_attrtype_from_proposed_schema_g(const char* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_proposed ? g_proposed->attrtype(key) : nullptr;
}

ldcf_objclass* ldcf_api_get_objclass_from_schema_g(const char* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current->objclass(key);
}

ldcf_objclass* ldcf_api_get_objclass_from_proposed_schema_g(const char* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_proposed ? g_proposed->objclass(key) : nullptr;
}

int ldcf_api_compare_SUP(const ldcf_objclass* element) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ldcf_objclass *cur, *prop;
  if (!bothClasses(element, &cur, &prop)) return 1;
  auto a = nameSet(*g_current, cur->oc_sup, true);
  auto b = nameSet(*g_proposed, prop->oc_sup, true);
  if (a.size() != b.size()) return 1;
  for (auto& kv : a)
    if (!b.count(kv.first)) return 1;
  return 0;
}

int ldcf_api_compare_type(const ldcf_objclass* element) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ldcf_objclass *cur, *prop;
  if (!bothClasses(element, &cur, &prop)) return 1;
  return cur->oc_kind != prop->oc_kind;
}

ldcf_diff_info* ldcf_api_get_diff_info(const ldcf_objclass* element) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ldcf_objclass *cur, *prop;
  if (!bothClasses(element, &cur, &prop)) return nullptr;
  auto oldMust = nameSet(*g_current, cur->oc_must, false);
  auto oldMay = nameSet(*g_current, cur->oc_may, false);
  auto newMust = nameSet(*g_proposed, prop->oc_must, false);
  auto newMay = nameSet(*g_proposed, prop->oc_may, false);
  auto* info = static_cast<ldcf_diff_info*>(calloc(1, sizeof(ldcf_diff_info)));
  if (!info) return nullptr;
  ldcf_diff_node** tail = &info->list;
  bool ok = true;
  auto add = [&](const char* name, int state) {
    if (!ok) return;
    auto* n = static_cast<ldcf_diff_node*>(calloc(1, sizeof(ldcf_diff_node)));
    if (!n || !(n->name = strdup(name))) {
      free(n);
      ok = false;
      return;
    }
    n->state = state;
    *tail = n;
    tail = &n->next;
  };
  // Names as the proposal writes them; removed ones as the loaded schema did.
  for (char** m = prop->oc_must; m && *m; ++m) {
    std::string key = keyOf(*g_proposed, *m, false);
    if (oldMay.count(key)) add(*m, LDCF_DIFF_MAY_TO_MUST);
    else if (!oldMust.count(key)) add(*m, LDCF_DIFF_ADDED_MUST);
  }
  for (char** m = prop->oc_may; m && *m; ++m) {
    std::string key = keyOf(*g_proposed, *m, false);
    if (newMust.count(key)) continue;  // also required: the required set decides
    if (oldMust.count(key)) add(*m, LDCF_DIFF_MUST_TO_MAY);
    else if (!oldMay.count(key)) add(*m, LDCF_DIFF_ADDED_MAY);
  }
  for (char** m = cur->oc_must; m && *m; ++m) {
    std::string key = keyOf(*g_current, *m, false);
    if (!newMust.count(key) && !newMay.count(key)) add(*m, LDCF_DIFF_REMOVED_MUST);
  }
  for (char** m = cur->oc_may; m && *m; ++m) {
    std::string key = keyOf(*g_current, *m, false);
    if (!newMust.count(key) && !newMay.count(key)) add(*m, LDCF_DIFF_REMOVED_MAY);
  }
  if (!ok) {
    ldcf_api_list_diff_info_delete(info);
    free(info);
    return nullptr;
  }
  info->changed = info->list != nullptr;
  return info;
}

void ldcf_api_list_diff_info_delete(ldcf_diff_info* info) {
  if (!info) return;
  for (ldcf_diff_node* n = info->list; n;) {
    ldcf_diff_node* next = n->next;
    free(n->name);
    free(n);
    n = next;
  }
  info->list = nullptr;
  info->changed = 0;
}

char* ldcf_api_attr_get_oid(const char* name) {
  asyntaxinfo* i = srvutil::attrInfo(name);
  return i && i->asi_oid ? strdup(i->asi_oid) : nullptr;
}

int ldcf_api_attrtype_apply(ldcf_attr_apply_fn fn, void* arg) {
  if (!fn) return -1;
  std::vector<asyntaxinfo*> copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    copy = g_current->records;
  }
  for (asyntaxinfo* r : copy) {
    int rc = fn(r, arg);
    if (rc != 0) return rc;
  }
  return 0;
}

int ldcf_api_objclass_apply(ldcf_objclass_apply_fn fn, void* arg) {
  if (!fn) return -1;
  std::vector<ldcf_objclass*> copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A class is listed under each of its names and its OID: once each.
    for (const auto& kv : g_current->classes)
      if (kv.second && kv.second->oc_oid && kv.first == kv.second->oc_oid)
        copy.push_back(kv.second);
  }
  for (ldcf_objclass* c : copy) {
    int rc = fn(c, arg);
    if (rc != 0) return rc;
  }
  return 0;
}

ldcf_objclass* ldcf_api_objectclass_get_info(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current->objclass(name);
}

// A back end's close: the records stay the facility's (see ldcf_api.h).
void free_objclass_list(void) {}

int ldcf_api_values_check(const entry* e) {
  if (!e) return 0;
  int single = 0;
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info;
    if (!info && a->a_type) {
      std::string t = a->a_type;
      info = srvutil::attrInfo(t.substr(0, t.find(';')).c_str());
    }
    if (!info || !a->a_vals) continue;  // an unknown type is the caller's to refuse
    std::set<std::string> seen;  // each value's form once: a large group stays linear
    for (struct berval** v = a->a_vals; *v; ++v) {
      if (int rc = value_check_syntax(info, *v)) return rc;
      if (!seen.insert(srvutil::matchKey(info, *v)).second) return SRV_LDAP_TYPE_OR_VALUE_EXISTS;
    }
    if (info->asi_single_value && a->a_vals[0] && a->a_vals[1]) single = SRV_LDAP_CONSTRAINT_VIOLATION;
  }
  return single;
}

}  // extern "C"

namespace {

// A refusal's text printed from the schema catalog (4), without its line
// end. Each caller prints its own message, so that every message number
// stands at its call.
std::string refusal(const char* printed) {
  std::string text(printed);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int schema_check(const entry* e, int* ocChanged, std::string* why) {
  if (ocChanged) *ocChanged = 0;
  if (!e) return 65;
  // The values hold to their types at every level of checking.
  if (int rc = ldcf_api_values_check(e)) return rc;
  if (g_checkLevel == 1) return 0;
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  if (!oc || !oc->a_vals || !oc->a_vals[0]) {
    if (why) {
      char buf[512];
      getPrintedMessage(buf, sizeof buf, 4, 0, 1);
      *why = refusal(buf);
    }
    return 65;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  const SchemaSet& set = *g_current;
  std::map<std::string, bool, CaseLess> must, may;
  bool extensible = false;
  for (struct berval** v = oc->a_vals; *v; ++v) {
    std::string name((*v)->bv_val, (*v)->bv_len);
    if (strcasecmp(name.c_str(), "extensibleObject") == 0) extensible = true;
    ldcf_objclass* c = set.objclass(name.c_str());
    if (!c) {  // an unknown object class
      if (why) {
        char buf[512];
        getPrintedMessage(buf, sizeof buf, 4, 0, 2, name.c_str());
        *why = refusal(buf);
      }
      return 65;
    }
    collect(set, c, must, may, 0);
  }
  std::map<std::string, bool, CaseLess> present;
  std::map<std::string, std::string, CaseLess> written;  // the type as the entry names it
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    std::string t = a->a_type;
    size_t semi = t.find(';');
    if (semi != std::string::npos) t.resize(semi);
    const std::string key = canonical(set, t);
    present[key] = true;
    written.emplace(key, t);
  }
  for (auto& m : must) {
    if (present.count(canonical(set, m.first))) continue;
    if (why) {
      // The first of the entry's classes that asks for it.
      std::string by;
      for (struct berval** v = oc->a_vals; *v && by.empty(); ++v) {
        std::string name((*v)->bv_val, (*v)->bv_len);
        std::map<std::string, bool, CaseLess> one, unused;
        collect(set, set.objclass(name.c_str()), one, unused, 0);
        if (one.count(m.first)) by = name;
      }
      char buf[512];
      getPrintedMessage(buf, sizeof buf, 4, 0, 3, by.c_str(), m.first.c_str());
      *why = refusal(buf);
    }
    return 65;
  }
  if (extensible) return 0;
  std::map<std::string, bool, CaseLess> allowed;
  for (auto& m : must) allowed[canonical(set, m.first)] = true;
  for (auto& m : may) allowed[canonical(set, m.first)] = true;
  for (auto& p : present) {
    if (allowed.count(p.first)) continue;
    asyntaxinfo* i = set.record(p.first.c_str());
    if (i && i->asi_usage != 0) continue;  // operational types are always allowed
    if (why) {
      char buf[512];
      if (i)
        getPrintedMessage(buf, sizeof buf, 4, 0, 5, written[p.first].c_str());
      else
        getPrintedMessage(buf, sizeof buf, 4, 0, 4, written[p.first].c_str());
      *why = refusal(buf);
    }
    return 65;
  }
  return 0;
}

}  // namespace

extern "C" {

int ldcf_api_schema_check(const entry* e, int* ocChanged, int) { return schema_check(e, ocChanged, nullptr); }

int ldcf_api_schema_check_why(const entry* e, int* ocChanged, int, char** why) {
  if (why) *why = nullptr;
  std::string text;
  int rc = schema_check(e, ocChanged, why ? &text : nullptr);
  if (rc && why && !text.empty()) *why = strdup(text.c_str());
  return rc;
}

char* get_qualified_table_name(const asyntaxinfo* info) {
  return info && info->asi_table_name ? strdup(info->asi_table_name) : nullptr;
}

void free_qualified_table_name(char* name) { free(name); }

}  // extern "C"
