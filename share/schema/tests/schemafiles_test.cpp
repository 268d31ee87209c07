// The schema files shipped with the server: the parser reads all nine
// without a diagnostic; every definition has a usable storage record; every
// name the programs use is defined; the standard definitions agree with a
// real directory server's subschema; and the configuration file the
// configuration library writes for a new instance is valid under the
// configuration schema.
#include "client/include/ldap_bind.h"
#include "config/include/cfg_api.h"
#include "config/model/attr_type.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "schema/include/schemamanager.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Names are relative to WEV_SCHEMA_DIR, which serves both as the directory given to SchemaManager
// and as the path prefix when a test opens the text itself. loadHostSchema spells out the same
// nine names in another order, so a file added to one list has to be added to the other.
const std::vector<std::string> kFiles = {
    "V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",         "V3.config.at",
    "V3.config.oc", "V3.user.at",   "V3.user.oc", "V3.modifiedschema"};

// The system's own definitions live under this arc; everything else is a
// standard definition.
const std::string kOwnArc = "1.3.6.1.4.1.32473.";

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold. The tests lower a name before looking it up in attributesByName or
// objectClassesByName.
std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Sorted lists compare as sets: the standards' own lists repeat a name.
std::string join(std::vector<std::string> v, bool sorted = false) {
  // Sorting has to come first because std::unique drops only neighbouring duplicates. For example
  // {"b", "a", "b"} gives "a b" when sorted is set and "b a b" when it is not.
  if (sorted) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  std::string out;
  // The space is added only once something has been written, so a list of one comes out bare and
  // an empty list gives an empty string.
  for (const std::string &s : v)
    out += (out.empty() ? "" : " ") + s;
  return out;
}

// Orders keys without regard to case, as LDAP treats attribute and class names. In a map or set
// with this comparison "memberURL" and "memberurl" are one key, so a name that differs only in
// case counts as a duplicate.
struct CaseLess {
  bool operator()(const std::string &a, const std::string &b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// All nine files read into one manager.
class Shipped {
public:
  // Return codes are stored per file rather than asserted here, so constructing this object never
  // fails a test by itself. ParserReadsAllNineWithoutDiagnostic is the test that checks them; the
  // other users look only at the merged tables in m.
  Shipped() : m(WEV_SCHEMA_DIR) {
    for (const std::string &f : kFiles)
      rc[f] = m.readFile(f);
  }
  SchemaManager m;
  std::map<std::string, int> rc;
};

// Loads the shipped files into the host's schema facility in the order a
// new instance's configuration names them: the included files, then the
// additions.
void loadHostSchema() {
  // The schema facility is reached without a handle, so what is loaded here is shared state of the
  // process. A failed ASSERT leaves only this helper: the calling test is marked as failed but
  // carries on with its next statement.
  ASSERT_EQ(0, ldcf_api_schema_init());
  for (const char *f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at",
                        "V3.system.oc", "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    ASSERT_EQ(0, ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str())) << f;
  // Completion comes after the last file, since a definition may name a superior or a type that a
  // later file brings in.
  ASSERT_EQ(0, ldcf_api_schema_complete());
}

// Works at two levels: the merged manager shows that the nine files read together without
// complaint, and a fresh manager per file lets the number of definitions written in the text be
// compared with the number that reached the tables.
TEST(SchemaFiles, ParserReadsAllNineWithoutDiagnostic) {
  Shipped s;
  for (const std::string &f : kFiles) {
    EXPECT_EQ(0, s.rc[f]) << f << ": diagnostics in " << s.m.getDiagnosticsDir();
    // The value belongs to the one merged manager and nothing in this loop changes it, so a
    // diagnostic from a single file fails this check under all nine names. The return code above
    // tells which file it was.
    EXPECT_TRUE(s.m.getDiagnosticsDir().empty()) << f;
    // Every line is a comment or one whole definition, and every definition
    // written reaches the tables: the reader passes over text it does not
    // know, and a definition it merged into its neighbour would leave fewer.
    std::istringstream text(wevtest::readFile(std::string(WEV_SCHEMA_DIR) + "/" + f));
    // The counters start again for each file, because the tables they are compared with hold that
    // file alone.
    size_t types = 0, classes = 0, records = 0, lineNo = 0;
    for (std::string line; std::getline(text, line);) {
      ++lineNo;
      if (line.empty() || line[0] == '#')
        continue;
      // rfind with position 0 can match only at the start of the line, so this is a prefix test. A
      // line beginning "objectclasses=( " selects the class counter. The comparison is exact in
      // case and spacing, and a line with none of the three prefixes leaves a null pointer, which
      // the next check reports.
      size_t *count = line.rfind("attributetypes=( ", 0) == 0      ? &types
                      : line.rfind("objectclasses=( ", 0) == 0     ? &classes
                      : line.rfind("ORVAttributetypes=( ", 0) == 0 ? &records
                                                                   : nullptr;
      EXPECT_NE(nullptr, count) << f << ":" << lineNo << ": " << line;
      // The last two characters must close the definition, so a definition continued on a second
      // line fails here, as does one with a blank after the parenthesis.
      EXPECT_EQ(" )", line.substr(line.size() - 2)) << f << ":" << lineNo;
      if (count)
        ++*count;
    }
    // A separate manager is needed for the counts: s.m holds the sum of the nine files and could
    // not show which one lost a definition.
    SchemaManager one(WEV_SCHEMA_DIR);
    ASSERT_EQ(0, one.readFile(f));
    // The table is keyed by OID, so this also catches an OID used twice in the file: two lines
    // with the same OID count as 2 in the text but can fill only one key.
    EXPECT_EQ(types, one.attributesByOid().size()) << f;
    EXPECT_EQ(types, one.attributesByName().size()) << f << ": a first name is used twice";
    EXPECT_EQ(classes, one.objectClassesByOid().size()) << f;
    EXPECT_EQ(classes, one.objectClassesByName().size()) << f << ": a first name is used twice";
    // Storage records are counted on their own here. That each one belongs to a type, and each
    // type has one, is checked in EveryTypeHasAStorageRecordTheStoreCanUse.
    EXPECT_EQ(records, one.orvAttributes().size()) << f;
  }
  // The comparisons above would also hold for empty files, as 0 equals 0. These lower bounds make
  // sure that a real schema was read.
  EXPECT_GT(s.m.attributesByOid().size(), 350u);
  EXPECT_GT(s.m.objectClassesByOid().size(), 80u);
  // The files users add to start out empty.
  for (const char *f : {"V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    EXPECT_TRUE(s.m.fileOidSet(f)->empty()) << f;
}

// Runs in three passes over different keys: OIDs, then names, then references. The name maps must
// be filled completely before the last pass, because a superior may stand in a later file or
// further on in the OID order.
TEST(SchemaFiles, DefinitionsAreConsistentAcrossFiles) {
  Shipped s;
  // No OID twice, in one file or across files.
  std::map<std::string, std::string> fileOfOid;
  // Each file is read again by itself because the merged table cannot show a clash: it has one
  // place per OID, whichever files the definitions came from.
  for (const std::string &f : kFiles) {
    SchemaManager one(WEV_SCHEMA_DIR);
    ASSERT_EQ(0, one.readFile(f));
    for (const auto *table : {&one.attributesByOid()})
      for (const auto &kv : *table)
        EXPECT_TRUE(fileOfOid.emplace(kv.first, f).second)
            << kv.first << " in " << f << " and " << fileOfOid[kv.first];
    // Classes go into the same map as the types, so an OID given to both an attribute type and an
    // object class is refused as well. emplace leaves the first owner in place, which is why the
    // message can name both files.
    for (const auto &kv : one.objectClassesByOid())
      EXPECT_TRUE(fileOfOid.emplace(kv.first, f).second)
          << kv.first << " in " << f << " and " << fileOfOid[kv.first];
  }
  // Every name is one definition's, among types and among classes.
  std::map<std::string, std::string, CaseLess> typeOfName, classOfName;
  // All names of a definition are entered, aliases included. Types and classes have separate maps,
  // so one word may name a type and also a class, but within either kind it may occur once,
  // whatever its case.
  for (const auto &[oid, a] : s.m.attributesByOid())
    for (const std::string &n : a->getNames())
      EXPECT_TRUE(typeOfName.emplace(n, oid).second) << n << ": " << oid << ", " << typeOfName[n];
  for (const auto &[oid, o] : s.m.objectClassesByOid())
    for (const std::string &n : o->getNames())
      EXPECT_TRUE(classOfName.emplace(n, oid).second) << n << ": " << oid << ", " << classOfName[n];
  // Superiors and the types of the classes resolve.
  for (const auto &[oid, a] : s.m.attributesByOid()) {
    EXPECT_FALSE(a->getNames().empty()) << oid;
    for (const std::string &sup : a->getSuperior())
      EXPECT_TRUE(typeOfName.count(sup)) << a->getFirstName() << " SUP " << sup;
    // A type may leave out its syntax when it has a superior, since it then takes the superior's.
    // Only a type with neither is an error.
    std::string syntax = a->getSyntax();
    bool inherits = !a->getSuperior().empty();
    EXPECT_TRUE(!syntax.empty() || inherits) << a->getFirstName() << " has no syntax";
  }
  for (const auto &[oid, o] : s.m.objectClassesByOid()) {
    for (const std::string &sup : o->getSuperior())
      EXPECT_TRUE(classOfName.count(sup)) << o->getFirstName() << " SUP " << sup;
    // Required and optional lists go through the same check, and the name may be an alias, because
    // typeOfName holds every name and not just the first.
    for (const auto &list : {o->getReqAttrs(), o->getOptAttrs()})
      for (const std::string &t : list)
        EXPECT_TRUE(typeOfName.count(t)) << o->getFirstName() << " names " << t;
  }
}

// Joins the two kinds of definition by OID: the type gives the name, the storage record gives
// table, column, access class and length. The first loop proves that each type has a record, the
// last one that no record is left without a type.
TEST(SchemaFiles, EveryTypeHasAStorageRecordTheStoreCanUse) {
  Shipped s;
  const std::set<std::string> classes = {"normal", "sensitive", "critical", "restricted",
                                         "system"};
  // The words are in capitals and compared exactly. That is enough because the character check on
  // the identifiers admits no lower-case letters.
  const std::set<std::string> reserved = {"ALL",    "AND",   "ANY",    "AS",     "CHECK",
                                          "COLUMN", "CREATE", "DEFAULT", "DESC", "FROM",
                                          "GROUP",  "IN",    "NOT",    "NULL",   "ON",
                                          "OR",     "ORDER", "SELECT", "TABLE",  "TO",
                                          "UNIQUE", "USER",  "WHERE",  "WITH"};
  // Maps a table to the first type found to use it, so that a second type claiming the same table
  // can be reported together with the first.
  std::map<std::string, std::string, CaseLess> typeOfTable;
  for (const auto &[oid, a] : s.m.attributesByOid()) {
    std::string name = a->getFirstName();
    auto it = s.m.orvAttributes().find(oid);
    // This must stop the test and not merely record a failure, because the iterator is
    // dereferenced on the next line.
    ASSERT_NE(it, s.m.orvAttributes().end()) << name << " has no storage record";
    const ORVAttribute &r = *it->second;
    // Exactly two names are required before they are indexed: the table comes first, the column
    // second.
    ASSERT_EQ(2u, r.getDbNames().size()) << name;
    const std::string &table = r.getDbNames()[0], &column = r.getDbNames()[1];
    // The index of a table is named after it with "I" and its check adds
    // another "I" within 18 characters; long columns get a "_T" copy.
    for (const std::string &id : {table, column}) {
      // The limit is 18 less the two characters that may be added: a 16-character table becomes 17
      // with one "I" and 18 with two, and a column with "_T" also reaches 18. CREATE_TIMESTAMP is
      // exactly 16 characters long and so just fits.
      EXPECT_LE(id.size(), 16u) << name << ": " << id;
      EXPECT_EQ(std::string::npos, id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
          << name << ": " << id;
      EXPECT_FALSE(reserved.count(id)) << name << ": " << id;
    }
    EXPECT_TRUE(classes.count(r.getAccessClass())) << name << ": " << r.getAccessClass();
    // The length is kept as text. An empty one passes, since find_first_not_of finds nothing in
    // it; a sign, blank or unit does not.
    EXPECT_EQ(std::string::npos, r.getLength().find_first_not_of("0123456789")) << name;
    // The entry table holds columns of several types, creatorsName and modifiersName among them,
    // so it is exempt from the rule of one table per type. In exchange, whatever is stored there
    // must have the system access class.
    if (table == "LDAP_ENTRY") {
      EXPECT_EQ("system", r.getAccessClass()) << name << " lives in the entry table";
    } else {
      EXPECT_TRUE(typeOfTable.emplace(table, name).second)
          << name << " and " << typeOfTable[table] << " share the table " << table;
    }
  }
  // The reverse direction of the lookup above: a record whose OID has a typing error, or whose
  // type was removed, would otherwise go unnoticed.
  for (const auto &kv : s.m.orvAttributes())
    EXPECT_TRUE(s.m.attributesByOid().count(kv.first)) << "storage record of no type: " << kv.first;
}

// The name list kept beside the files: "at NAME" or "oc NAME" lines.
std::vector<std::pair<std::string, std::string>> requiredNames() {
  // A file that cannot be opened is not reported here: getline fails at once and the list comes
  // back empty. The caller's demand for more than 300 names turns that into a failure.
  std::ifstream in(std::string(WEV_SCHEMA_SOURCE_DIR) + "/required-names.txt");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    // Words are split at white space and anything after the second is ignored, so "at cn" gives
    // the pair ("at", "cn") and a remark may follow on the same line.
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    out.emplace_back(kind, name);
  }
  return out;
}

// Asks the host's schema facility rather than SchemaManager, so the names are looked up the way
// the programs would do it.
TEST(SchemaFiles, EveryRequiredNameIsDefined) {
  loadHostSchema();
  auto names = requiredNames();
  ASSERT_GT(names.size(), 300u);
  std::vector<std::string> missing;
  for (const auto &[kind, name] : names) {
    // An attribute type has to be known in two places, with its storage information and with its
    // definition; a class has only the definition. Any other first word counts as not found, so a
    // mistyped line in the list is reported instead of skipped.
    bool found = kind == "at"   ? ldcf_api_attr_get_info(name.c_str(), 0) != nullptr &&
                                    ldcf_api_get_attrtype_from_schema_g(name.c_str()) != nullptr
                 : kind == "oc" ? ldcf_api_get_objclass_from_schema_g(name.c_str()) != nullptr
                                : false;
    // Misses are collected and reported in one go, each with its kind, since the same word can be
    // required as a type and as a class.
    if (!found)
      missing.push_back(kind + " " + name);
  }
  EXPECT_TRUE(missing.empty()) << join(missing);
}

// What the store does with some types: where the values go, and who sees them.
TEST(SchemaFiles, StorageOfTypesTheStoreTreatsSpecially) {
  loadHostSchema();
  // A null table or column means that it is not checked, and so does false in indexed: it does not
  // claim that the type has no index. For aclSource, say, the table and the access class are
  // checked but the column is not.
  struct Case {
    const char *name;
    const char *table; // bare table name
    const char *column;
    int access;
    bool indexed;
  } cases[] = {
      {"objectclass", "OBJECTCLASS", "OBJECTCLASS", ACCESS_NORMAL, true},
      {"cn", "CN", "CN", ACCESS_NORMAL, true},
      {"member", "MEMBER", "MEMBER", ACCESS_NORMAL, true},
      {"uniquemember", "UNIQUEMEMBER", "UNIQUEMEMBER", ACCESS_NORMAL, true},
      {"orv-membergroup", "MEMBERGROUP", "MEMBERGROUP", ACCESS_NORMAL, true},
      {"creatorsName", "LDAP_ENTRY", "CREATOR", ACCESS_SYSTEM, true},
      {"modifiersName", "LDAP_ENTRY", "MODIFIER", ACCESS_SYSTEM, true},
      {"createTimestamp", "LDAP_ENTRY", "CREATE_TIMESTAMP", ACCESS_SYSTEM, true},
      {"modifyTimestamp", "LDAP_ENTRY", "MODIFY_TIMESTAMP", ACCESS_SYSTEM, true},
      {"aclEntry", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"aclPropagate", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"entryOwner", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"ownerPropagate", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"orv-filterAclEntry", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"orv-filterAclInherit", nullptr, nullptr, ACCESS_RESTRICTED, false},
      {"aclSource", "LDAP_ENTRY", nullptr, ACCESS_SYSTEM, false},
      {"ownerSource", "LDAP_ENTRY", nullptr, ACCESS_SYSTEM, false},
      {"orv-entryUUID", "ENTRYUUID", "ENTRYUUID", ACCESS_SYSTEM, true},
      {"userPassword", "USERPASSWORD", "USERPASSWORD", ACCESS_CRITICAL, false},
      // Tables and columns the store's statements name themselves.
      {"aliasedObjectName", "ALIASEDOBJECT", "ALIASEDOBJECT", ACCESS_NORMAL, true},
      {"ref", "REF", "REF", ACCESS_NORMAL, true},
      {"changeNumber", "CHANGENUMBER", "CHANGENUMBER", ACCESS_NORMAL, true},
      {"changetime", "CHANGETIME", "CHANGETIME", ACCESS_NORMAL, true},
      {"pwdHistory", "PWDHISTORY", "PWDHISTORY", ACCESS_SYSTEM, true},
  };
  // The qualifier is set before the names are completed, since the expected table names carry it:
  // the row for cn expects "LDAPDB2.CN". The checks further down for the entry table compare with
  // the qualified name too.
  ldcf_api_set_table_schema("LDAPDB2");
  ASSERT_EQ(0, ldcf_api_schema_complete_db_names());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asyntaxinfo *i = ldcf_api_attr_get_info(c.name, 0);
    // Stops the test for an unknown name, as the checks that follow read through the pointer.
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(c.access, i->asi_access_class);
    if (c.table) {
      EXPECT_STREQ((std::string("LDAPDB2.") + c.table).c_str(), i->asi_table_name);
    }
    if (c.column) {
      EXPECT_STREQ(c.column, i->asi_value_column->col_name);
    }
    if (c.indexed) {
      EXPECT_EQ(1, i->asi_index_flag);
    }
  }
  // Binary values stay in the entry text; long character values get the
  // cut-down column the value index is built on.
  EXPECT_NE(0u, ldcf_api_attr_get_info("userPassword", 0)->asi_syntax & SYNTAX_BIN);
  // The two types show both sides of the rule: description is long enough to need the cut-down
  // column, telephoneNumber is not and must have none.
  EXPECT_NE(nullptr, ldcf_api_attr_get_info("description", 0)->asi_trunc_column);
  EXPECT_EQ(nullptr, ldcf_api_attr_get_info("telephoneNumber", 0)->asi_trunc_column);
  // The second column takes its name from the first, so MEMBER goes with MEMBER_T and REF with
  // REF_T. These names are where the 16-character limit on columns matters.
  for (const char *name : {"member", "uniquemember", "orv-membergroup", "ref", "pwdHistory"}) {
    asyntaxinfo *i = ldcf_api_attr_get_info(name, 0);
    ASSERT_NE(nullptr, i->asi_trunc_column) << name;
    EXPECT_EQ(std::string(i->asi_value_column->col_name) + "_T", i->asi_trunc_column->col_name);
  }
  // The password policy's state: flags are integer rows, times timestamps.
  for (const char *name : {"pwdReset", "orv-pwdAccountLocked"})
    EXPECT_NE(0u, ldcf_api_attr_get_info(name, 0)->asi_syntax & (SYNTAX_INT | SYNTAX_BOOL)) << name;
  // Each name must have the time bit set in its syntax flags. The flags are a bit mask, hence the
  // test with & and not for equality.
  for (const char *name : {"pwdChangedTime", "pwdAccountLockedTime", "pwdFailureTime",
                           "pwdGraceUseTime", "pwdExpirationWarned", "changetime"})
    EXPECT_NE(0u, ldcf_api_attr_get_info(name, 0)->asi_syntax & SYNTAX_TIME) << name;

  // The types whose tables the store makes when it starts: each has one.
  const char *startup[] = {
      "objectclass", "c", "o", "ou", "cn", "dc", "sn", "member", "memberurl", "orv-membergroup",
      "uniquemember", "uid", "publisherName", "ref", "replicaBindDN", "replicaHost",
      "replicaCredentials", "description", "givenName", "departmentNumber", "title",
      "telephoneNumber", "facsimileTelephoneNumber", "roomNumber", "registeredAddress", "mail",
      "aliasedObjectName", "userPassword", "orv-pwdPolicy", "pwdAttribute", "pwdMinAge",
      "pwdMaxAge", "pwdInHistory", "pwdCheckSyntax", "pwdMinLength", "pwdExpireWarning",
      "pwdGraceLoginLimit", "pwdLockout", "pwdLockoutDuration", "pwdMaxFailure",
      "pwdFailureCountInterval", "pwdMustChange", "pwdAllowUserChange", "pwdSafeModify",
      "passwordMinAlphaChars", "passwordMinOtherChars", "passwordMaxRepeatedChars",
      "passwordMinDiffChars", "pwdChangedTime", "pwdAccountLockedTime", "pwdExpirationWarned",
      "pwdFailureTime", "pwdHistory", "pwdGraceUseTime", "pwdReset", "secretKey",
      "orv-pwdAccountLocked", "changeNumber", "orv-changeInitiatorsName", "changes",
      "changetime", "changetype"};
  // Having a table of its own means two things here: the access class is not restricted, and the
  // table is not the shared entry table. The walk below uses the same two conditions.
  for (const char *name : startup) {
    asyntaxinfo *i = ldcf_api_attr_get_info(name, 0);
    ASSERT_NE(nullptr, i) << name;
    EXPECT_NE(ACCESS_RESTRICTED, i->asi_access_class) << name;
    EXPECT_STRNE("LDAPDB2.LDAP_ENTRY", i->asi_table_name) << name;
  }

  // Every type with a table: character values fit a VARCHAR column, and a
  // type with an equality rule (its own or its superior's) is indexed.
  struct Walk {
    // Collects results from the callback, which captures nothing and receives this struct through
    // its untyped argument. Names are gathered so that one run lists every offender.
    std::vector<std::string> tooLong, unindexed;
  } walk;
  ldcf_api_attrtype_apply(
      [](asyntaxinfo *i, void *arg) {
        auto *w = static_cast<Walk *>(arg);
        std::string name = i->asi_names[0];
        // The order of the two conditions matters: for a restricted type the table name is not
        // looked at. aclEntry, for one, therefore counts as having no table here.
        bool table = i->asi_access_class != ACCESS_RESTRICTED &&
                     strcmp(i->asi_table_name, "LDAPDB2.LDAP_ENTRY") != 0;
        // This check does not depend on the table flag, so the column length of character values
        // is also checked for types kept in the entry table.
        if ((i->asi_syntax & SYNTAX_CHARS) && i->asi_value_column->col_length > 32216)
          w->tooLong.push_back(name);
        const ldcf_attrtype *t = ldcf_api_get_attrtype_from_schema_g(i->asi_oid);
        // To count as indexed a type needs both the flag in its storage information and the
        // equality index in its definition. A type whose definition is not found by OID is listed
        // too. Binary types are passed over, as their values stay in the entry text.
        if (table && i->asi_equality && !(i->asi_syntax & SYNTAX_BIN) &&
            !(i->asi_index_flag && t && t->at_index[LDCF_INDEX_EQUALITY]))
          w->unindexed.push_back(name);
        return 0;
      },
      &walk);
  EXPECT_TRUE(walk.tooLong.empty()) << join(walk.tooLong);
  EXPECT_TRUE(walk.unindexed.empty()) << join(walk.unindexed);
  // The qualifier lives in the library and not in this test, so it is replaced once the checks
  // that depend on it are done.
  ldcf_api_set_table_schema("");
}

// Entries the server and its tools add themselves, and entries users keep,
// as the host's schema check sees them (access-control attributes included:
// they are operational, allowed on every entry).
TEST(SchemaFiles, EntriesTheServerAddsPassTheSchemaCheck) {
  // Each text below is parsed into an entry and put to the schema check, first those that must
  // pass and then two that must not. The negative cases matter: with the check switched off, the
  // first loop alone would still succeed.
  loadHostSchema();
  ASSERT_EQ(0, ldcf_api_set_schema_check(2));
  // Neighbouring string pieces form one entry up to the next comma, so a comma left out would run
  // two entries together. Names appear in mixed case, such as ORV-REPLICAGROUP and
  // orv-replicaGroup, so the lookup has to ignore case.
  const char *entries[] = {
      "dn: cn=localhost\nobjectclass: container\nobjectclass: top\ncn: localhost\n",
      "dn: cn=orvpolicies\nobjectclass: container\nobjectclass: top\n"
      "objectclass: orv-replicationcontext\ncn: ORVpolicies\n",
      "dn: globalGroupName=GlobalAdminGroup,cn=orvpolicies\nobjectclass: top\n"
      "objectclass: orv-globalAdminGroup\nglobalGroupName: GlobalAdminGroup\nmember: cn=a\n",
      "dn: cn=pwdpolicy\nobjectclass: container\nobjectclass: pwdPolicy\n"
      "objectclass: orv-pwdPolicyExt\ncn: pwdPolicy\npwdAttribute: userPassword\n"
      "pwdMinAge: 0\npwdMaxAge: 0\npwdInHistory: 0\npwdCheckSyntax: 0\npwdMinLength: 0\n"
      "pwdExpireWarning: 0\npwdGraceLoginLimit: 0\npwdLockoutDuration: 0\npwdMaxFailure: 0\n"
      "pwdFailureCountInterval: 0\npasswordMinAlphaChars: 0\npasswordMinOtherChars: 0\n"
      "passwordMaxRepeatedChars: 0\npasswordMinDiffChars: 0\norv-pwdPolicy: false\n"
      "pwdLockout: false\npwdAllowUserChange: true\npwdMustChange: true\npwdSafeModify: false\n",
      "dn: ORV-REPLICAGROUP=DEFAULT,o=ex\nobjectclass: top\nobjectclass: orv-replicaGroup\n"
      "orv-replicaGroup: default\ndescription: Created automatically by initial startup "
      "migration.\nentryOwner: access-id:cn=root\naclentry: group:cn=anybody\n"
      "ownerPropagate: TRUE\naclPropagate: TRUE\n",
      "dn: ORV-REPLICASERVERID=s1,ORV-REPLICAGROUP=DEFAULT,o=ex\nobjectclass: top\n"
      "objectclass: orv-replicaSubentry\ncn: host1\norv-replicaServerId: s1\n"
      "orv-replicationServerIsMaster: TRUE\ndescription: x\n",
      "dn: cn=replicaCredentials,cn=localhost\nobjectclass: top\nobjectclass: container\n"
      "cn: replicaCredentials\n",
      "dn: CN=H:389,CN=REPLICACREDENTIALS,CN=LOCALHOST\nobjectclass: top\n"
      "objectclass: orv-replicationCredentials\nobjectclass: orv-replicationCredentialsSimple\n"
      "cn: h:389\ndescription: x\nreplicaBindDN: cn=supplier\nreplicaCredentials: secret\n",
      "dn: CN=H:389,CN=REPLICACREDENTIALS,CN=LOCALHOST\nobjectclass: top\n"
      "objectclass: orv-replicationCredentials\nobjectclass: orv-replicationCredentialsKerberos\n"
      "cn: h:389\nreplicaBindDN: cn=supplier\nreplicaCredentials: secret\n",
      "dn: CN=H:389,ORV-REPLICASERVERID=s1,ORV-REPLICAGROUP=DEFAULT,o=ex\nobjectclass: top\n"
      "objectclass: orv-replicationAgreement\ncn: h:389\ndescription: x\n"
      "orv-replicaConsumerId: unknown\norv-replicaURL: ldap://h:389\n"
      "orv-replicaCredentialsDN: CN=H:389,CN=REPLICACREDENTIALS,CN=LOCALHOST\n"
      "orv-replicationOnHold: TRUE\n",
      // The global copy of an agreement loses its cn and schedule.
      "dn: cn=H:389,orv-replicaserverid=s1,orv-replicagroup=default,cn=orvpolicies\n"
      "objectclass: top\nobjectclass: orv-replicationAgreement\norv-replicaurl: ldap://h:389\n"
      "orv-replicaconsumerid: c1\ndescription: Added by V6.0 migration\n"
      "orv-replicationonhold: TRUE\n",
      "dn: cn=changelog\nobjectclass: top\nobjectclass: LDAPServer\ncn: changelog\n"
      "aclentry: group:cn=Anybody\n",
      "dn: changenumber=1,cn=changelog\nobjectclass: top\nobjectclass: changeLogEntry\n"
      "changenumber: 1\ntargetdn: cn=a,o=ex\nchangetype: add\nchanges: cn: a\n"
      "changetime: 20260101000000Z\norv-changeInitiatorsName: cn=root\n",
      "dn: cn=wev instances\nobjectclass: TOP\nobjectclass: CONTAINER\ncn: WEV INSTANCES\n",
      "dn: cn=inst1,cn=wev instances\nobjectclass: TOP\nobjectclass: wev-instance\ncn: inst1\n"
      "wev-instanceLocation: /home/inst1\nwev-instanceVersion: 6.0\nwev-instanceDesc: first\n",
      // What users keep: people, accounts and groups of every kind.
      "dn: uid=u1,o=ex\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\n"
      "objectclass: shadowAccount\ncn: U One\nsn: One\nuid: u1\nuidNumber: 1000\n"
      "gidNumber: 100\nhomeDirectory: /home/u1\nloginShell: /bin/sh\nmail: u1@example.com\n"
      "userPassword: secret\nshadowLastChange: 1\nentryOwner: access-id:cn=root\n",
      "dn: cn=g1,o=ex\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\n"
      "objectclass: orv-dynamicGroup\ncn: g1\nmember: uid=u1,o=ex\n"
      "orv-memberGroup: cn=g2,o=ex\nmemberURL: ldap:///o=ex??sub?(uid=*)\n",
      "dn: cn=g2,o=ex\nobjectclass: groupOfUniqueNames\ncn: g2\nuniqueMember: uid=u1,o=ex\n",
      "dn: cn=g3,o=ex\nobjectclass: accessGroup\ncn: g3\nmember: uid=u1,o=ex\n",
      "dn: cn=pg,o=ex\nobjectclass: posixGroup\ncn: pg\ngidNumber: 100\nmemberUid: u1\n",
      "dn: cn=ref,o=ex\nobjectclass: referral\nobjectclass: extensibleObject\n"
      "ref: ldap://other/cn=ref,o=ex\ncn: ref\n",
      "dn: cn=al,o=ex\nobjectclass: alias\nobjectclass: extensibleObject\n"
      "aliasedObjectName: uid=u1,o=ex\ncn: al\n",
  };
  for (const char *text : entries) {
    entry *e = str2entry(text, 0, 0);
    ASSERT_NE(nullptr, e) << text;
    EXPECT_EQ(0, ldcf_api_schema_check(e, nullptr, 0)) << text;
    // The entry belongs to the test from str2entry on and is released in each round.
    entry_free(e);
  }
  // And the check still refuses: a required type missing, a type no class allows.
  for (const char *text : {"dn: cn=g,o=ex\nobjectclass: groupOfNames\ncn: g\n",
                           "dn: cn=c,o=ex\nobjectclass: container\ncn: c\nsn: x\n"}) {
    // Both texts must still parse, so that the refusal comes from the schema check and not from
    // malformed input.
    entry *e = str2entry(text, 0, 0);
    ASSERT_NE(nullptr, e) << text;
    // 65 is LDAP's result code objectClassViolation. The first text lacks member, which
    // groupOfNames requires; the second carries sn, which container does not allow.
    EXPECT_EQ(65, ldcf_api_schema_check(e, nullptr, 0)) << text;
    entry_free(e);
  }
}

// --- Comparison with slapd's subschema ---------------------------------

// Standard definitions slapd does not load with core, cosine,
// inetorgperson and nis (or keeps under another OID).
const std::set<std::string, CaseLess> kNotInSlapd = {
    // Operational types slapd keeps to itself or does not have.
    "dITContentRules", "dITStructureRules", "nameForms", "governingStructureRule", "numSubordinates", "supportedAuthPasswordSchemes",
    "authPassword", "authPasswordObject",
    // Dynamic groups, the password policy and the change log.
    "memberURL", "groupOfURLs", "pwdAttribute", "pwdMinAge", "pwdMaxAge", "pwdInHistory",
    "pwdCheckSyntax", "pwdMinLength", "pwdExpireWarning", "pwdGraceLoginLimit", "pwdLockout",
    "pwdLockoutDuration", "pwdMaxFailure", "pwdFailureCountInterval", "pwdMustChange",
    "pwdAllowUserChange", "pwdSafeModify", "pwdChangedTime", "pwdAccountLockedTime",
    "pwdFailureTime", "pwdHistory", "pwdGraceUseTime", "pwdReset", "pwdPolicySubentry",
    "pwdPolicy", "changeNumber", "targetDN", "changeType", "changes", "newRDN", "deleteOldRDN",
    "newSuperior", "changelog", "changeLogEntry",
};

// Where our definition differs from slapd's on purpose, as "name field".
// Ours follow the RFCs where slapd's do not.
const std::set<std::string, CaseLess> kIntended = {
    // RFC 4512 gives aliasedObjectName one name and namingContexts no
    // matching rule.
    "aliasedObjectName names", "namingContexts equality",
    // RFC 4523 gives the revocation lists, certificate pairs and algorithms
    // their matching rules.
    "authorityRevocationList equality", "certificateRevocationList equality",
    "deltaRevocationList equality", "crossCertificatePair equality",
    "supportedAlgorithms equality",
    // RFC 3045: IA5 strings.
    "vendorName equality", "vendorName syntax", "vendorVersion equality", "vendorVersion syntax",
    // slapd lists in subschema the three rule types it does not publish.
    "subschema may",
};

// One definition reduced to text, so that two can be compared field by field. Types and classes
// share the struct: a field that does not apply, such as syntax for a class or must for a type,
// stays empty on both sides and compares equal.
struct Def {
  std::string oid, names, sup, equality, ordering, substr, syntax, flags, kind, must, may;
};

// Field by field; type and class names in lists become OIDs through the
// given resolver so that aliases compare equal.
template <class Resolve> Def typeDef(Attribute &a, Resolve resolve) {
  Def d;
  d.oid = a.getOid();
  std::vector<std::string> names;
  for (const std::string &n : a.getNames())
    names.push_back(lower(n));
  // Names are lowered and sorted, so neither their case nor their order counts as a difference. A
  // name that one side lacks still does.
  d.names = join(names, true);
  for (const std::string &s : a.getSuperior())
    d.sup += resolve(s);
  // Matching rules are compared by name, in lower case, and not resolved to OIDs as the superiors
  // are.
  d.equality = lower(a.getEquality());
  d.ordering = lower(a.getOrdering());
  d.substr = lower(a.getSubstr());
  d.syntax = a.getSyntax();
  // The flags that are set, then the usage, form one string. A single-valued type that users
  // cannot modify gives "single no-user-mod " followed by its usage, so any one deviation shows up
  // as a difference in the flags field.
  d.flags = std::string(a.isSingleValue() ? "single " : "") + (a.isCollective() ? "collective " : "") +
            (a.isUserModifiable() ? "" : "no-user-mod ") + (a.isObsolete() ? "obsolete " : "") +
            a.getUsage();
  return d;
}

// The two resolvers share one template parameter and must therefore have the same type. The
// functions the resolver in the test below returns meet this, being the same std::function type
// for types and for classes.
template <class Resolve> Def classDef(ObjectClass &o, Resolve resolveType, Resolve resolveClass) {
  Def d;
  d.oid = o.getOid();
  std::vector<std::string> names, sup, must, may;
  for (const std::string &n : o.getNames())
    names.push_back(lower(n));
  for (const std::string &s : o.getSuperior())
    sup.push_back(resolveClass(s));
  for (const std::string &s : o.getReqAttrs())
    must.push_back(resolveType(s));
  for (const std::string &s : o.getOptAttrs())
    may.push_back(resolveType(s));
  // All four lists are sorted and stripped of repeats, so a class that names the same type twice
  // equals one that names it once.
  d.names = join(names, true);
  d.sup = join(sup, true);
  d.must = join(must, true);
  d.may = join(may, true);
  // Whatever is neither abstract nor auxiliary counts as structural, which is also the standard's
  // default for a class that states no kind.
  int t = o.getStructuralType();
  d.kind = t == SCHEMA_TOKEN_ABSTRACT ? "ABSTRACT" : t == SCHEMA_TOKEN_AUXILIARY ? "AUXILIARY"
                                                                                : "STRUCTURAL";
  d.flags = o.isObsolete() ? "obsolete" : "";
  return d;
}

// Returns one pair for each differing field: the field's name and a text with both values. The
// field name forms the second word of a key in kIntended, as in "vendorName syntax", so renaming a
// field here means changing that list. The OID is left out because the two definitions were paired
// by it.
std::vector<std::pair<std::string, std::string>> diff(const Def &a, const Def &b) {
  std::vector<std::pair<std::string, std::string>> out;
  auto cmp = [&](const char *field, const std::string &x, const std::string &y) {
    if (x != y)
      out.emplace_back(field, "ours '" + x + "', slapd '" + y + "'");
  };
  cmp("names", a.names, b.names);
  cmp("sup", a.sup, b.sup);
  cmp("equality", a.equality, b.equality);
  cmp("ordering", a.ordering, b.ordering);
  cmp("substr", a.substr, b.substr);
  cmp("syntax", a.syntax, b.syntax);
  cmp("flags", a.flags, b.flags);
  cmp("kind", a.kind, b.kind);
  cmp("must", a.must, b.must);
  cmp("may", a.may, b.may);
  return out;
}

// Slapd's published definitions are turned into a schema file and read by the same parser as ours,
// so both sides pass through the same code before they are compared. The comparison goes by OID
// and takes in our standard definitions; those slapd has beyond ours are not looked at.
TEST(SchemaFiles, StandardDefinitionsMatchSlapd) {
  wevtest::SlapdPeer::Options opt;
  opt.schemas = {"core", "cosine", "inetorgperson", "nis"};
  wevtest::SlapdPeer peer(opt);
  WEV_REQUIRE_SLAPD(peer);
  std::string ldif;
  // ldif-wrap=no is essential: the loop below takes each line for a whole definition, and
  // ldapsearch would otherwise fold long ones over several lines.
  ASSERT_EQ(0, peer.ldapSearch("-o ldif-wrap=no -b cn=subschema -s base attributeTypes "
                               "objectClasses",
                               &ldif))
      << ldif;
  // LDIF marks a base64 value with a double colon. Such a line would match neither prefix below
  // and its definition would be dropped without notice, so the test stops here instead.
  ASSERT_EQ(std::string::npos, ldif.find(":: ")) << "base64 values are not expected here";
  std::string file;
  std::istringstream lines(ldif);
  for (std::string l; std::getline(lines, l);) {
    // The numbers are the lengths of the prefixes: "attributeTypes: " has 16 characters and
    // "objectClasses: " has 15. What remains starts at the parenthesis, so the result has the same
    // form as a line in the shipped files.
    if (l.rfind("attributeTypes: ", 0) == 0)
      file += "attributetypes=" + l.substr(16) + "\n";
    else if (l.rfind("objectClasses: ", 0) == 0)
      file += "objectclasses=" + l.substr(15) + "\n";
  }
  std::string dir = wevtest::makeTempDir("schemafiles");
  // The stream is a temporary and is closed at the end of this statement, so the text is on disk
  // before readFile opens it. Types and classes go into the one file together.
  std::ofstream(dir + "/V3.user.at") << file;
  SchemaManager theirs(dir);
  ASSERT_EQ(0, theirs.readFile("V3.user.at")) << theirs.getDiagnosticsDir();
  // The directory can go now, since the comparison works on the tables already in memory.
  wevtest::removeTree(dir);
  ASSERT_GT(theirs.attributesByOid().size(), 200u);

  Shipped s;
  // Every name of every definition, so that lists naming an alias resolve.
  auto resolver = [](SchemaManager &m, bool types) {
    // The map is held by a shared pointer because the returned function outlives this call. Copies
    // of the function share the one map.
    auto names = std::make_shared<std::map<std::string, std::string, CaseLess>>();
    if (types) {
      for (const auto &[oid, a] : m.attributesByOid())
        for (const std::string &n : a->getNames())
          names->emplace(n, oid);
    } else {
      for (const auto &[oid, o] : m.objectClassesByOid())
        for (const std::string &n : o->getNames())
          names->emplace(n, oid);
    }
    return std::function<std::string(const std::string &)>(
        [names](const std::string &name) -> std::string {
          // Lists that name a type by different aliases become equal: "sn" and "surname" both give
          // 2.5.4.4. An unknown name turns into "?" and the name in lower case, so it stays
          // readable in the report and cannot be mistaken for an OID.
          auto it = names->find(name);
          return it == names->end() ? "?" + lower(name) : it->second;
        });
  };
  // Each side is resolved with its own tables, so an alias that only one side defines still leads
  // to the OID both have in common.
  auto oursT = resolver(s.m, true), oursC = resolver(s.m, false),
       theirT = resolver(theirs, true), theirC = resolver(theirs, false);
  std::vector<std::string> problems;
  // These record which exceptions were really needed; the loops at the end use them to find
  // entries that have gone stale.
  std::set<std::string, CaseLess> seenIntended, seenAbsent;
  size_t compared = 0;
  // Decides on one of our definitions. A null slapd means no definition there has this OID, which
  // is acceptable only for names in kNotInSlapd. Otherwise each difference is either excused by
  // kIntended or becomes a problem.
  auto judge = [&](const std::string &name, const Def &ours, const Def *slapd) {
    if (!slapd) {
      if (kNotInSlapd.count(name))
        seenAbsent.insert(name);
      else
        problems.push_back(name + ": not in slapd's subschema");
      return;
    }
    ++compared;
    // A name wrongly listed as absent is reported but still compared, so its differences show up
    // in the same run.
    if (kNotInSlapd.count(name))
      problems.push_back(name + ": listed as absent but slapd has it");
    // The key joins our first name and the field, for example "namingContexts equality". An
    // exception therefore covers one field, and any other difference in the same definition is
    // still reported.
    for (const auto &[field, text] : diff(ours, *slapd)) {
      std::string key = name + " " + field;
      if (kIntended.count(key))
        seenIntended.insert(key);
      else
        problems.push_back(key + ": " + text);
    }
  };
  for (const auto &[oid, a] : s.m.attributesByOid()) {
    // The arc ends in a dot, so only OIDs below it are skipped and not those of a longer number
    // that begins with the same digits.
    if (oid.rfind(kOwnArc, 0) == 0)
      continue;
    Def ours = typeDef(*a, oursT);
    // Pairing goes by OID alone. A definition that slapd keeps under another OID counts as absent
    // even when the name is the same, and has to be listed in kNotInSlapd.
    auto it = theirs.attributesByOid().find(oid);
    if (it == theirs.attributesByOid().end()) {
      judge(a->getFirstName(), ours, nullptr);
      continue;
    }
    Def slapd = typeDef(*it->second, theirT);
    judge(a->getFirstName(), ours, &slapd);
  }
  for (const auto &[oid, o] : s.m.objectClassesByOid()) {
    if (oid.rfind(kOwnArc, 0) == 0)
      continue;
    Def ours = classDef(*o, oursT, oursC);
    auto it = theirs.objectClassesByOid().find(oid);
    if (it == theirs.objectClassesByOid().end()) {
      judge(o->getFirstName(), ours, nullptr);
      continue;
    }
    Def slapd = classDef(*it->second, theirT, theirC);
    judge(o->getFirstName(), ours, &slapd);
  }
  RecordProperty("compared", static_cast<int>(compared));
  // Without a lower bound, a run in which hardly any OIDs matched could look like agreement once
  // the absent names were excused.
  EXPECT_GT(compared, 150u);
  std::sort(problems.begin(), problems.end());
  // The text is built by a lambda called on the spot, and gtest evaluates it only when the check
  // fails.
  EXPECT_TRUE(problems.empty()) << problems.size() << " differences:\n" << [&] {
    std::string t;
    for (const std::string &p : problems)
      t += "  " + p + "\n";
    return t;
  }();
  // The lists name only what is so.
  for (const std::string &k : kIntended)
    EXPECT_TRUE(seenIntended.count(k)) << k << " is listed as a difference but is none";
  // judge is given the first name of a definition, so an entry here must be a first name too; an
  // alias would never be marked as seen. The same holds for the names in kIntended.
  for (const std::string &k : kNotInSlapd)
    EXPECT_TRUE(seenAbsent.count(k)) << k << " is listed as absent but is not ours or is compared";
}

// --- The configuration of a new instance ---------------------------------

// The entries a new instance's configuration holds, as the configuration
// readers look for them.
const char *kNewInstance = R"(dn: cn=Configuration
objectclass: top
objectclass: orv-slapdTop
objectclass: orv-slapdConfigEntry
cn: Configuration
orv-slapdVersion: 6.0
orv-slapdServerBackend: rdbm
orv-slapdServerID: 6f2b1c4e-3d5a-4e8f-9a1b-2c3d4e5f6a7b
orv-slapdPort: 389
orv-slapdSecurePort: 636
orv-slapdAdminDN: cn=root
orv-slapdAdminPW: secret
orv-slapdPwEncryption: aes256
orv-slapdSizeLimit: 500
orv-slapdTimeLimit: 900
orv-slapdIdleTimeOut: 300
orv-slapdWorkers: 15
orv-slapdAllowAnon: true
orv-slapdAdminGroupEnabled: true
orv-slapdDerefAliases: always
orv-slapdSupportedWebAdmVersion: 3.0
orv-slapdSetenv: LANG=C

dn: cn=Front End, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: Front End
orv-slapdACLCache: true
orv-slapdACLCacheSize: 25000
orv-slapdEntryCacheSize: 25000
orv-slapdFilterCacheSize: 25000
orv-slapdFilterCacheBypassLimit: 100

dn: cn=AdminGroup, cn=Configuration
objectclass: top
objectclass: container
cn: AdminGroup

dn: cn=Crypto, cn=Configuration
objectclass: orv-cryptoConfig
objectclass: orv-slapdConfigEntry
objectclass: top
cn: Crypto
orv-slapdCryptoSync: 0123456789abcdef
orv-slapdCryptoSalt: fedcba

dn: cn=Digest, cn=Configuration
objectclass: top
objectclass: orv-slapdDigest
objectclass: orv-slapdConfigEntry
cn: Digest
orv-slapdDigestRealm: example.com

dn: cn=Event Notification, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: Event Notification
orv-slapdEnableEventNotification: true
orv-slapdMaxEventsPerConnection: 100
orv-slapdMaxEventsTotal: 0

dn: cn=Kerberos, cn=Configuration
objectclass: top
objectclass: orv-slapdKerberos
objectclass: orv-slapdConfigEntry
cn: Kerberos
orv-slapdKrbEnable: false
orv-slapdKrbAdminDN: orv-kn=admin@EXAMPLE.COM
orv-slapdKrbRealm: EXAMPLE.COM
orv-slapdKrbIdentityMap: false

dn: cn=Log Management, cn=Configuration
objectclass: top
objectclass: container
cn: Log Management

dn: cn=ORVSLAPD, cn=Log Management, cn=Configuration
objectclass: top
objectclass: orv-slapdLogConfig
objectclass: orv-slapdConfigEntry
cn: ORVSLAPD
orv-slapdLog: /home/inst/logs/orvslapd.log
orv-slapdSysLogLevel: m
orv-slapdLogSizeThreshold: 0
orv-slapdLogMaxArchives: 0

dn: cn=Audit, cn=Log Management, cn=Configuration
objectclass: top
objectclass: orv-auditConfig
objectclass: orv-slapdConfigEntry
cn: Audit
orv-audit: false
orv-auditVersion: 3
orv-auditAdd: true
orv-auditBind: true
orv-auditDelete: true
orv-auditModify: true
orv-auditModifyDN: true
orv-auditSearch: false
orv-auditFailedOpOnly: false
orv-slapdLog: /home/inst/logs/audit.log

dn: cn=QX7CLI, cn=Log Management, cn=Configuration
objectclass: top
objectclass: orv-slapdLogConfig
objectclass: orv-slapdConfigEntry
cn: QX7CLI
orv-slapdLog: /home/inst/logs/qx7cli.log

dn: cn=MassImport, cn=Log Management, cn=Configuration
objectclass: top
objectclass: orv-slapdLogConfig
objectclass: orv-slapdConfigEntry
cn: MassImport
orv-slapdLog: /home/inst/logs/massimport.log

dn: cn=PwdPolicy Admin, cn=Configuration
objectclass: top
objectclass: orv-slapdPwdPolicyAdmin
objectclass: orv-slapdConfigEntry
cn: PwdPolicy Admin
orv-slapdConfigPwdPolicyOn: false
pwdLockout: FALSE
pwdMaxFailure: 0

dn: cn=Replication, cn=Configuration
objectclass: top
objectclass: orv-slapdReplicationConfiguration
objectclass: orv-slapdConfigEntry
cn: Replication
orv-slapdReplContextCacheSize: 100000
orv-slapdMaxPendingChangesDisplayed: 200
orv-slapdReplMaxErrors: 5

dn: cn=SSL, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: SSL
orv-slapdSecurity: none
orv-slapdSslAuth: ServerAuth
orv-slapdSslKeyDatabase: /home/inst/etc/key.kdb

dn: cn=Transaction, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: Transaction
orv-slapdTransactionEnable: true
orv-slapdMaxNumOfTransactions: 20
orv-slapdMaxOpPerTransaction: 5
orv-slapdMaxTimeLimitOfTransactions: 300

dn: cn=Schemas, cn=Configuration
objectclass: top
objectclass: container
cn: Schemas

dn: cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: ORV Directory
orv-slapdSchemaCheck: V3_lenient
orv-slapdIncludeSchema: /home/inst/etc/V3.config.at
orv-slapdIncludeSchema: /home/inst/etc/V3.config.oc
orv-slapdIncludeSchema: /home/inst/etc/V3.orv.at
orv-slapdIncludeSchema: /home/inst/etc/V3.orv.oc
orv-slapdIncludeSchema: /home/inst/etc/V3.system.at
orv-slapdIncludeSchema: /home/inst/etc/V3.system.oc
orv-slapdIncludeSchema: /home/inst/etc/V3.user.at
orv-slapdIncludeSchema: /home/inst/etc/V3.user.oc
orv-slapdIncludeSchema: /home/inst/etc/V3.ldapsyntaxes
orv-slapdIncludeSchema: /home/inst/etc/V3.matchingrules
orv-slapdSchemaAdditions: /home/inst/etc/V3.modifiedschema

dn: cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: container
cn: LDCF Backends

dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: container
objectclass: orv-slapdConfigEntry
cn: SchemaDB
orv-slapdSuffix: cn=schema

dn: cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: container
cn: RDBM Backends

dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: orv-slapdRdbmBackend
objectclass: orv-slapdConfigEntry
cn: Directory
orv-slapdSuffix: cn=localhost
orv-slapdSuffix: cn=orvpolicies
orv-slapdDbName: inst
orv-slapdDbAlias: inst
orv-slapdDbUserID: inst
orv-slapdDbUserPW: dbsecret
orv-slapdDbInstance: inst
orv-slapdDbLocation: /home/inst
orv-slapdDbConnections: 15
orv-slapdReadOnly: false
orv-slapdUseProcessIdPw: false
orv-slapdSortKeyLimit: 3
orv-slapdPagedResLmt: 3
orv-slapdSortSrchAllowNonAdmin: true
orv-slapdPagedResAllowNonAdmin: true
orv-slapdLanguageTagsEnabled: false
orv-slapdPlugin: database librdbm.so rdbm_backend_init

dn: cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration
objectclass: top
objectclass: orv-slapdRdbmBackend
objectclass: orv-slapdConfigEntry
cn: Change Log
orv-slapdSuffix: cn=changelog
orv-slapdChangeLogMaxEntries: 0
orv-slapdChangeLogMaxAge: 0
orv-slapdDbName: inst
orv-slapdDbUserID: inst
orv-slapdDbInstance: inst
orv-slapdPlugin: database librdbm.so rdbm_backend_init
)";

// The LDIF above as (DN, attribute, value) entries.
struct Entry {
  std::string dn;
  // A list of pairs and not a map, because names repeat and their order is kept:
  // orv-slapdIncludeSchema, for one, occurs ten times in a single entry.
  std::vector<std::pair<std::string, std::string>> values;
};
// Reads just the simple LDIF used above: one "name: value" per line, with no folded lines,
// comments or base64. An entry begins at its dn line and not at the blank line, which is merely
// skipped, so the first line with text must be a dn.
std::vector<Entry> entriesOf(const std::string &ldif) {
  std::vector<Entry> out;
  std::istringstream in(ldif);
  for (std::string l; std::getline(in, l);) {
    if (l.empty())
      continue;
    // The split is at the first colon followed by a blank, and the 2 skips both. "cn: Front End"
    // gives "cn" and "Front End", and a colon inside the value does no harm.
    size_t colon = l.find(": ");
    std::string name = l.substr(0, colon), value = l.substr(colon + 2);
    if (name == "dn")
      out.push_back({value, {}});
    else
      out.back().values.emplace_back(name, value);
  }
  return out;
}

// Adds one entry through the configuration library.
int addEntry(CFG *h, const Entry &e) {
  // An LDAPMod carries one attribute with all its values, so repeated names are gathered first.
  // The map sorts its keys, hence the separate list that keeps the attributes in the order in
  // which they first appear.
  std::map<std::string, std::vector<std::string>> byName;
  std::vector<std::string> order;
  for (const auto &[n, v] : e.values) {
    // The name is tested before byName[n] is used, because that expression creates the key.
    if (!byName.count(n))
      order.push_back(n);
    byName[n].push_back(v);
  }
  // Both vectors get their final size before any address is taken. The list stores pointers into
  // mods, which growing the vector would leave dangling.
  std::vector<LDAPMod> mods(order.size());
  std::vector<std::vector<char *>> vals(order.size());
  std::vector<LDAPMod *> list;
  for (size_t i = 0; i < order.size(); ++i) {
    for (std::string &v : byName[order[i]])
      vals[i].push_back(v.data());
    // The array must end in a null pointer, and this has to be appended before data() is taken
    // below, since push_back may move the array.
    vals[i].push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_ADD;
    // The structures point into order and byName without copying. Those strings live until this
    // function returns, which covers the call to cfg_add_s.
    mods[i].mod_type = order[i].data();
    mods[i].mod_values = vals[i].data();
    list.push_back(&mods[i]);
  }
  list.push_back(nullptr);
  return cfg_add_s(h, e.dn.c_str(), list.data());
}

// Goes round in full: the entries are added through the library, written out, read back through a
// second handle, rebuilt as LDIF and checked. What is judged is therefore the library's output and
// not the text in kNewInstance.
TEST(SchemaFiles, NewInstanceConfigurationIsValid) {
  std::string dir = wevtest::makeTempDir("schemafiles-cfg");
  std::string path = dir + "/orvslapd.conf";
  // The library starts from a file that exists but holds nothing, so whatever is found later was
  // put there by this test.
  std::ofstream(path) << "";
  CFG *h = cfg_init();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str()));
  ASSERT_EQ(0, cfg_bind_s(h, nullptr, nullptr, LDAP_AUTH_SIMPLE)) << cfg_dump_exception(h);
  // Entries are added in the order of the text, which lists a parent before its children: cn=Log
  // Management comes before cn=Audit beneath it. An entry added to the text should keep to that.
  for (const Entry &e : entriesOf(kNewInstance))
    ASSERT_EQ(0, addEntry(h, e)) << e.dn << ": " << cfg_dump_exception(h);
  // The flush comes before the handle is given up, and its result is checked on its own, so a
  // failure to write is not mistaken for a schema error later.
  ASSERT_EQ(0, cfg_flush_s(h)) << cfg_dump_exception(h);
  cfg_unbind(h);

  // Read back what the library wrote and check every entry: against the
  // whole schema as the server checks it, and its settings and classes
  // against the configuration files themselves.
  SchemaManager config(WEV_SCHEMA_DIR);
  ASSERT_EQ(0, config.readFile("V3.config.at"));
  ASSERT_EQ(0, config.readFile("V3.config.oc"));
  // Used to excuse class values that do not come from V3.config.oc, such as top and container. The
  // comparison ignores case, as class names do.
  const std::set<std::string, CaseLess> general = {"objectclass", "cn", "top", "container"};
  loadHostSchema();
  ASSERT_EQ(0, ldcf_api_set_schema_check(2));
  h = cfg_init();
  ASSERT_EQ(0, cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str()));
  ASSERT_EQ(0, cfg_bind_s(h, nullptr, nullptr, LDAP_AUTH_SIMPLE));
  CFGMessage *res = nullptr;
  ASSERT_EQ(0, cfg_search_s(h, "cn=Configuration", CFG_SCOPE_SUBTREE, "objectclass=*", nullptr, 0,
                            &res));
  int checked = 0;
  for (CFGMessage *e = cfg_first_entry(h, res); e; e = cfg_next_entry(h, e)) {
    char *dn = cfg_get_dn(h, e);
    SCOPED_TRACE(dn);
    // The entry is put together again as LDIF because the schema check works on what str2entry
    // builds, not on the configuration library's own entries.
    std::string ldif = std::string("dn: ") + dn + "\n";
    // Holds the position between the first and next attribute calls. It starts as null for each
    // entry and is released after the loop.
    void *cursor = nullptr;
    for (char *a = cfg_first_attribute(h, e, &cursor); a; a = cfg_next_attribute(h, e, cursor)) {
      char **v = cfg_get_values(h, e, a);
      // Only names with the prefix orv- must come from V3.config.at. The configuration also uses
      // types defined elsewhere, such as pwdLockout in the PwdPolicy Admin entry, and for those
      // the lookup in the whole schema below has to do.
      if (strncasecmp(a, "orv-", 4) == 0) {
        EXPECT_TRUE(config.attributesByName().count(lower(a))) << a << " is not in V3.config.at";
      }
      if (strcasecmp(a, "objectclass") == 0) {
        for (char **p = v; p && *p; ++p)
          if (!general.count(*p)) {
            EXPECT_TRUE(config.objectClassesByName().count(lower(*p)))
                << *p << " is not in V3.config.oc";
          }
      }
      const ldcf_attrtype *t = ldcf_api_get_attrtype_from_schema_g(a);
      EXPECT_NE(nullptr, t) << a << " is not defined";
      // Counts the values as read back, so a setting that the library wrote twice is caught as
      // well as a wrong definition. The null test is needed because the check before it does not
      // stop the test.
      if (t && t->at_single_value) {
        EXPECT_EQ(1, cfg_count_values(v)) << a << " is single-valued";
      }
      for (char **p = v; p && *p; ++p)
        ldif += std::string(a) + ": " + *p + "\n";
      // Values and name are released only after they have been copied into the LDIF text, and each
      // through the library's own function.
      cfg_value_free(v);
      cfg_memfree(a);
    }
    cfg_ber_free(cursor);
    entry *parsed = str2entry(ldif.c_str(), 0, 0);
    ASSERT_NE(nullptr, parsed) << ldif;
    EXPECT_EQ(0, ldcf_api_schema_check(parsed, nullptr, 0)) << ldif;
    entry_free(parsed);
    cfg_memfree(dn);
    ++checked;
  }
  cfg_msgfree(res);
  cfg_unbind(h);
  // The number read back must equal the number added. This catches an entry that was lost and also
  // a search that returned nothing, in which case the loop above would have checked nothing.
  EXPECT_EQ(static_cast<int>(entriesOf(kNewInstance).size()), checked);
  wevtest::removeTree(dir);
}

// The configuration library's own vocabulary and the configuration schema
// agree on every setting: it is defined there, and one value or many alike.
TEST(SchemaFiles, ConfigurationVocabularyIsDefined) {
  // Two managers answer two questions: config, with all nine files, whether a setting is defined
  // at all, and own, whether it is defined in the configuration file.
  SchemaManager config(WEV_SCHEMA_DIR);
  for (const std::string &f : kFiles)
    ASSERT_EQ(0, config.readFile(f));
  SchemaManager own(WEV_SCHEMA_DIR);
  ASSERT_EQ(0, own.readFile("V3.config.at"));
  // Password settings are readable only where critical attributes are.
  const auto passwordMatch = getAttrType("orv-slapdAdminPW")->match;
  int compared = 0, passwords = 0;
  // Walks the library's table of settings, so a setting added there without a definition in the
  // schema fails here.
  for (int i = 0; i < numAttrs; ++i) {
    const _AttrType &t = attrMap[i];
    std::string name = t.name;
    // File lines, and the naming and class types the standards define.
    if (name == "version" || name == "charset" || name == "cn" || name == "objectclass")
      continue;
    SCOPED_TRACE(name);
    // The table of names is searched in lower case, while the library spells its settings in mixed
    // case, as in orv-slapdAdminPW.
    auto it = config.attributesByName().find(lower(name));
    ASSERT_NE(it, config.attributesByName().end());
    // The 9 is the length of "orv-slapd". Settings with this prefix must stand in V3.config.at
    // itself; for others any of the nine files will do.
    if (strncasecmp(name.c_str(), "orv-slapd", 9) == 0) {
      EXPECT_TRUE(own.attributesByName().count(lower(name))) << "not in V3.config.at";
    }
    // Equality is asked for in both directions. A setting the library takes as single must not be
    // multi-valued in the schema, nor the other way round.
    EXPECT_EQ(t.isSingle, it->second->isSingleValue());
    // A password setting is recognised by having the same match as orv-slapdAdminPW and not by its
    // name, so a new one declared the same way is covered without a change here.
    if (t.match == passwordMatch) {
      EXPECT_EQ("critical", config.getORVAttr(it->second->getOid()).getAccessClass());
      ++passwords;
    }
    ++compared;
  }
  // The bounds show that the loop did its work: a shrunken table, or a match that no longer
  // singles out the password settings, would otherwise pass unnoticed.
  EXPECT_GT(compared, 130);
  EXPECT_GE(passwords, 7);
}

} // namespace
