// A modification of the subschema entry: its values parsed with the schema
// file parser, applied to the additions file of the loaded schema, the
// proposal read from the loaded schema's files with that new additions
// file, its checks, and the additions file written and put in place.
//
// The new additions file is first written into a private directory beside
// the loaded one, so that putting it in place is one rename on the same
// file system; the old file is kept (as a hard link) until the commit, so
// that it can be put back when a back end fails to commit.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/schema_internal.h"

using srvschema::CaseLess;
using srvschema::SchemaSet;

namespace {

enum Kind { kType = 0, kClass = 1, kStorage = 2 };

const char* const kKeyword[] = {"attributetypes", "objectclasses", "ORVAttributetypes"};

// The modification in progress (with the facility's mutex held).
struct Pending {
  std::string scratch;    // private directory beside the additions file
  std::string additions;  // the loaded schema's additions file
  std::string staged;     // the new additions file, once written
  std::string kept;       // the old one while the new one is in place
  bool installed = false;
  std::vector<ldcf_schema_change> changes;
  // The scratch directory goes with the record, whatever ended it.
  ~Pending() {
    if (!staged.empty()) unlink(staged.c_str());
    if (!scratch.empty()) {
      unlink((scratch + "/" + srvschema::kAdditionsFile).c_str());
      rmdir(scratch.c_str());
    }
  }
};
Pending* g_pending = nullptr;

// One definition of the additions file.
struct Def {
  std::shared_ptr<Attribute> type;
  std::shared_ptr<ObjectClass> cls;
  std::shared_ptr<ORVAttribute> storage;
  std::string line() const {
    std::ostringstream out;
    if (type) type->dump(out);
    else if (cls) cls->dump(out);
    else if (storage) storage->dump(out);
    return out.str();
  }
};
using Content = std::map<std::pair<int, std::string>, Def>;  // by kind and OID

struct Failure {
  int rc;
  std::string text;
};

// A scratch directory with one schema file in it, parsed by the schema
// file parser; the manager keeps what it read.
struct Parsed {
  std::string dir;
  std::unique_ptr<SchemaManager> manager;
  ~Parsed() {
    if (dir.empty()) return;
    unlink((dir + "/" + srvschema::kAdditionsFile).c_str());
    rmdir(dir.c_str());
  }
};

bool writeWhole(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

void removeTree(const std::string& dir) {
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int kind, struct FTW*) {
        return kind == FTW_DP ? rmdir(path) : unlink(path);
      },
      8, FTW_DEPTH | FTW_PHYS);
}

// Reads text as an additions file in a private directory of its own. The
// parser's diagnostics of a value that does not parse are not kept: the
// client gets the answer, and values must not fill the disk.
bool parseText(const std::string& text, Parsed& out) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/wev-schemamod-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return false;
  out.dir = buf.data();
  if (!writeWhole(out.dir + "/" + srvschema::kAdditionsFile, text)) return false;
  out.manager = std::make_unique<SchemaManager>(out.dir);
  if (out.manager->readFile(srvschema::kAdditionsFile) == 0) return true;
  if (!out.manager->getDiagnosticsDir().empty()) removeTree(out.manager->getDiagnosticsDir());
  return false;
}

bool isNumericOid(const std::string& s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' && s[i + 1] == '.') return false;
    if (s[i] != '.' && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// A name of a type or class: letters, digits and hyphens, from a letter
// (a type's name is its table's name when it has no storage record).
bool isKeystring(const std::string& s) {
  if (s.empty() || s.size() > 128 || !isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// A table or column name of a storage record: it reaches the store's
// statements, so only plain identifiers are taken; 30 characters leave
// room for the prefix of the table a widening rebuilds into.
bool isIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 30) return false;
  if (!((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// One value as one definition of the kind; null with *why set otherwise.
// A value naming what to delete needs no name.
std::unique_ptr<Def> parseValue(int kind, const std::string& value, bool needName, std::string* why) {
  if (value.find('\0') != std::string::npos) {
    *why = "a definition holds a NUL character";
    return nullptr;
  }
  Parsed p;
  if (!parseText(std::string(kKeyword[kind]) + "=" + value + "\n", p)) {
    *why = p.manager ? std::string("not a valid ") + kKeyword[kind] + " value: " + value
                     : "the definition cannot be parsed here";
    return nullptr;
  }
  const SchemaManager& m = *p.manager;
  size_t types = m.attributesByOid().size(), classes = m.objectClassesByOid().size(),
         storage = m.orvAttributes().size();
  size_t mine = kind == kType ? types : kind == kClass ? classes : storage;
  if (mine != 1 || types + classes + storage != 1) {
    *why = std::string("one ") + kKeyword[kind] + " definition per value: " + value;
    return nullptr;
  }
  auto def = std::make_unique<Def>();
  std::string oid;
  if (kind == kType) {
    def->type = m.attributesByOid().begin()->second;
    oid = def->type->getOid();
    if (needName && def->type->getNames().empty()) *why = "an attribute type needs a name: " + value;
  } else if (kind == kClass) {
    def->cls = m.objectClassesByOid().begin()->second;
    oid = def->cls->getOid();
    if (needName && def->cls->getNames().empty()) *why = "an object class needs a name: " + value;
  } else {
    def->storage = m.orvAttributes().begin()->second;
    oid = def->storage->getOid();
    for (const std::string& n : def->storage->getDbNames())
      if (!isIdentifier(n)) *why = "a table or column name of letters, digits and _ (at most 30): " + n;
    const std::string& len = def->storage->getLength();
    if (len.empty() || len.size() > 9 || len.find_first_not_of("0123456789") != std::string::npos)
      *why = "a LENGTH of digits: " + len;
  }
  if (!isNumericOid(oid)) *why = "a numeric OID: " + oid;
  for (const std::string& n : def->type ? def->type->getNames() : def->cls ? def->cls->getNames() : std::vector<std::string>())
    if (!isKeystring(n)) *why = "a name of letters, digits and hyphens: " + n;
  if (!why->empty()) return nullptr;
  return def;
}

std::string oidOf(const Def& d) {
  return d.type ? d.type->getOid() : d.cls ? d.cls->getOid() : d.storage->getOid();
}

int kindOfType(const char* type) {
  if (!type) return -1;
  std::string t = type;
  size_t semi = t.find(';');
  if (semi != std::string::npos) t.resize(semi);
  for (int k = kType; k <= kStorage; ++k)
    if (strcasecmp(t.c_str(), kKeyword[k]) == 0) return k;
  if (t == "2.5.21.5") return kType;
  if (t == "2.5.21.6") return kClass;
  return -1;
}

// Whether the loaded schema defines the OID (as any kind, a storage record
// only as one), and the names another OID of the kind already has.
bool defined(const SchemaSet& cur, const std::string& oid, int kind) {
  if (kind == kStorage) return static_cast<bool>(cur.storageDef(oid));
  return kind == kType ? static_cast<bool>(cur.attrDef(oid)) : static_cast<bool>(cur.classDef(oid));
}

std::string nameTaken(const SchemaSet& cur, const Def& d) {
  std::vector<std::string> names = d.type ? d.type->getNames() : d.cls ? d.cls->getNames() : std::vector<std::string>();
  for (const std::string& n : names) {
    if (d.type) {
      ldcf_attrtype* t = cur.attrtype(n.c_str());
      if (t && oidOf(d) != t->at_oid) return n;
    } else {
      ldcf_objclass* c = cur.objclass(n.c_str());
      if (c && oidOf(d) != c->oc_oid) return n;
    }
  }
  return std::string();
}

// The names a definition of the modification gives: one OID a name.
bool claimNames(std::map<std::string, std::string, CaseLess> (&names)[2], const Def& d, std::string* clash) {
  if (d.storage) return true;
  auto& mine = names[d.type ? 0 : 1];
  for (const std::string& n : d.type ? d.type->getNames() : d.cls->getNames()) {
    auto it = mine.emplace(n, oidOf(d)).first;
    if (it->second != oidOf(d)) {
      *clash = n;
      return false;
    }
  }
  return true;
}

// The additions file of the loaded schema as definitions.
Content loadedAdditions(const SchemaSet& cur) {
  Content c;
  if (!cur.additions) return c;
  for (auto& kv : cur.additions->attributesByOid()) c[{kType, kv.first}].type = kv.second;
  for (auto& kv : cur.additions->objectClassesByOid()) c[{kClass, kv.first}].cls = kv.second;
  for (auto& kv : cur.additions->orvAttributes()) c[{kStorage, kv.first}].storage = kv.second;
  return c;
}

struct Applied {
  Content content;
  std::map<std::string, int> typeChange, classChange;  // by OID: LDCF_CHANGE_*
};

void note(std::map<std::string, int>& changes, const std::string& oid, int change) {
  auto it = changes.find(oid);
  if (it == changes.end()) {
    changes[oid] = change;
    return;
  }
  // Added and changed again in one modification is still an add; a
  // deletion of what the modification added leaves nothing to tell.
  if (it->second == LDCF_CHANGE_ADD && change == LDCF_CHANGE_DELETE) changes.erase(it);
  else if (it->second != LDCF_CHANGE_ADD) it->second = change;
}

bool apply(const SchemaSet& cur, const LDAPMod* mods, Applied& a, Failure& f) {
  a.content = loadedAdditions(cur);
  std::set<std::pair<int, std::string>> added;
  std::map<std::string, std::string, CaseLess> newNames[2];  // name -> OID, per kind
  for (const LDAPMod* m = mods; m; m = m->mod_next) {
    const int kind = kindOfType(m->mod_type);
    if (kind < 0) {
      f = {53, std::string("only attributetypes, objectclasses and ORVAttributetypes of the schema can be changed, not ") +
                   (m->mod_type ? m->mod_type : "")};
      return false;
    }
    const int op = m->mod_op & ~LDAP_MOD_BVALUES;
    std::vector<std::string> values;
    if (m->mod_op & LDAP_MOD_BVALUES) {
      for (struct berval** v = m->mod_bvalues; v && *v; ++v)
        values.push_back((*v)->bv_val ? std::string((*v)->bv_val, (*v)->bv_len) : std::string());
    } else {
      for (char** v = m->mod_values; v && *v; ++v) values.emplace_back(*v);
    }
    if (op != LDAP_MOD_ADD && op != LDAP_MOD_DELETE && op != LDAP_MOD_REPLACE) {
      f = {2, "unknown modification operation"};
      return false;
    }
    if (values.empty()) {
      // A replace or delete without values would remove the whole schema.
      f = {53, std::string("the definitions to ") + (op == LDAP_MOD_ADD ? "add" : op == LDAP_MOD_DELETE ? "delete" : "replace") +
                   " must be given as values of " + kKeyword[kind]};
      return false;
    }
    for (const std::string& v : values) {
      std::string why;
      std::unique_ptr<Def> d = parseValue(kind, v, op != LDAP_MOD_DELETE, &why);
      if (!d) {
        f = {21, why};
        return false;
      }
      const std::string oid = oidOf(*d);
      const auto key = std::make_pair(kind, oid);
      const bool inForce = defined(cur, oid, kind) || (a.content.count(key) && !added.count(key));
      const bool addedHere = added.count(key) != 0;
      if (op == LDAP_MOD_ADD) {
        if (inForce || addedHere || (kind != kStorage && (defined(cur, oid, 1 - kind) || added.count({1 - kind, oid})))) {
          f = {20, std::string(kKeyword[kind]) + " " + oid + " is already defined"};
          return false;
        }
        std::string taken = nameTaken(cur, *d);
        if (!taken.empty() || !claimNames(newNames, *d, &taken)) {
          f = {20, "the name " + taken + " is already defined"};
          return false;
        }
        a.content[key] = *d;
        added.insert(key);
      } else {
        if (!inForce && !addedHere) {
          f = {16, std::string(kKeyword[kind]) + " " + oid + " is not defined"};
          return false;
        }
        if (op == LDAP_MOD_REPLACE) {
          std::string taken = nameTaken(cur, *d);
          if (!taken.empty() || !claimNames(newNames, *d, &taken)) {
            f = {20, "the name " + taken + " is already defined"};
            return false;
          }
          a.content[key] = *d;
        } else {
          if (cur.origin(oid, kind) == 2) {
            f = {53, std::string(kKeyword[kind]) + " " + oid + " is defined by a schema file of the server; only "
                     "definitions made over LDAP can be deleted"};
            return false;
          }
          a.content.erase(key);
          added.erase(key);
          // A type goes with its storage record.
          if (kind == kType && cur.origin(oid, kStorage) != 2) a.content.erase({kStorage, oid});
        }
      }
      const int change = op == LDAP_MOD_ADD ? LDCF_CHANGE_ADD : op == LDAP_MOD_DELETE ? LDCF_CHANGE_DELETE : LDCF_CHANGE_REPLACE;
      if (kind == kClass) note(a.classChange, oid, change);
      // A storage record changes its type.
      else if (kind == kType) note(a.typeChange, oid, change);
      else if (!a.typeChange.count(oid) && defined(cur, oid, kType)) note(a.typeChange, oid, LDCF_CHANGE_REPLACE);
    }
  }
  // The schema files write a storage record only with its type: a type of
  // a shipped file whose record changes is copied into the additions file.
  for (auto& kv : a.content) {
    if (kv.first.first != kStorage || a.content.count({kType, kv.first.second})) continue;
    if (auto t = cur.attrDef(kv.first.second)) a.content[{kType, kv.first.second}].type = t;
  }
  return true;
}

std::string text(const Content& c) {
  std::string out;
  // Types before their storage records, as the shipped files have them.
  for (int kind : {kType, kStorage, kClass})
    for (auto& kv : c)
      if (kv.first.first == kind) out += kv.second.line();
  return out;
}

std::string nameOf(const std::vector<std::string>& names, const std::string& oid) {
  return names.empty() ? oid : names[0];
}

// The OID and names by which others may name an element.
using Names = std::set<std::string, CaseLess>;
Names spellings(const std::string& oid, char** names) {
  Names out{oid};
  for (char** n = names; n && *n; ++n) out.insert(*n);
  return out;
}

// The spellings of before that after no longer has.
Names gone(const Names& before, const Names& after) {
  Names out;
  for (const std::string& n : before)
    if (!after.count(n)) out.insert(n);
  return out;
}

std::string label(const ldcf_objclass* c) { return c->oc_names && c->oc_names[0] ? c->oc_names[0] : c->oc_oid; }

// The proposal's own consistency, for what the modification touched.
bool check(const SchemaSet& prop, const SchemaSet& cur, const Applied& a, Failure& f) {
  for (auto& [oid, change] : a.typeChange) {
    if (change == LDCF_CHANGE_DELETE) continue;
    auto t = prop.attrDef(oid);
    if (!t) {
      f = {80, "attribute type " + oid + " is missing from the proposed schema"};
      return false;
    }
    for (const std::string& s : t->getSuperior())
      if (!prop.attrDef(s)) {
        f = {80, "attribute type " + nameOf(t->getNames(), oid) + " names the unknown superior type " + s};
        return false;
      }
    // Without a storage record the store names the table after the type.
    if (!prop.storageDef(oid) && !isIdentifier(t->getFirstName())) {
      f = {53, "attribute type " + t->getFirstName() + " needs an ORVAttributetypes record naming its table"};
      return false;
    }
  }
  for (auto& kv : a.content)
    if (kv.first.first == kStorage && !prop.attrDef(kv.first.second)) {
      f = {80, "storage record " + kv.first.second + " names no attribute type"};
      return false;
    }
  for (auto& [oid, change] : a.classChange) {
    if (change == LDCF_CHANGE_DELETE) continue;
    auto c = prop.classDef(oid);
    if (!c) {
      f = {80, "object class " + oid + " is missing from the proposed schema"};
      return false;
    }
    for (const std::string& s : c->getSuperior())
      if (!prop.objclass(s.c_str())) {
        f = {80, "object class " + nameOf(c->getNames(), oid) + " names the unknown superior class " + s};
        return false;
      }
    for (const auto& list : {c->getReqAttrs(), c->getOptAttrs()})
      for (const std::string& t : list)
        if (!prop.attrDef(t)) {
          f = {80, "object class " + nameOf(c->getNames(), oid) + " names the unknown attribute type " + t};
          return false;
        }
  }
  // What a deletion or a rename takes away must not be named by what stays.
  for (auto& [oid, change] : a.typeChange) {
    ldcf_attrtype* was = cur.attrtype(oid.c_str());
    ldcf_attrtype* now = change == LDCF_CHANGE_DELETE ? nullptr : prop.attrtype(oid.c_str());
    const auto names = gone(spellings(oid, was ? was->at_names : nullptr), now ? spellings(oid, now->at_names) : Names());
    for (auto& at : prop.attrsInForce)
      for (const std::string& s : at->getSuperior())
        if (names.count(s)) {
          f = {80, "attribute type " + s + " is the superior of " + at->getFirstName()};
          return false;
        }
    for (ldcf_objclass* c : prop.classList)
      for (char** l : {c->oc_must, c->oc_may})
        for (char** n = l; n && *n; ++n)
          if (names.count(*n)) {
            f = {80, std::string("attribute type ") + *n + " is used by object class " + label(c)};
            return false;
          }
  }
  for (auto& [oid, change] : a.classChange) {
    ldcf_objclass* was = cur.objclass(oid.c_str());
    ldcf_objclass* now = change == LDCF_CHANGE_DELETE ? nullptr : prop.objclass(oid.c_str());
    const auto names = gone(spellings(oid, was ? was->oc_names : nullptr), now ? spellings(oid, now->oc_names) : Names());
    for (ldcf_objclass* c : prop.classList)
      for (char** s = c->oc_sup; s && *s; ++s)
        if (names.count(*s)) {
          f = {80, std::string("object class ") + *s + " is the superior of " + label(c)};
          return false;
        }
  }
  return true;
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool isAdditions(const std::string& path) {
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) == srvschema::kAdditionsFile;
}

int propose(const LDAPMod* mods, Failure& f) {
  SchemaSet& cur = srvschema::currentSet();
  std::string additions;
  for (const std::string& p : cur.files)
    if (isAdditions(p)) additions = p;
  if (additions.empty()) {
    f = {53, "no schema file receives schema changes"};
    return 53;
  }
  Applied a;
  if (!apply(cur, mods, a, f)) return f.rc;
  auto p = std::make_unique<Pending>();
  p->additions = additions;
  std::string tmpl = dirOf(additions) + "/.schemamod-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    f = {80, "no scratch directory beside " + additions};
    return 80;
  }
  p->scratch = buf.data();
  const std::string scratchFile = p->scratch + "/" + srvschema::kAdditionsFile;
  auto fail = [&](int rc, const std::string& why) {
    f = {rc, why};
    return rc;
  };
  if (!writeWhole(scratchFile, text(a.content))) return fail(80, "cannot write " + scratchFile);
  auto prop = std::make_unique<SchemaSet>();
  for (const std::string& path : cur.files) {
    int rc = isAdditions(path) ? prop->readFile(scratchFile, srvschema::tableSchema(), path)
                               : prop->readFile(path, srvschema::tableSchema());
    if (rc != 0) return fail(80, "the proposed schema cannot be read from " + path);
  }
  if (!check(*prop, cur, a, f)) return fail(f.rc, f.text);
  // Attribute types first: a class may name a type of the same change.
  for (auto& [oid, change] : a.typeChange) {
    void* e = change == LDCF_CHANGE_DELETE ? static_cast<void*>(cur.attrtype(oid.c_str()))
                                           : static_cast<void*>(prop->attrtype(oid.c_str()));
    if (!e) return fail(80, "attribute type " + oid + " has no record");
    p->changes.push_back({LDCF_ELEMENT_ATTRTYPE, change, e, nullptr});
  }
  for (auto& [oid, change] : a.classChange) {
    void* e = change == LDCF_CHANGE_DELETE ? static_cast<void*>(cur.objclass(oid.c_str()))
                                           : static_cast<void*>(prop->objclass(oid.c_str()));
    if (!e) return fail(80, "object class " + oid + " has no record");
    p->changes.push_back({LDCF_ELEMENT_OBJCLASS, change, e, nullptr});
  }
  for (size_t i = 0; i + 1 < p->changes.size(); ++i) p->changes[i].next = &p->changes[i + 1];
  srvschema::setProposed(std::move(prop));
  g_pending = p.release();
  return 0;
}

}  // namespace

namespace srvschema {

void modificationEnded(bool committed) {
  Pending* p = g_pending;
  g_pending = nullptr;
  if (!p) return;
  if (p->installed && !committed && !p->kept.empty()) rename(p->kept.c_str(), p->additions.c_str());
  if (!p->kept.empty()) unlink(p->kept.c_str());
  delete p;
}

}  // namespace srvschema

extern "C" {

int ldcf_api_propose_modification(const LDAPMod* mods, char* text, size_t textlen) {
  std::lock_guard<std::mutex> lock(srvschema::facilityMutex());
  srvschema::modificationEnded(false);
  srvschema::setProposed(nullptr);
  Failure f{0, ""};
  int rc = 53;
  try {
    rc = mods ? propose(mods, f) : (f = {53, "no modification"}).rc;
  } catch (const std::exception& e) {
    // Out of memory or a parser fault: the modification alone fails.
    srvschema::modificationEnded(false);
    srvschema::setProposed(nullptr);
    f = {80, std::string("the schema change failed: ") + e.what()};
    rc = 80;
  }
  if (text && textlen) snprintf(text, textlen, "%s", f.text.c_str());
  return rc;
}

const ldcf_schema_change* ldcf_api_proposed_changes(void) {
  std::lock_guard<std::mutex> lock(srvschema::facilityMutex());
  return g_pending && !g_pending->changes.empty() ? &g_pending->changes[0] : nullptr;
}

int ldcf_api_proposed_schema_stage(void) {
  std::lock_guard<std::mutex> lock(srvschema::facilityMutex());
  Pending* p = g_pending;
  if (!p || p->installed) return 80;
  // The schema file writer makes the file from what the parser read back.
  SchemaManager m(p->scratch);
  if (m.readFile(srvschema::kAdditionsFile) != 0) return 80;
  const SchemaManager::OidSet* oids = m.fileOidSet(srvschema::kAdditionsFile);
  const std::string staged = p->scratch + "/staged";
  if (!oids || m.writeSetToFile(*oids, staged) != 0) return 80;
  int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) {
    unlink(staged.c_str());
    return 80;
  }
  p->staged = staged;
  return 0;
}

int ldcf_api_proposed_schema_install(void) {
  std::lock_guard<std::mutex> lock(srvschema::facilityMutex());
  Pending* p = g_pending;
  if (!p || p->staged.empty() || p->installed) return 80;
  const std::string kept = p->scratch + "/kept";
  struct stat st;
  bool had = stat(p->additions.c_str(), &st) == 0;
  if (had && link(p->additions.c_str(), kept.c_str()) != 0) return 80;
  if (had) chmod(p->staged.c_str(), st.st_mode & 07777);
  if (rename(p->staged.c_str(), p->additions.c_str()) != 0) {
    if (had) unlink(kept.c_str());
    return 80;
  }
  p->staged.clear();
  p->kept = had ? kept : std::string();
  p->installed = true;
  // The rename is durable once the directory is.
  int dfd = open(dirOf(p->additions).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

int ldcf_api_proposed_schema_uninstall(void) {
  std::lock_guard<std::mutex> lock(srvschema::facilityMutex());
  Pending* p = g_pending;
  if (!p || !p->installed) return 80;
  int rc = p->kept.empty() ? unlink(p->additions.c_str()) : rename(p->kept.c_str(), p->additions.c_str());
  if (rc != 0) return 80;
  p->kept.clear();
  p->installed = false;
  return 0;
}

}  // extern "C"
