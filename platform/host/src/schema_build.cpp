// Building the records of a schema set from its schema files.
//
// Syntax bits: the syntax OID (inherited through SUP when a type has none)
// gives the class; a case-exact equality rule makes a string syntax
// case-exact, telephoneNumberMatch and numericStringMatch add the bits of
// the characters they ignore. Database fields: the store's record of the type names table
// and column (DBNAME), the access class and the value length; a type
// without one gets its upper-case first name for both. Values longer than
// 240 bytes get a truncated column of 240 for their index.
#include <cstdio>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "platform/host/src/schema_internal.h"
#include "platform/host/src/srvutil_internal.h"

namespace srvschema {

namespace {

constexpr int kTruncLength = 240;

// Builds a null-terminated array: calloc zeroes one slot more than there are strings. An empty
// list therefore gives an array holding just the terminator, and a null result means that the
// allocation failed, which is how makeType tells the two apart.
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
    // Only the node is freed, not its name. The name may point into the node's own buffer, or be
    // shared with the node it was copied from when a proposal was committed, so freeing it here
    // could release it twice.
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

void freeType(ldcf_attrtype* t) {
  if (!t) return;
  free(t->at_oid);
  charray_free(t->at_names);
  free(t->at_name);
  free(t->at_sup);
  free(t->at_syntax_written);
  free(t->at_syntax_oid);
  charray_free(t->at_subtypes);
  free(t->at_db_table);
  free(t->at_db_column);
  free(t);
}

// Unlike the two functions above, this takes no null: rebuild stores a class in classList only
// after checking it.
void freeClass(ldcf_objclass* c) {
  charray_free(c->oc_names);
  free(c->oc_oid);
  charray_free(c->oc_sup);
  charray_free(c->oc_must);
  charray_free(c->oc_may);
  free(c);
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
  // An OID outside the table, or an empty one because no type in the SUP chain gives a syntax,
  // counts as a case-ignoring string. The equality rule may still change that in makeRecord.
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
  // A word outside the table, like a storage record without an access class, ends up as
  // ACCESS_NORMAL.
  return it == kClasses.end() ? ACCESS_NORMAL : it->second;
}


std::shared_ptr<Attribute> findAttr(const SchemaSet& set, const std::string& key) { return set.attrDef(key); }

std::shared_ptr<ORVAttribute> findOrv(const SchemaSet& set, const std::string& oid) { return set.storageDef(oid); }

// Converts ASCII letters alone, whatever the locale, so the bytes of UTF-8 names stay as they are.
// The name keys of attrByKey are stored in this form.
std::string lowered(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Syntax and matching rules, looked for through the SUP chain.
struct Inherited {
  std::string syntax, equality, ordering, substr;
};

// Fills each field on its own from the nearest type that has it, so a type with its own equality
// rule but no syntax keeps the rule and takes its parent's syntax, length suffix included. The
// caller passes an empty Inherited, because filled fields are left alone. Only the first superior
// is followed, and the limit of 32 steps ends a chain that loops back on itself.
void inherited(const SchemaSet& set, const std::shared_ptr<Attribute>& a, Inherited& in) {
  std::shared_ptr<Attribute> cur = a;
  for (int depth = 0; cur && depth < 32; ++depth) {
    if (in.syntax.empty()) in.syntax = cur->getSyntax();
    if (in.equality.empty()) in.equality = cur->getEquality();
    if (in.ordering.empty()) in.ordering = cur->getOrdering();
    if (in.substr.empty()) in.substr = cur->getSubstr();
    auto sup = cur->getSuperior();
    cur = sup.empty() ? nullptr : findAttr(set, sup[0]);
  }
}

asyntaxinfo* makeRecord(const SchemaSet& set, const std::shared_ptr<Attribute>& a,
                        const std::string& tableSchema) {
  auto* r = static_cast<asyntaxinfo*>(calloc(1, sizeof(asyntaxinfo)));
  if (!r) return nullptr;
  r->asi_names = toArray(a->getNames());
  r->asi_oid = strdup(a->getOid().c_str());
  Inherited rules;
  inherited(set, a, rules);
  std::string& syntax = rules.syntax;
  const std::string& equality = rules.equality;
  int maxLength = 0;
  // The syntax may carry a length: "1.3.6.1.4.1.1466.115.121.1.15{256}" gives maxLength 256 and
  // leaves the bare OID. The suffix has to go before bitsOfSyntax, whose keys are bare OIDs, and
  // before the comparison and the copy further down, which use the same string.
  size_t brace = syntax.find('{');
  if (brace != std::string::npos) {
    maxLength = atoi(syntax.c_str() + brace + 1);
    syntax.resize(brace);
  }
  unsigned bits = bitsOfSyntax(syntax);
  // Runs before the TEL and NUM bits are considered, since those are added only to a type that is
  // still SYNTAX_CIS after the equality rule has been applied.
  if ((bits & SYNTAX_CIS) && caseExactRule(equality))
    bits = strcasecmp(equality.c_str(), "caseExactIA5Match") == 0 ? SYNTAX_IA5 : SYNTAX_CES;
  if (strcasecmp(equality.c_str(), "octetStringMatch") == 0 && (bits & SYNTAX_CIS)) bits = SYNTAX_BIN;
  if (bits & SYNTAX_CIS) {
    if (strcasecmp(equality.c_str(), "telephoneNumberMatch") == 0 || equality == "2.5.13.20") bits |= SYNTAX_TEL;
    if (strcasecmp(equality.c_str(), "numericStringMatch") == 0 || equality == "2.5.13.8") bits |= SYNTAX_NUM;
  }
  r->asi_syntax = bits;
  // Directory strings are the values that may carry language tags.
  if (syntax == "1.3.6.1.4.1.1466.115.121.1.15") r->asi_langtag_class = 9;
  r->asi_syntax_oid = dupOrNull(syntax);
  r->asi_equality = dupOrNull(equality);
  r->asi_ordering = dupOrNull(rules.ordering);
  r->asi_substr = dupOrNull(rules.substr);
  auto sup = a->getSuperior();
  r->asi_sup = sup.empty() ? nullptr : strdup(sup[0].c_str());
  r->asi_single_value = a->isSingleValue();
  r->asi_max_length = maxLength;
  const std::string& usage = a->getUsage();
  // Any other usage, or none, gives 0, an ordinary user attribute. The schema check in schema.cpp
  // accepts a non-zero usage in an entry even when none of its classes lists the type.
  r->asi_usage = strcasecmp(usage.c_str(), "directoryOperation") == 0     ? 1
                 : strcasecmp(usage.c_str(), "distributedOperation") == 0 ? 2
                 : strcasecmp(usage.c_str(), "dSAOperation") == 0         ? 3
                                                                           : 0;
  r->asi_wellknown = ATTR_WK_NONE;
  std::string first = a->getFirstName();
  static const std::map<std::string, int, CaseLess> kWellKnown = {
      {"member", ATTR_WK_MEMBER},           {"uniquemember", ATTR_WK_UNIQUEMEMBER},
      {"orv-entryUUID", ATTR_WK_ENTRYUUID}, {"objectclass", ATTR_WK_OBJECTCLASS},
      {"orv-membergroup", ATTR_WK_MEMBERGROUP}, {"cn", ATTR_WK_CAPABILITIES_NAMING},
      {"orv-allMembers", ATTR_WK_ALLMEMBERS},   {"orv-allGroups", ATTR_WK_ALLGROUPS}};

  // Only the first name is looked up, so a type that has one of these names as a later alias is
  // not recognised. A password type found next replaces the result of the table.
  auto wk = kWellKnown.find(first);
  if (wk != kWellKnown.end()) r->asi_wellknown = wk->second;
  if (int pw = srvutil::passwordTypeOf(first.c_str())) r->asi_wellknown = pw;
  // Both membership types count as indexed even without a storage record; the code below can set
  // the flag but does not clear it.
  if (r->asi_wellknown == ATTR_WK_MEMBER || r->asi_wellknown == ATTR_WK_UNIQUEMEMBER)
    r->asi_index_flag = 1;

  // The column is copied before the storage record is read, so a record that names only a table
  // changes only the table: for first name "mail" and DBNAME "MAILTAB" the result is table
  // MAILTAB, column MAIL.
  std::string table = upper(first), column = table;
  int length = maxLength;
  r->asi_access_class = ACCESS_NORMAL;
  if (auto orv = findOrv(set, a->getOid())) {
    const auto& names = orv->getDbNames();
    if (!names.empty()) table = names[0];
    if (names.size() > 1) column = names[1];
    if (!orv->getAccessClass().empty()) r->asi_access_class = accessClassOf(orv->getAccessClass());
    // The column length is the storage record's if positive, else the one in the syntax, else
    // 1000. atoi gives 0 for empty text, which falls through to the next choice. asi_max_length
    // keeps the length from the syntax either way.
    int l = atoi(orv->getLength().c_str());
    if (l > 0) length = l;
    if (orv->hasEqualityIndex() || orv->hasOrderingIndex() || orv->hasSubstrIndex() ||
        orv->hasApproxIndex() || orv->hasReverseIndex())
      r->asi_index_flag = 1;
    if (orv->hasReverseIndex() && (bits & SYNTAX_CHARS)) r->asi_syntax |= SYNTAX_REV;
  }
  if (length <= 0) length = 1000;
  qualify(r, table, tableSchema);
  r->asi_value_column = static_cast<dbcolumn*>(calloc(1, sizeof(dbcolumn)));
  r->asi_value_column->col_name = strdup(column.c_str());
  // The field is 16 bits wide, so the length is capped: 70000 is stored as 65535, where a plain
  // cast would wrap round to 4464.
  r->asi_value_column->col_length = static_cast<unsigned short>(length > 65535 ? 65535 : length);
  r->asi_value_column->col_sqltype = (bits & SYNTAX_INT) ? 4 : (bits & (SYNTAX_TIME | SYNTAX_UTCTIME)) ? 93 : 12;
  // A character type of length 240 needs no second column, one of 241 does. With the default of
  // 1000, "mail" gets MAIL with 1000 and MAIL_T with 240.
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
  // Any code other than these two is stored as structural.
  c->oc_kind = t == 1006 ? LDCF_OC_AUXILIARY : t == 1023 ? LDCF_OC_ABSTRACT : LDCF_OC_STRUCTURAL;
  return c;
}

using Children = std::map<std::string, std::vector<std::string>>;

// The OIDs of the types that name each type (by OID) as their superior.
Children childrenOf(const SchemaSet& set) {
  Children out;
  for (auto& at : set.attrsInForce) {
    auto sup = at->getSuperior();
    if (sup.empty()) continue;
    // The superior may be written as a name or an OID; resolving it first puts all children of a
    // type under its one OID. A superior that is not in the set is passed over, and only direct
    // subtypes are listed, not their own subtypes.
    if (auto parent = findAttr(set, sup[0])) out[parent->getOid()].push_back(at->getOid());
  }
  return out;
}

ldcf_attrtype* makeType(const SchemaSet& set, const std::shared_ptr<Attribute>& a,
                        const Children& children) {
  auto* t = static_cast<ldcf_attrtype*>(calloc(1, sizeof(ldcf_attrtype)));
  if (!t) return nullptr;
  t->at_oid = strdup(a->getOid().c_str());
  t->at_names = toArray(a->getNames());
  t->at_name = strdup(a->getFirstName().c_str());
  auto sup = a->getSuperior();
  t->at_sup = sup.empty() ? nullptr : strdup(sup[0].c_str());
  // The type's own syntax text, with any length suffix, and null when it is inherited.
  // at_syntax_oid below holds the effective OID after the SUP chain has been followed.
  t->at_syntax_written = dupOrNull(a->getSyntax());
  Inherited rules;
  inherited(set, a, rules);
  std::string& syntax = rules.syntax;
  size_t brace = syntax.find('{');
  if (brace != std::string::npos) {
    t->at_max_length = atoi(syntax.c_str() + brace + 1);
    syntax.resize(brace);
  }
  t->at_syntax_oid = dupOrNull(syntax);
  t->at_single_value = a->isSingleValue() ? 1 : 0;
  // Without a storage record the database fields stay null or 0. The defaults that makeRecord
  // works out are not repeated here, so a reader can tell what was actually declared.
  if (auto orv = findOrv(set, a->getOid())) {
    t->at_index[LDCF_INDEX_EQUALITY] = orv->hasEqualityIndex();
    t->at_index[LDCF_INDEX_ORDERING] = orv->hasOrderingIndex();
    t->at_index[LDCF_INDEX_APPROX] = orv->hasApproxIndex();
    t->at_index[LDCF_INDEX_SUBSTR] = orv->hasSubstrIndex();
    t->at_index[LDCF_INDEX_REVERSE] = orv->hasReverseIndex();
    t->at_db_length = atoi(orv->getLength().c_str());
    const auto& names = orv->getDbNames();
    if (!names.empty()) t->at_db_table = strdup(names[0].c_str());
    if (names.size() > 1) t->at_db_column = strdup(names[1].c_str());
  }
  auto kids = children.find(a->getOid());
  t->at_subtypes = toArray(kids == children.end() ? std::vector<std::string>() : kids->second);
  // Only the fields that must exist are tested; a null superior, syntax or database name is a
  // normal value. freeType copes with a half-filled type.
  if (!t->at_oid || !t->at_names || !t->at_name || !t->at_subtypes) {
    freeType(t);
    return nullptr;
  }
  return t;
}

}  // namespace

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

void qualify(asyntaxinfo* r, const std::string& table, const std::string& tableSchema) {
  free(r->asi_table_name);
  free(r->asi_index_name);
  std::string prefix = tableSchema.empty() ? "" : tableSchema + ".";
  r->asi_table_name = strdup((prefix + table).c_str());
  r->asi_index_name = strdup((prefix + table + "I").c_str());
}

// Frees the built records but not the parsed definitions they came from. Any pointer obtained
// earlier from record, objclass or attrtype is dangling afterwards, and the key maps must be
// cleared together with the lists because they point to the same objects.
void SchemaSet::forget() {
  for (asyntaxinfo* r : records) freeRecord(r);
  records.clear();
  recordByKey.clear();
  for (ldcf_objclass* c : classList) freeClass(c);
  classList.clear();
  classes.clear();
  for (ldcf_attrtype* t : types) freeType(t);
  types.clear();
  typeByKey.clear();
}

// The managers in the order their definitions win: the additions file's
// first, then the directories'.
template <typename F>
void eachManager(const SchemaSet& set, F f) {
  if (set.additions) f(*set.additions);
  for (auto& kv : set.managers) f(*kv.second);
}

// Rebuilds all records from the managers' definitions. The order matters: OIDs first, to settle
// which definition is in force, then names, then children and records, which look up superiors
// through those keys. A result of 80 leaves a partly filled set.
int SchemaSet::rebuild(const std::string& tableSchema) {
  forget();
  attrByKey.clear();
  classByOid.clear();
  attrsInForce.clear();
  std::vector<std::shared_ptr<ObjectClass>> classesInForce;
  eachManager(*this, [&](SchemaManager& m) {
    for (auto& at : m.attributesByOid()) {
      if (!attrByKey.emplace(at.first, at.second).second) continue;  // one from an earlier manager wins
      attrsInForce.push_back(at.second);
    }
    for (auto& oc : m.objectClassesByOid())
      if (classByOid.emplace(oc.first, oc.second).second) classesInForce.push_back(oc.second);
  });
  // A second pass, after all OIDs are in. emplace keeps what is there, so a name shared by two
  // types stays with the one whose manager comes first.
  for (auto& at : attrsInForce)
    for (const std::string& n : at->getNames()) attrByKey.emplace(lowered(n), at);
  Children children = childrenOf(*this);
  for (auto& at : attrsInForce) {
    asyntaxinfo* r = makeRecord(*this, at, tableSchema);
    ldcf_attrtype* t = makeType(*this, at, children);
    // Stored before the check below, so that when only one of the pair could be made the set still
    // owns it and forget frees it.
    if (r) records.push_back(r);
    if (t) types.push_back(t);
    if (!r || !t) return 80;
    for (char** n = r->asi_names; n && *n; ++n) recordByKey[*n] = r;
    recordByKey[r->asi_oid] = r;
    for (char** n = t->at_names; n && *n; ++n) typeByKey[*n] = t;
    typeByKey[t->at_oid] = t;
  }
  for (auto& oc : classesInForce) {
    ldcf_objclass* c = makeClass(oc);
    if (!c) return 80;
    classList.push_back(c);
    for (char** n = c->oc_names; n && *n; ++n) classes[*n] = c;
    classes[c->oc_oid] = c;
  }
  return 0;
}

int SchemaSet::readFile(const std::string& p, const std::string& tableSchema, const std::string& recordedAs) {
  size_t slash = p.rfind('/');
  // "etc/V3.user.at" splits into directory "etc" and file "V3.user.at"; a bare file name belongs
  // to ".".
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
  // The syntaxes and matching rules are the host's own; their files are
  // copied into every instance and named among its schema files, so they
  // are accepted (when readable) and add nothing to the schema.
  if (file == "V3.ldapsyntaxes" || file == "V3.matchingrules") {
    FILE* f = fopen(p.c_str(), "r");
    if (!f) return 80;
    fclose(f);
    files.push_back(recordedAs.empty() ? p : recordedAs);
    return 0;
  }
  // The additions file is read on its own, so that its definitions can
  // take the place of the shipped ones with the same OIDs.
  std::unique_ptr<SchemaManager> fresh;
  SchemaManager* m = nullptr;
  if (file == kAdditionsFile) {
    fresh = std::make_unique<SchemaManager>(dir);
    m = fresh.get();
  } else {
    // One manager serves each directory, so files read from the same directory add to the same
    // definitions.
    auto& slot = managers[dir];
    if (!slot) slot = std::make_unique<SchemaManager>(dir);
    m = slot.get();
  }
  int rc = m->readFile(file);
  // On either failure the function returns before rebuild, so the records built earlier stay valid
  // and the file is not listed.
  if (rc == 89) return 89;
  if (rc != 0) return 80;
  // Moved in only after a successful read: a failed one drops the new manager and keeps the
  // previous additions, a good one replaces them as a whole.
  if (fresh) additions = std::move(fresh);
  files.push_back(recordedAs.empty() ? p : recordedAs);
  return rebuild(tableSchema);
}

std::shared_ptr<Attribute> SchemaSet::attrDef(const std::string& key) const {
  auto it = attrByKey.find(key);
  // OIDs are stored as written and names in lower case, so "Mail" misses at first and is found as
  // "mail".
  if (it == attrByKey.end()) it = attrByKey.find(lowered(key));
  return it == attrByKey.end() ? nullptr : it->second;
}

std::shared_ptr<ORVAttribute> SchemaSet::storageDef(const std::string& oid) const {
  std::shared_ptr<ORVAttribute> found;
  eachManager(*this, [&](SchemaManager& m) {
    // eachManager cannot be stopped early, so the managers after the first match are skipped here.
    // The search is separate from that for the type, so a type redefined in the additions file can
    // still use a directory's storage record.
    if (found) return;
    auto it = m.orvAttributes().find(oid);
    if (it != m.orvAttributes().end()) found = it->second;
  });
  return found;
}

std::shared_ptr<ObjectClass> SchemaSet::classDef(const std::string& oid) const {
  auto it = classByOid.find(oid);
  return it == classByOid.end() ? nullptr : it->second;
}

int SchemaSet::origin(const std::string& oid, int kind) const {
  auto holds = [&](const SchemaManager& m) {
    return kind == 0 ? m.attributesByOid().count(oid) != 0
           : kind == 1 ? m.objectClassesByOid().count(oid) != 0
                       : m.orvAttributes().count(oid) != 0;
  };
  // The directories are asked first, so an OID defined both there and in the additions file gives
  // 2, although the additions' definition is the one in force. 1 means the additions file alone, 0
  // neither.
  for (auto& kv : managers)
    if (holds(*kv.second)) return 2;
  return additions && holds(*additions) ? 1 : 0;
}

// The set keeps ownership of the result, which is valid until the set is next rebuilt or
// destroyed. The two look-ups below follow the same rule.
asyntaxinfo* SchemaSet::record(const char* key) const {
  if (!key) return nullptr;
  auto it = recordByKey.find(key);
  return it == recordByKey.end() ? nullptr : it->second;
}

ldcf_objclass* SchemaSet::objclass(const char* key) const {
  if (!key) return nullptr;
  auto it = classes.find(key);
  return it == classes.end() ? nullptr : it->second;
}

ldcf_attrtype* SchemaSet::attrtype(const char* key) const {
  if (!key) return nullptr;
  auto it = typeByKey.find(key);
  return it == typeByKey.end() ? nullptr : it->second;
}

}  // namespace srvschema
