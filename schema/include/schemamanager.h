// schemamanager.h - the schema definitions of one schema directory.
//
// A SchemaManager reads the schema files of a directory (the V3.* files)
// into tables of attribute types and object classes by lower-cased first
// name and by OID, and of the store's attribute records by OID; it keeps
// for every file the OIDs that came from it. From these tables it writes
// schema files again, drops what another manager already holds or what an
// exclusion list names, merges another manager into itself, and reports
// definitions of V3.modifiedschema that collide with the other files.
// A manager is used by one thread; several managers may work at once.
#ifndef WEV_SCHEMA_SCHEMAMANAGER_H
#define WEV_SCHEMA_SCHEMAMANAGER_H

#include "include/wev_export.h"
#include "schema/include/schemadefs.h"
#include "schema/include/schemalexan.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>

class WEV_EXPORT SchemaManager {
public:
  using OidSet = std::set<std::string>;
  using AttrTable = std::map<std::string, std::shared_ptr<Attribute>>;
  using OcTable = std::map<std::string, std::shared_ptr<ObjectClass>>;
  using OrvAttrTable = std::map<std::string, std::shared_ptr<ORVAttribute>>;

  explicit SchemaManager(const std::string &directory);
  ~SchemaManager();
  SchemaManager(const SchemaManager &) = delete;
  SchemaManager &operator=(const SchemaManager &) = delete;

  // Reading (directory + "/" + fileName): 0 read, 1 cannot be opened or
  // does not parse, 89 not one of the nine schema file names.
  int readFile(const std::string &fileName);
  // Where the diagnostics of the last failed readFile were written: a
  // private directory of its own; "" when none was written.
  const std::string &getDiagnosticsDir() const { return diagnosticsDir; }

  // Copies of a definition; an empty definition when the key is unknown.
  Attribute getAttr(const std::string &key);
  ORVAttribute getORVAttr(const std::string &oid);
  ObjectClass getObjClass(const std::string &key);
  static std::string convert(const std::string &text);

  void dumpAttrTable();
  void dumpORVAttrTable();
  void dumpOcTable();
  void dumpUserOc();
  void dumpUserAt();
  void dumpOrvOc();
  void dumpOrvAt();
  void dumpSysOc();
  void dumpSysAt();

  // Writing and OID lists.
  int writeFile(const std::string &directory, const std::string &fileName);
  int writeSetToFile(OidSet oids, const std::string &path);
  int readExcludedOids(const std::string &path);
  bool isExcluded(const std::string &oid);
  void dumpEOids();
  int delOidFromFileSet(const std::string &oid);
  int modifySchema(const std::string &path);
  int delOidFromModSch(const std::string &oid);
  bool isModFileEmpty();

  // Comparison, merge and collision reports.
  bool compSchemas(SchemaManager *other);
  bool compAttrTables(SchemaManager *other);
  bool compORVAttrTables(SchemaManager *other);
  bool compObjTables(SchemaManager *other);
  bool mergeSchemas(SchemaManager *other);
  bool mergeAttrs(SchemaManager *other);
  bool mergeORVAttrs(SchemaManager *other);
  bool mergeObjClasses(SchemaManager *other);
  OidSet *findOidInSet(SchemaManager *other, const std::string &oid);
  bool checkCollisions(SchemaManager *other);
  bool checkObjClasses(SchemaManager *other);
  bool checkAttrs(SchemaManager *other);
  bool checkORVAttrs(SchemaManager *other);
  std::string getOcTable();
  std::string getAttrTable();
  std::string getORVAttrTable();

  // Read-only views of the tables, and the OID set of a file name (null
  // for a name without one).
  const AttrTable &attributesByName() const { return attrTable; }
  const AttrTable &attributesByOid() const { return attrOidTable; }
  const OcTable &objectClassesByName() const { return ocTable; }
  const OcTable &objectClassesByOid() const { return ocOidTable; }
  const OrvAttrTable &orvAttributes() const { return orvAttrTable; }
  const OidSet *fileOidSet(const std::string &fileName) const;

private:
  OidSet *setOfFile(const std::string &fileName);
  // The six file OID sets in the order in which OIDs are looked up.
  std::array<OidSet *, 6> searchOrder();
  void reportParseError(const std::string &fileName, const std::string &caseLine,
                        const char *defFile, const std::string &defLine);
  void dumpSet(const char *heading, const OidSet &set);

  std::unique_ptr<SchemaLexan> lexer;
  AttrTable attrTable;
  OcTable ocTable;
  OrvAttrTable orvAttrTable;
  AttrTable attrOidTable;
  OcTable ocOidTable;
  std::string directory;
  OidSet userAtOidSet;
  OidSet userOcOidSet;
  OidSet orvAtOidSet;
  OidSet orvOcOidSet;
  OidSet sysAtOidSet;
  OidSet sysOcOidSet;
  OidSet modSchOidSet;
  OidSet excludedOidSet;
  std::string diagnosticsDir;
};

#endif
