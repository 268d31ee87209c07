// manager.cpp - SchemaManager: the known files and their OID sets, the
// lookups and the debugging prints.
#include "schema/include/schemamanager.h"
#include "schema/common/trace_scope.h"
#include "schema/src/cclass.h"

#include <iostream>

using schematrace::Scope;
using schematrace::Scope43;

SchemaManager::SchemaManager(const std::string &dir) : directory(dir) {}

SchemaManager::~SchemaManager() = default;

SchemaManager::OidSet *SchemaManager::setOfFile(const std::string &fileName) {
  if (fileName == "V3.user.at")
    return &userAtOidSet;
  if (fileName == "V3.user.oc")
    return &userOcOidSet;
  if (fileName == "V3.orv.at")
    return &orvAtOidSet;
  if (fileName == "V3.orv.oc")
    return &orvOcOidSet;
  if (fileName == "V3.system.at")
    return &sysAtOidSet;
  if (fileName == "V3.system.oc")
    return &sysOcOidSet;
  if (fileName == "V3.modifiedschema")
    return &modSchOidSet;
  return nullptr;
}

const SchemaManager::OidSet *SchemaManager::fileOidSet(const std::string &fileName) const {
  return const_cast<SchemaManager *>(this)->setOfFile(fileName);
}

std::array<SchemaManager::OidSet *, 6> SchemaManager::searchOrder() {
  return {&userOcOidSet, &userAtOidSet, &orvOcOidSet, &orvAtOidSet, &sysOcOidSet, &sysAtOidSet};
}

std::string SchemaManager::convert(const std::string &text) { return schemac::lower(text); }

Attribute SchemaManager::getAttr(const std::string &key) {
  Scope<0x53050400> t(this);
  auto it = attrTable.find(convert(key));
  if (it != attrTable.end())
    return *it->second;
  auto byOid = attrOidTable.find(key);
  return byOid != attrOidTable.end() ? *byOid->second : Attribute();
}

ORVAttribute SchemaManager::getORVAttr(const std::string &oid) {
  Scope<0x53050500> t(this);
  auto it = orvAttrTable.find(oid);
  return it != orvAttrTable.end() ? *it->second : ORVAttribute();
}

ObjectClass SchemaManager::getObjClass(const std::string &key) {
  Scope<0x53050600> t(this);
  auto it = ocTable.find(key);
  if (it != ocTable.end())
    return *it->second;
  auto byOid = ocOidTable.find(key);
  return byOid != ocOidTable.end() ? *byOid->second : ObjectClass();
}

namespace {

template <class Table> void dumpTable(const char *heading, const Table &table) {
  std::cout << heading;
  for (const auto &[key, def] : table) {
    std::cout << '\n' << key << '\t';
    def->dump();
    std::cout << '\n';
  }
  std::cout << '\n' << std::flush;
}

} // namespace

void SchemaManager::dumpAttrTable() {
  Scope<0x53050100> t(this);
  dumpTable("AttributeTable contains:\nKey\nValue\n", attrTable);
}

void SchemaManager::dumpORVAttrTable() {
  Scope<0x53050200> t(this);
  dumpTable("ORVAttributeTable contains:\nKey\nValue\n", orvAttrTable);
}

void SchemaManager::dumpOcTable() {
  Scope<0x53050300> t(this);
  dumpTable("ObjectClassTable contains:\nKey\tValue\n", ocTable);
}

void SchemaManager::dumpSet(const char *heading, const OidSet &set) {
  std::cout << heading;
  for (const std::string &oid : set)
    std::cout << oid << '\n';
  std::cout << '\n' << std::flush;
}

void SchemaManager::dumpUserOc() {
  Scope<0x53050700> t(this);
  dumpSet("OIDs from the V3.user.oc file\n", userOcOidSet);
}

void SchemaManager::dumpUserAt() {
  Scope<0x53050800> t(this);
  dumpSet("OIDs from the V3.user.at file\n", userAtOidSet);
}

void SchemaManager::dumpOrvOc() {
  Scope<0x53050900> t(this);
  dumpSet("OIDs from the V3.orv.oc file\n", orvOcOidSet);
}

void SchemaManager::dumpOrvAt() {
  Scope<0x53050A00> t(this);
  dumpSet("OIDs from the V3.orv.at file\n", orvAtOidSet);
}

void SchemaManager::dumpSysOc() {
  Scope<0x53050B00> t(this);
  dumpSet("OIDs from the V3.system.oc file\n", sysOcOidSet);
}

void SchemaManager::dumpSysAt() {
  Scope<0x53050C00> t(this);
  dumpSet("OIDs from the V3.system.at file\n", sysAtOidSet);
}
