// manager_compare.cpp - SchemaManager: comparing two schemas, merging one
// into another, and the collision check and reports of V3.modifiedschema.
//
// Every walk gathers the keys to remove and removes them afterwards, so no
// table changes while it is walked.
#include "schema/include/schemamanager.h"
#include "schema/common/trace_scope.h"

using schematrace::Scope;
using schematrace::Scope43;

namespace {

template <class Table> void eraseKeys(Table &table, const std::set<std::string> &keys) {
  for (const std::string &k : keys)
    table.erase(k);
}

template <class Table> bool holds(const Table &table, const std::string &key) {
  return table.find(key) != table.end();
}

// Drops from mine what theirs holds in the same form (by key) and what is
// excluded; drop(def) is told about each dropped definition.
template <class Table, class Equal, class Drop>
void compareTable(SchemaManager &self, Table &mine, const Table &theirs, Equal equal, Drop drop) {
  std::set<std::string> gone;
  for (const auto &[key, def] : mine) {
    auto other = theirs.find(key);
    bool same = other != theirs.end() && equal(*def, *other->second);
    if (self.isExcluded(def->getOid()) || same) {
      gone.insert(key);
      drop(*def);
    }
  }
  eraseKeys(mine, gone);
}

// Keeps in mine only what collides with the other manager.
template <class Table, class Collides> void keepCollisions(Table &mine, Collides collides) {
  std::set<std::string> clear;
  for (const auto &[key, def] : mine)
    if (!collides(*def))
      clear.insert(key);
  eraseKeys(mine, clear);
}

template <class Table>
std::string report(const Table &table, const char *none, const char *heading) {
  if (table.empty())
    return none;
  std::string out = heading;
  for (const auto &entry : table)
    out += entry.second->getOidAndName();
  return out;
}

} // namespace

bool SchemaManager::compSchemas(SchemaManager *other) {
  Scope<0x53051B00> t(this);
  return compAttrTables(other) && compORVAttrTables(other) && compObjTables(other);
}

bool SchemaManager::compAttrTables(SchemaManager *other) {
  Scope43<0x53050E00> t(this);
  compareTable(
      *this, attrTable, other->attrTable,
      [](const Attribute &a, const Attribute &b) { return a.attrsEqual(b); },
      [this](Attribute &d) { delOidFromFileSet(d.getOid()); });
  return true;
}

bool SchemaManager::compORVAttrTables(SchemaManager *other) {
  Scope43<0x53050F00> t(this);
  compareTable(
      *this, orvAttrTable, other->orvAttrTable,
      [](const ORVAttribute &a, const ORVAttribute &b) { return a.orvAttrsEqual(b); },
      [](ORVAttribute &) {});
  return true;
}

bool SchemaManager::compObjTables(SchemaManager *other) {
  Scope43<0x53050D00> t(this);
  compareTable(
      *this, ocTable, other->ocTable,
      [](const ObjectClass &a, const ObjectClass &b) { return a.objsEqual(b); },
      [this](ObjectClass &d) { delOidFromFileSet(d.getOid()); });
  return true;
}

bool SchemaManager::mergeSchemas(SchemaManager *other) {
  Scope<0x53051500> t(this);
  return mergeAttrs(other) && mergeORVAttrs(other) && mergeObjClasses(other);
}

SchemaManager::OidSet *SchemaManager::findOidInSet(SchemaManager *other, const std::string &oid) {
  Scope43<0x53051900> t(this);
  auto theirs = other->searchOrder();
  auto mine = searchOrder();
  for (size_t i = 0; i < theirs.size(); ++i)
    if (theirs[i]->count(oid))
      return mine[i];
  SCHEMA_DEBUG(t, "findOidInSet: Unable to find OID, %s, in set.\n", oid.c_str());
  return nullptr;
}

namespace {

// The merge of definitions kept by name and by OID (attribute types,
// object classes). A definition whose name this manager already has takes
// the place of this manager's one, in the file that held it.
template <class Def>
bool mergeNamed(SchemaManager &self, SchemaManager *other,
                std::map<std::string, std::shared_ptr<Def>> &byName,
                std::map<std::string, std::shared_ptr<Def>> &byOid,
                std::map<std::string, std::shared_ptr<Def>> &otherByName,
                std::map<std::string, std::shared_ptr<Def>> &otherByOid,
                const std::array<SchemaManager::OidSet *, 6> &fileSets, const char *who) {
  std::set<std::string> names, oids;
  for (const auto &[key, def] : otherByName) {
    std::string n = def->getFirstNameLower();
    std::string i = def->getOid();
    auto named = byName.find(n);
    if (named != byName.end()) {
      // Normally the definition of that name has the same OID; if it has
      // another, the merged one takes its place in its file too.
      auto replaced = byOid.count(i) ? byOid[i] : named->second;
      std::string oldOid = replaced->getOid();
      auto it = byName.find(replaced->getFirstNameLower());
      if (it != byName.end() && it->second == replaced)
        byName.erase(it);
      byName.erase(n);
      if (byOid.count(oldOid) && byOid[oldOid] == replaced)
        byOid.erase(oldOid);
      if (oldOid != i) {
        for (SchemaManager::OidSet *set : fileSets)
          if (set->erase(oldOid)) {
            set->insert(i);
            break;
          }
      }
    } else {
      SchemaManager::OidSet *set = self.findOidInSet(other, i);
      if (!set) {
        SCHEMA_DEBUG_GLOBAL("%s: findOidInSet returned NULL\n", who);
        return false;
      }
      set->insert(i);
    }
    byName.insert_or_assign(n, def);
    byOid.insert_or_assign(i, def);
    names.insert(n);
    oids.insert(i);
  }
  eraseKeys(otherByName, names);
  eraseKeys(otherByOid, oids);
  return true;
}

} // namespace

bool SchemaManager::mergeAttrs(SchemaManager *other) {
  Scope43<0x53051600> t(this);
  return mergeNamed(*this, other, attrTable, attrOidTable, other->attrTable, other->attrOidTable,
                    searchOrder(), "mergeAttrs");
}

bool SchemaManager::mergeObjClasses(SchemaManager *other) {
  Scope43<0x53051800> t(this);
  return mergeNamed(*this, other, ocTable, ocOidTable, other->ocTable, other->ocOidTable,
                    searchOrder(), "mergeObjClasses");
}

bool SchemaManager::mergeORVAttrs(SchemaManager *other) {
  Scope43<0x53051700> t(this);
  std::set<std::string> merged;
  for (const auto &[oid, def] : other->orvAttrTable) {
    if (!orvAttrTable.erase(oid)) {
      OidSet *set = findOidInSet(other, oid);
      if (!set) {
        SCHEMA_DEBUG(t, "mergeORVAttrs: findOidInSet returned NULL\n");
        return false;
      }
      set->insert(oid);
    }
    orvAttrTable.emplace(oid, def);
    merged.insert(oid);
  }
  eraseKeys(other->orvAttrTable, merged);
  return true;
}

bool SchemaManager::checkCollisions(SchemaManager *other) {
  Scope<0x53051C00> t(this);
  return checkObjClasses(other) && checkAttrs(other) && checkORVAttrs(other);
}

bool SchemaManager::checkObjClasses(SchemaManager *other) {
  Scope43<0x53052000> t(this);
  keepCollisions(ocTable, [other](ObjectClass &d) {
    std::string oid = d.getOid();
    return holds(other->ocTable, d.getFirstNameLower()) || holds(other->ocOidTable, oid) ||
           holds(other->attrOidTable, oid) || holds(other->orvAttrTable, oid);
  });
  return true;
}

bool SchemaManager::checkAttrs(SchemaManager *other) {
  Scope43<0x53052100> t(this);
  keepCollisions(attrTable, [other](Attribute &d) {
    std::string oid = d.getOid();
    return holds(other->attrTable, d.getFirstNameLower()) || holds(other->attrOidTable, oid) ||
           holds(other->ocOidTable, oid) || holds(other->orvAttrTable, oid);
  });
  return true;
}

bool SchemaManager::checkORVAttrs(SchemaManager *other) {
  Scope43<0x53052200> t(this);
  keepCollisions(orvAttrTable, [other](ORVAttribute &d) {
    std::string oid = d.getOid();
    return holds(other->orvAttrTable, oid) || holds(other->ocOidTable, oid) ||
           holds(other->attrOidTable, oid);
  });
  return true;
}

std::string SchemaManager::getOcTable() {
  Scope<0x53052300> t(this);
  return report(ocTable, "No objectClasses definition collisions found.\n",
                "The following objectClasses definition collisions found:\n");
}

std::string SchemaManager::getAttrTable() {
  Scope<0x53052500> t(this);
  return report(attrTable, "No attributeTypes definition collisions found.\n",
                "The following attributeTypes collisions found:\n");
}

std::string SchemaManager::getORVAttrTable() {
  Scope<0x53052400> t(this);
  return report(orvAttrTable, "No ORVAttributeTypes definition collisions found.\n",
                "The following ORVAttributeTypes definition collisions found:\n");
}
