// The schema sets of the schema facility: the loaded schema and a
// proposed one, each built from the schema files read into it.
#ifndef WEV_HOST_SCHEMA_INTERNAL_H
#define WEV_HOST_SCHEMA_INTERNAL_H

#include <strings.h>

#include <map>
#include <memory>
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

// One schema: the managers of the directories read into it and the
// records built from them, each found by any of its names or its OID.
struct SchemaSet {
  std::map<std::string, std::unique_ptr<SchemaManager>> managers;  // by directory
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
  // Reads one schema file (directory and V3.* name). 0, 80, 89.
  int readFile(const std::string& path, const std::string& tableSchema);

  asyntaxinfo* record(const char* key) const;
  ldcf_objclass* objclass(const char* key) const;
  ldcf_attrtype* attrtype(const char* key) const;

  ~SchemaSet() { forget(); }
};

// "schema.TABLE" and "schema.TABLEI" of a record.
void qualify(asyntaxinfo* r, const std::string& table, const std::string& tableSchema);
std::string upper(std::string s);

}  // namespace srvschema

#endif
