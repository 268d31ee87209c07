// The schema sets of the schema facility: the loaded schema and a
// proposed one, each built from the schema files read into it.
#ifndef WEV_HOST_SCHEMA_INTERNAL_H
#define WEV_HOST_SCHEMA_INTERNAL_H

#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "schema/include/schemamanager.h"

namespace srvschema {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// The file that receives the schema changes made over LDAP; its
// definitions take the place of those of the other files with their OIDs.
inline constexpr char kAdditionsFile[] = "V3.modifiedschema";

// One schema: the managers of the directories read into it and the
// records built from them, each found by any of its names or its OID.
struct SchemaSet {
  std::map<std::string, std::unique_ptr<SchemaManager>> managers;  // by directory
  std::unique_ptr<SchemaManager> additions;  // the additions file, when read
  std::vector<std::string> files;            // the files read, in order
  // The definitions in force: per OID the additions file's, else the
  // first directory's that has it. Made by rebuild.
  std::map<std::string, std::shared_ptr<Attribute>> attrByKey;  // lower-case names and OIDs
  std::map<std::string, std::shared_ptr<ObjectClass>> classByOid;
  std::vector<std::shared_ptr<Attribute>> attrsInForce;
  std::vector<asyntaxinfo*> records;
  std::map<std::string, asyntaxinfo*, CaseLess> recordByKey;
  std::vector<ldcf_objclass*> classList;
  std::map<std::string, ldcf_objclass*, CaseLess> classes;
  std::vector<ldcf_attrtype*> types;
  std::map<std::string, ldcf_attrtype*, CaseLess> typeByKey;

  // Frees every record; the managers stay.
  void forget();
  // Builds every record again from the managers; tableSchema qualifies
  // table and index names. 0 or 80.
  int rebuild(const std::string& tableSchema);
  // Reads one schema file (directory and V3.* name). 0, 80, 89. The file
  // is listed as recordedAs (the path itself when empty).
  int readFile(const std::string& path, const std::string& tableSchema,
               const std::string& recordedAs = std::string());
  // The definition in force of an OID, and the storage record.
  std::shared_ptr<Attribute> attrDef(const std::string& key) const;
  std::shared_ptr<ORVAttribute> storageDef(const std::string& oid) const;
  std::shared_ptr<ObjectClass> classDef(const std::string& oid) const;
  // Where an OID is defined: 1 in the additions file, 2 in another file
  // (with or without one there), 0 nowhere. kind 0 type, 1 class, 2 storage.
  int origin(const std::string& oid, int kind) const;

  asyntaxinfo* record(const char* key) const;
  ldcf_objclass* objclass(const char* key) const;
  ldcf_attrtype* attrtype(const char* key) const;

  ~SchemaSet() { forget(); }
};

// The facility's state (schema.cpp); the sets only with the mutex held.
std::mutex& facilityMutex();
SchemaSet& currentSet();
void setProposed(std::unique_ptr<SchemaSet> set);
const std::string& tableSchema();
// The end of a proposal (committed or not): the files of the modification
// (schema_modify.cpp) are settled. Called with the mutex held.
void modificationEnded(bool committed);

// "schema.TABLE" and "schema.TABLEI" of a record.
void qualify(asyntaxinfo* r, const std::string& table, const std::string& tableSchema);
std::string upper(std::string s);

}  // namespace srvschema

#endif
