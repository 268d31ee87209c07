// The schema facility: schema files through the schema file parser into
// attribute records (asyntaxinfo) and object-class records.
//
// Syntax bits: the syntax OID (inherited through SUP when a type has none)
// gives the class; a case-exact equality rule makes a string syntax
// case-exact. Database fields: the store's record of the type names table
// and column (DBNAME), the access class and the value length; a type
// without one gets its upper-case first name for both. Values longer than
// 240 bytes get a truncated column of 240 for their index.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/attrinfo.h"
#include "schema/include/schemamanager.h"

namespace {

constexpr int kTruncLength = 240;

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::mutex g_mutex;
std::map<std::string, std::unique_ptr<SchemaManager>> g_managers;  // by directory
std::vector<asyntaxinfo*> g_records;
std::map<std::string, ldcf_objclass*, CaseLess> g_classes;
std::vector<ldcf_objclass*> g_classList;
std::string g_tableSchema;
int g_checkLevel = 1;

char** toArray(const std::vector<std::string>& v) {
  char** a = static_cast<char**>(calloc(v.size() + 1, sizeof(char*)));
  for (size_t i = 0; a && i < v.size(); ++i) a[i] = strdup(v[i].c_str());
  return a;
}

char* dupOrNull(const std::string& s) { return s.empty() ? nullptr : strdup(s.c_str()); }

void freeRecord(asyntaxinfo* r) {
  if (!r) return;
  charray_free(r->asi_names);
  free(r->asi_oid);
  free(r->asi_table_name);
  free(r->asi_index_name);
  for (dbcolumn* c : {r->asi_value_column, r->asi_trunc_column})
    if (c) {
      free(c->col_name);
      free(c);
    }
  for (backendAttrStruct* b = r->asi_backend_states; b;) {
    backendAttrStruct* n = b->next;
    free(b);
    b = n;
  }
  free(r->asi_syntax_oid);
  free(r->asi_equality);
  free(r->asi_ordering);
  free(r->asi_substr);
  free(r->asi_sup);
  free(r);
}

void freeClass(ldcf_objclass* c) {
  charray_free(c->oc_names);
  free(c->oc_oid);
  charray_free(c->oc_sup);
  charray_free(c->oc_must);
  charray_free(c->oc_may);
  free(c);
}

void forgetRecords() {
  srvutil::clearAttrInfo(nullptr);
  for (asyntaxinfo* r : g_records) freeRecord(r);
  g_records.clear();
  for (ldcf_objclass* c : g_classList) freeClass(c);
  g_classList.clear();
  g_classes.clear();
}

// Syntax bits of a syntax OID.
unsigned bitsOfSyntax(const std::string& oid) {
  static const std::map<std::string, unsigned> kBits = {
      {"1.3.6.1.4.1.1466.115.121.1.27", SYNTAX_INT},   // INTEGER
      {"1.3.6.1.4.1.1466.115.121.1.7", SYNTAX_BOOL},   // Boolean
      {"1.3.6.1.4.1.1466.115.121.1.24", SYNTAX_TIME},  // Generalized Time
      {"1.3.6.1.4.1.1466.115.121.1.53", SYNTAX_UTCTIME},
      {"1.3.6.1.4.1.1466.115.121.1.5", SYNTAX_BIN},    // Binary
      {"1.3.6.1.4.1.1466.115.121.1.40", SYNTAX_BIN},   // Octet String
      {"1.3.6.1.4.1.1466.115.121.1.28", SYNTAX_BIN},   // JPEG
      {"1.3.6.1.4.1.1466.115.121.1.8", SYNTAX_BIN},    // Certificate
      {"1.3.6.1.4.1.1466.115.121.1.9", SYNTAX_BIN},    // Certificate List
      {"1.3.6.1.4.1.1466.115.121.1.10", SYNTAX_BIN},   // Certificate Pair
      {"1.3.6.1.4.1.1466.115.121.1.23", SYNTAX_BIN},   // Fax
      {"1.3.6.1.4.1.1466.115.121.1.4", SYNTAX_BIN},    // Audio
  };
  auto it = kBits.find(oid);
  return it == kBits.end() ? SYNTAX_CIS : it->second;
}

bool caseExactRule(const std::string& rule) {
  return strcasecmp(rule.c_str(), "caseExactMatch") == 0 ||
         strcasecmp(rule.c_str(), "caseExactIA5Match") == 0 ||
         strcasecmp(rule.c_str(), "2.5.13.5") == 0 ||
         strcasecmp(rule.c_str(), "1.3.6.1.4.1.1466.109.114.1") == 0;
}

int accessClassOf(const std::string& s) {
  static const std::map<std::string, int, CaseLess> kClasses = {
      {"normal", ACCESS_NORMAL},         {"sensitive", ACCESS_SENSITIVE},
      {"critical", ACCESS_CRITICAL},     {"restricted", ACCESS_RESTRICTED},
      {"system", ACCESS_SYSTEM},         {"object", ACCESS_OBJECT}};
  auto it = kClasses.find(s);
  return it == kClasses.end() ? ACCESS_NORMAL : it->second;
}

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Looks a type up by name or OID across every directory read.
std::shared_ptr<Attribute> findAttr(const std::string& key) {
  std::string lower = key;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (auto& kv : g_managers) {
    auto& byName = kv.second->attributesByName();
    auto it = byName.find(lower);
    if (it != byName.end()) return it->second;
    auto& byOid = kv.second->attributesByOid();
    auto jt = byOid.find(key);
    if (jt != byOid.end()) return jt->second;
  }
  return nullptr;
}

std::shared_ptr<ORVAttribute> findOrv(const std::string& oid) {
  for (auto& kv : g_managers) {
    auto& t = kv.second->orvAttributes();
    auto it = t.find(oid);
    if (it != t.end()) return it->second;
  }
  return nullptr;
}

// Syntax and equality rule, looked for through the SUP chain.
void inherited(const std::shared_ptr<Attribute>& a, std::string& syntax, std::string& equality) {
  std::shared_ptr<Attribute> cur = a;
  for (int depth = 0; cur && depth < 32 && (syntax.empty() || equality.empty()); ++depth) {
    if (syntax.empty()) syntax = cur->getSyntax();
    if (equality.empty()) equality = cur->getEquality();
    auto sup = cur->getSuperior();
    cur = sup.empty() ? nullptr : findAttr(sup[0]);
  }
}

void qualify(asyntaxinfo* r, const std::string& table) {
  free(r->asi_table_name);
  free(r->asi_index_name);
  std::string prefix = g_tableSchema.empty() ? "" : g_tableSchema + ".";
  r->asi_table_name = strdup((prefix + table).c_str());
  r->asi_index_name = strdup((prefix + table + "I").c_str());
}

asyntaxinfo* makeRecord(const std::shared_ptr<Attribute>& a) {
  auto* r = static_cast<asyntaxinfo*>(calloc(1, sizeof(asyntaxinfo)));
  if (!r) return nullptr;
  r->asi_names = toArray(a->getNames());
  r->asi_oid = strdup(a->getOid().c_str());
  std::string syntax, equality;
  inherited(a, syntax, equality);
  int maxLength = 0;
  size_t brace = syntax.find('{');
  if (brace != std::string::npos) {
    maxLength = atoi(syntax.c_str() + brace + 1);
    syntax.resize(brace);
  }
  unsigned bits = bitsOfSyntax(syntax);
  if ((bits & SYNTAX_CIS) && caseExactRule(equality))
    bits = strcasecmp(equality.c_str(), "caseExactIA5Match") == 0 ? SYNTAX_IA5 : SYNTAX_CES;
  if (strcasecmp(equality.c_str(), "octetStringMatch") == 0 && (bits & SYNTAX_CIS)) bits = SYNTAX_BIN;
  r->asi_syntax = bits;
  r->asi_syntax_oid = dupOrNull(syntax);
  r->asi_equality = dupOrNull(equality);
  r->asi_ordering = dupOrNull(a->getOrdering());
  r->asi_substr = dupOrNull(a->getSubstr());
  auto sup = a->getSuperior();
  r->asi_sup = sup.empty() ? nullptr : strdup(sup[0].c_str());
  r->asi_single_value = a->isSingleValue();
  r->asi_max_length = maxLength;
  const std::string& usage = a->getUsage();
  r->asi_usage = strcasecmp(usage.c_str(), "directoryOperation") == 0     ? 1
                 : strcasecmp(usage.c_str(), "distributedOperation") == 0 ? 2
                 : strcasecmp(usage.c_str(), "dSAOperation") == 0         ? 3
                                                                           : 0;
  r->asi_wellknown = ATTR_WK_NONE;
  std::string first = a->getFirstName();
  static const std::map<std::string, int, CaseLess> kWellKnown = {
      {"member", ATTR_WK_MEMBER},           {"uniquemember", ATTR_WK_UNIQUEMEMBER},
      {"orv-entryUUID", ATTR_WK_ENTRYUUID}, {"objectclass", ATTR_WK_OBJECTCLASS},
      {"orv-membergroup", ATTR_WK_MEMBERGROUP}};
  auto wk = kWellKnown.find(first);
  if (wk != kWellKnown.end()) r->asi_wellknown = wk->second;
  if (r->asi_wellknown == ATTR_WK_MEMBER || r->asi_wellknown == ATTR_WK_UNIQUEMEMBER)
    r->asi_index_flag = 1;

  std::string table = upper(first), column = table;
  int length = maxLength;
  r->asi_access_class = ACCESS_NORMAL;
  if (auto orv = findOrv(a->getOid())) {
    const auto& names = orv->getDbNames();
    if (!names.empty()) table = names[0];
    if (names.size() > 1) column = names[1];
    if (!orv->getAccessClass().empty()) r->asi_access_class = accessClassOf(orv->getAccessClass());
    int l = atoi(orv->getLength().c_str());
    if (l > 0) length = l;
    if (orv->hasEqualityIndex() || orv->hasOrderingIndex() || orv->hasSubstrIndex() ||
        orv->hasApproxIndex() || orv->hasReverseIndex())
      r->asi_index_flag = 1;
    if (orv->hasReverseIndex() && (bits & SYNTAX_CHARS)) r->asi_syntax |= SYNTAX_REV;
  }
  if (length <= 0) length = 1000;
  qualify(r, table);
  r->asi_value_column = static_cast<dbcolumn*>(calloc(1, sizeof(dbcolumn)));
  r->asi_value_column->col_name = strdup(column.c_str());
  r->asi_value_column->col_length = static_cast<unsigned short>(length > 65535 ? 65535 : length);
  r->asi_value_column->col_sqltype = (bits & SYNTAX_INT) ? 4 : (bits & (SYNTAX_TIME | SYNTAX_UTCTIME)) ? 93 : 12;
  if ((r->asi_syntax & SYNTAX_CHARS) && length > kTruncLength) {
    r->asi_trunc_column = static_cast<dbcolumn*>(calloc(1, sizeof(dbcolumn)));
    r->asi_trunc_column->col_name = strdup((column + "_T").c_str());
    r->asi_trunc_column->col_length = kTruncLength;
    r->asi_trunc_column->col_sqltype = 12;
  }
  return r;
}

ldcf_objclass* makeClass(const std::shared_ptr<ObjectClass>& oc) {
  auto* c = static_cast<ldcf_objclass*>(calloc(1, sizeof(ldcf_objclass)));
  if (!c) return nullptr;
  c->oc_names = toArray(oc->getNames());
  c->oc_oid = strdup(oc->getOid().c_str());
  c->oc_sup = toArray(oc->getSuperior());
  c->oc_must = toArray(oc->getReqAttrs());
  c->oc_may = toArray(oc->getOptAttrs());
  int t = oc->getStructuralType();
  c->oc_kind = t == 1006 ? LDCF_OC_AUXILIARY : t == 1023 ? LDCF_OC_ABSTRACT : LDCF_OC_STRUCTURAL;
  return c;
}

int rebuild() {
  forgetRecords();
  for (auto& kv : g_managers) {
    for (auto& at : kv.second->attributesByOid()) {
      asyntaxinfo* r = makeRecord(at.second);
      if (!r) return 80;
      g_records.push_back(r);
      srvutil::registerAttrInfo(r);
    }
    for (auto& oc : kv.second->objectClassesByOid()) {
      ldcf_objclass* c = makeClass(oc.second);
      if (!c) return 80;
      g_classList.push_back(c);
      for (char** n = c->oc_names; n && *n; ++n) g_classes[*n] = c;
      g_classes[c->oc_oid] = c;
    }
  }
  return 0;
}

ldcf_objclass* findClass(const char* name) {
  auto it = g_classes.find(name);
  return it == g_classes.end() ? nullptr : it->second;
}

// Adds the required and allowed types of a class and its superiors.
void collect(ldcf_objclass* c, std::map<std::string, bool, CaseLess>& must,
             std::map<std::string, bool, CaseLess>& may, int depth) {
  if (!c || depth > 32) return;
  for (char** m = c->oc_must; m && *m; ++m) must[*m] = true;
  for (char** m = c->oc_may; m && *m; ++m) may[*m] = true;
  for (char** s = c->oc_sup; s && *s; ++s) collect(findClass(*s), must, may, depth + 1);
}

// The canonical name of a type (its first name), or the text as given.
std::string canonical(const std::string& type) {
  asyntaxinfo* i = srvutil::attrInfo(type.c_str());
  return i && i->asi_names && i->asi_names[0] ? i->asi_names[0] : type;
}

}  // namespace

extern "C" {

int ldcf_api_schema_init(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  forgetRecords();
  g_managers.clear();
  return 0;
}

int ldcf_api_schema_parse(const char* path) {
  if (!path) return 80;
  std::string p(path);
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& m = g_managers[dir];
  if (!m) m = std::make_unique<SchemaManager>(dir);
  int rc = m->readFile(file);
  if (rc == 89) return 89;
  if (rc != 0) return 80;
  return rebuild();
}

int ldcf_api_set_schema_check(int level) {
  if (level < 1 || level > 4) return -1;
  g_checkLevel = level;
  return 0;
}

int ldcf_api_schema_complete(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return rebuild();
}

void ldcf_api_set_table_schema(const char* schema) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tableSchema = schema ? upper(schema) : "";
}

int ldcf_api_schema_complete_db_names(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (asyntaxinfo* r : g_records) {
    std::string t = r->asi_table_name ? r->asi_table_name : "";
    size_t dot = t.find('.');
    if (dot != std::string::npos) t = t.substr(dot + 1);
    qualify(r, t);
  }
  return 0;
}

asyntaxinfo* ldcf_api_attr_get_info(const char* name, int) { return srvutil::attrInfo(name); }
asyntaxinfo* ldcf_api_attr_get_info_from_proposed_schema(const char* name) {
  return srvutil::attrInfo(name);
}
asyntaxinfo* ldcf_api_attr_get_info_from_proposed_schmema(const char* name) {
  return srvutil::attrInfo(name);
}
asyntaxinfo* ldcf_api_attr_get_info_fromproposed_schema(const char* name) {
  return srvutil::attrInfo(name);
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
    copy = g_records;
  }
  for (asyntaxinfo* r : copy) {
    int rc = fn(r, arg);
    if (rc != 0) return rc;
  }
  return 0;
}

ldcf_objclass* ldcf_api_objectclass_get_info(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return findClass(name);
}

int ldcf_api_schema_check(const entry* e, int* ocChanged, int) {
  if (ocChanged) *ocChanged = 0;
  if (!e) return 65;
  if (g_checkLevel == 1) return 0;
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  if (!oc || !oc->a_vals || !oc->a_vals[0]) return 65;
  std::map<std::string, bool, CaseLess> must, may;
  bool extensible = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (struct berval** v = oc->a_vals; *v; ++v) {
      std::string name((*v)->bv_val, (*v)->bv_len);
      if (strcasecmp(name.c_str(), "extensibleObject") == 0) extensible = true;
      ldcf_objclass* c = findClass(name.c_str());
      if (!c) return 65;  // an unknown object class
      collect(c, must, may, 0);
    }
  }
  std::map<std::string, bool, CaseLess> present;
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    std::string t = a->a_type;
    size_t semi = t.find(';');
    if (semi != std::string::npos) t.resize(semi);
    present[canonical(t)] = true;
  }
  for (auto& m : must)
    if (!present.count(canonical(m.first))) return 65;
  if (extensible) return 0;
  std::map<std::string, bool, CaseLess> allowed;
  for (auto& m : must) allowed[canonical(m.first)] = true;
  for (auto& m : may) allowed[canonical(m.first)] = true;
  for (auto& p : present) {
    if (allowed.count(p.first)) continue;
    asyntaxinfo* i = srvutil::attrInfo(p.first.c_str());
    if (i && i->asi_usage != 0) continue;  // operational types are always allowed
    return 65;
  }
  return 0;
}

char* get_qualified_table_name(const asyntaxinfo* info) {
  return info && info->asi_table_name ? strdup(info->asi_table_name) : nullptr;
}

void free_qualified_table_name(char* name) { free(name); }

}  // extern "C"
