// The schema manager: reading the files of a schema directory, writing
// them back, the OID lists, comparison, merge and collision reports.
#include "schema/include/schemamanager.h"
#include "schema/tests/schema_test_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

using schematest::SchemaDir;
using Set = std::set<std::string>;

// Mixes the single form "keyword=( ... )" with the block form "keyword { ( ... ) ( ... ) }", and
// has "DBNAME(" without a space. cn names its superior before name is defined, so reading must
// accept forward references.
const char kSystemAt[] =
    "# attribute types of the system\n"
    "attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName' ) DESC 'common name' SUP name )\n"
    "ORVAttributetypes=( 2.5.4.3 DBNAME( 'CN' 'CN' ) ACCESS-CLASS normal LENGTH 256 "
    "EQUALITY ORDERING SUBSTR APPROX )\n"
    "attributetypes=( 2.5.4.41 NAME 'name' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )\n"
    "attributetypes {\n"
    "  ( 2.5.4.4 NAME ( 'sn' 'surname' ) SUP name )\n"
    "  ( 2.5.4.35 NAME 'userPassword' SYNTAX 1.3.6.1.4.1.1466.115.121.1.40{128} )\n"
    "}\n"
    "ORVAttributetypes {\n"
    "  ( 2.5.4.4 DBNAME ( 'SN' 'SN' ) LENGTH 128 EQUALITY )\n"
    "}\n";
// objectClass and telephoneNumber are defined in none of the sample files; a class that names
// unknown attributes still has to read without error.
const char kSystemOc[] =
    "objectclasses=( 2.5.6.0 NAME 'top' DESC 'top of the superclass chain' ABSTRACT "
    "MUST objectClass )\n"
    "objectclasses=( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) "
    "MAY ( userPassword $ telephoneNumber ) )\n";
// OID .9 stands before .10 here so that the write test can show that output follows byte order and
// not file order.
const char kUserAt[] =
    "attributetypes=( 1.3.6.1.4.1.9 NAME 'nine' DESC 'Beschreibung mit \xc3\xbc' SYNTAX 1.2 )\n"
    "attributetypes=( 1.3.6.1.4.1.10 NAME 'ten' SYNTAX 1.2 SINGLE-VALUE )\n";
const char kUserOc[] = "objectclasses=( 1.3.6.1.4.1.20 NAME 'userThing' SUP top AUXILIARY "
                       "MAY ( nine $ ten ) )\n";
// The attribute type and its ORV entry share one OID, which therefore appears once in the OID set
// of V3.orv.at.
const char kOrvAt[] = "attributetypes=( 1.3.6.1.4.1.30 NAME 'orvFlag' SYNTAX 1.2 )\n"
                      "ORVAttributetypes=( 1.3.6.1.4.1.30 DBNAME ( 'ORVFLAG' ) "
                      "ACCESS-CLASS system LENGTH 8 REVERSE )\n";
const char kOrvOc[] = "objectclasses=( 1.3.6.1.4.1.31 NAME ( 'orvThing' 'orvAlias' ) "
                      "SUP top STRUCTURAL MUST ( cn ) )\n";
const char kConfigAt[] = "attributetypes=( 1.3.6.1.4.1.40 NAME 'cfgValue' SYNTAX 1.2 )\n";
const char kConfigOc[] = "objectclasses=( 1.3.6.1.4.1.41 NAME 'cfgEntry' MUST cfgValue )\n";
// One file holds both kinds of definition, so the kind must come from the keyword and not from the
// file name.
const char kModified[] =
    "attributetypes=( 1.3.6.1.4.1.50 NAME 'localAttr' SYNTAX 1.2 )\n"
    "objectclasses=( 1.3.6.1.4.1.51 NAME 'localClass' MAY localAttr )\n";

// These six files can be read, have an OID set and can be written back. V3.config.oc is left out
// because writeFile refuses it with 89 and it has no set.
const char *const kSix[] = {"V3.system.at", "V3.user.at", "V3.orv.at",
                            "V3.system.oc", "V3.user.oc", "V3.orv.oc"};

// Tests that need a variation call this first and then overwrite single files.
void writeAll(const SchemaDir &d) {
  d.write("V3.system.at", kSystemAt);
  d.write("V3.system.oc", kSystemOc);
  d.write("V3.user.at", kUserAt);
  d.write("V3.user.oc", kUserOc);
  d.write("V3.orv.at", kOrvAt);
  d.write("V3.orv.oc", kOrvOc);
  d.write("V3.config.at", kConfigAt);
  d.write("V3.config.oc", kConfigOc);
  d.write("V3.modifiedschema", kModified);
}

// ASSERT needs a void function and leaves just this helper when it fails; the calling test goes
// on. Compare, merge and write tests pass false to keep the local definitions of V3.modifiedschema
// out of the tables.
void readAll(SchemaManager &m, bool withModified = true) {
  for (const char *f : kSix)
    ASSERT_EQ(0, m.readFile(f)) << f;
  ASSERT_EQ(0, m.readFile("V3.config.at"));
  ASSERT_EQ(0, m.readFile("V3.config.oc"));
  if (withModified) {
    ASSERT_EQ(0, m.readFile("V3.modifiedschema"));
  }
}

// Reduces a table to its keys, so that a failed comparison prints readable names and not pointers.
template <class Table> Set keys(const Table &t) {
  Set out;
  for (const auto &e : t)
    out.insert(e.first);
  return out;
}

// The model two managers hold is the same: the same keys everywhere, equal
// definitions and the same file OID sets.
void expectSameModel(const SchemaManager &a, const SchemaManager &b) {
  // Key differences are reported here. The loops below then skip keys the other side lacks, since
  // at() would throw and end the test before the remaining differences are shown.
  EXPECT_EQ(keys(a.attributesByName()), keys(b.attributesByName()));
  EXPECT_EQ(keys(a.attributesByOid()), keys(b.attributesByOid()));
  EXPECT_EQ(keys(a.objectClassesByName()), keys(b.objectClassesByName()));
  EXPECT_EQ(keys(a.objectClassesByOid()), keys(b.objectClassesByOid()));
  EXPECT_EQ(keys(a.orvAttributes()), keys(b.orvAttributes()));
  for (const auto &[k, d] : a.attributesByOid())
    if (b.attributesByOid().count(k)) {
      EXPECT_TRUE(d->attrsEqual(*b.attributesByOid().at(k))) << k;
    }
  for (const auto &[k, d] : a.objectClassesByOid())
    if (b.objectClassesByOid().count(k)) {
      EXPECT_TRUE(d->objsEqual(*b.objectClassesByOid().at(k))) << k;
    }
  for (const auto &[k, d] : a.orvAttributes())
    if (b.orvAttributes().count(k)) {
      EXPECT_TRUE(d->orvAttrsEqual(*b.orvAttributes().at(k))) << k;
    }
  // fileOidSet returns a pointer, so the sets are compared through it; comparing the pointers
  // would fail for two managers with equal content.
  for (const char *f : kSix)
    EXPECT_EQ(*a.fileOidSet(f), *b.fileOidSet(f)) << f;
}

TEST(SchemaManagerRead, ReadsTheNineFilesIntoTables) {
  SchemaDir d;
  writeAll(d);
  SchemaManager m(d.path);
  readAll(m);
  // The key is the first name in lower case: userPassword is stored as "userpassword", and the
  // second names commonName and surname give no keys.
  EXPECT_EQ((Set{"cfgvalue", "cn", "localattr", "name", "nine", "orvflag", "sn", "ten",
                 "userpassword"}),
            keys(m.attributesByName()));
  EXPECT_EQ((Set{"cfgentry", "localclass", "orvthing", "person", "top", "userthing"}),
            keys(m.objectClassesByName()));
  EXPECT_EQ((Set{"1.3.6.1.4.1.30", "2.5.4.3", "2.5.4.4"}), keys(m.orvAttributes()));
  EXPECT_EQ((Set{"2.5.4.3", "2.5.4.35", "2.5.4.4", "2.5.4.41"}), *m.fileOidSet("V3.system.at"));
  EXPECT_EQ((Set{"1.3.6.1.4.1.30"}), *m.fileOidSet("V3.orv.at"));
  EXPECT_EQ((Set{"1.3.6.1.4.1.50", "1.3.6.1.4.1.51"}), *m.fileOidSet("V3.modifiedschema"));
  // Definitions from the config files reach the tables, as the next check shows for cfgValue, but
  // there is no OID set to tell which came from V3.config.oc.
  EXPECT_EQ(nullptr, m.fileOidSet("V3.config.oc"));
  EXPECT_TRUE(m.attributesByOid().count("1.3.6.1.4.1.40"));

  Attribute cn = m.getAttr("CommonName");  // not a key: found by neither
  EXPECT_EQ("", cn.getOid());
  // getAttr folds case, so "CN" finds the key "cn". getObjClass does not: "Person" below misses
  // although "person" is found. A miss gives back a definition with an empty OID, not an error.
  EXPECT_EQ("2.5.4.3", m.getAttr("CN").getOid());
  EXPECT_EQ("2.5.4.3", m.getAttr("2.5.4.3").getOid());
  EXPECT_EQ("Beschreibung mit \xc3\xbc", m.getAttr("nine").getDescription());
  EXPECT_EQ("2.5.6.6", m.getObjClass("person").getOid());
  EXPECT_EQ("2.5.6.6", m.getObjClass("2.5.6.6").getOid());
  EXPECT_EQ("", m.getObjClass("Person").getOid());
  EXPECT_EQ("256", m.getORVAttr("2.5.4.3").getLength());
  EXPECT_TRUE(m.getDiagnosticsDir().empty());
}

TEST(SchemaManagerRead, KeysFirstEntryWinsAndNamelessDefinitions) {
  SchemaDir d;
  d.write("V3.user.at", "attributetypes=( 2.5.4.3 NAME 'cn' )\n"
                        "attributetypes=( 2.5.4.3 NAME 'commonName' )\n"
                        "attributetypes=( 1.2.8 )\nattributetypes=( 1.2.9 )\n"
                        "some text outside ( definitions ) is passed over\n"
                        "attributetypes { }\n");
  SchemaManager m(d.path);
  ASSERT_EQ(0, m.readFile("V3.user.at"));
  EXPECT_EQ((Set{"", "cn", "commonname"}), keys(m.attributesByName()));
  EXPECT_EQ("1.2.8", m.attributesByName().at("")->getOid());
  EXPECT_EQ("cn", m.attributesByOid().at("2.5.4.3")->getFirstName());
  // The file set takes every OID read, even 1.2.9, which lost its place in the name table.
  EXPECT_EQ((Set{"1.2.8", "1.2.9", "2.5.4.3"}), *m.fileOidSet("V3.user.at"));
  // Reading it again adds nothing.
  ASSERT_EQ(0, m.readFile("V3.user.at"));
  EXPECT_EQ(3u, m.attributesByName().size());

  // An empty file and a comment without a final newline are valid input: the result is 0 and no
  // definitions.
  SchemaDir e;
  e.write("V3.user.at", "");
  e.write("V3.user.oc", "# nothing but a comment");
  SchemaManager n(e.path);
  EXPECT_EQ(0, n.readFile("V3.user.at"));
  EXPECT_EQ(0, n.readFile("V3.user.oc"));
  EXPECT_TRUE(n.attributesByOid().empty());
}

TEST(SchemaManagerRead, FailuresAndTheirDiagnostics) {
  SchemaDir d;
  d.write("V3.USER.AT", "attributetypes=( 1 )\n");
  // The second definition lacks its closing parenthesis, so the parser runs into the next
  // attributetypes keyword. "kept" is complete by then, and "after" is not reached.
  d.write("V3.user.at", "attributetypes=( 1.2.3 NAME 'kept' )\n"
                        "attributetypes=( 1.2.4 NAME 'broken' SYNTAX 1.2\n"
                        "attributetypes=( 1.2.5 NAME 'after' )\n");
  // The block breaks at the end of the input, inside the MAY list of its second class; the first
  // class is already stored.
  d.write("V3.user.oc", "objectclasses { ( 1.3 NAME 'a' ) ( 1.4 NAME 'b' MAY ( x $ y\n");
  d.write("V3.orv.at", "ORVAttributetypes ( 1.2.3 )\n");
  d.write("V3.orv.oc", "objectclasses=( 1.5 NAME 'fine' )\n");
  SchemaManager m(d.path);
  EXPECT_EQ(1, m.readFile("missing"));
  // File names are matched by case: this file exists but its name is not a known one, hence 89 and
  // not the 1 of a missing file. Neither failure gets as far as parsing, so no diagnostics
  // directory is made.
  EXPECT_EQ(89, m.readFile("V3.USER.AT"));
  EXPECT_TRUE(m.attributesByOid().empty());
  EXPECT_TRUE(m.getDiagnosticsDir().empty());

  struct Case {
    // A null defFile means that no dump of a half-read definition is looked for.
    const char *file, *defFile;
  } cases[] = {{"V3.user.at", "attr.txt"}, {"V3.user.oc", "objectclass.txt"},
               {"V3.orv.at", nullptr}};
  for (const Case &c : cases) {
    EXPECT_EQ(1, m.readFile(c.file)) << c.file;
    std::string dir = m.getDiagnosticsDir();
    ASSERT_FALSE(dir.empty()) << c.file;
    EXPECT_NE(std::string::npos, dir.find("/schemaparse."));
    struct stat st;
    // lstat does not follow symbolic links, so a link to a directory would fail this check. The
    // modes below limit the directory and the dumps to their owner.
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    std::vector<std::string> files = {"lexan.txt", "table.txt"};
    if (c.defFile)
      files.push_back(c.defFile);
    for (const std::string &f : files) {
      ASSERT_EQ(0, lstat((dir + "/" + f).c_str(), &st)) << f;
      EXPECT_EQ(0600u, st.st_mode & 0777) << f;
    }
    std::ifstream lexan(dir + "/lexan.txt");
    std::string first;
    std::getline(lexan, first);
    EXPECT_EQ("\t\t\t\t\tSchemaLexan", first);
    if (std::string(c.file) == "V3.user.at") {
      std::ifstream attr(dir + "/attr.txt");
      std::string text;
      std::getline(attr, text);
      // The dump shows the definition as far as it was parsed, in output form: the name gets its
      // list parentheses and the default USAGE is filled in.
      EXPECT_EQ("attributetypes=( 1.2.4 NAME ( 'broken'  ) SYNTAX 1.2 USAGE userApplications  )",
                text);
    }
    // The manager leaves the directory for the user to look at, so the test has to remove it.
    wevtest::removeTree(dir);
  }
  // What was read before the error stays; the rest is not read.
  EXPECT_TRUE(m.attributesByOid().count("1.2.3"));
  EXPECT_FALSE(m.attributesByOid().count("1.2.5"));
  EXPECT_TRUE(m.objectClassesByOid().count("1.3"));
  // A later read works normally.
  EXPECT_EQ(0, m.readFile("V3.orv.oc"));
  // The path belongs to the latest read: a success clears what the failed read before it had set.
  EXPECT_TRUE(m.getDiagnosticsDir().empty());
}

TEST(SchemaManagerWrite, WritesFilesThatReadBackToTheSameModel) {
  SchemaDir src, out;
  writeAll(src);
  SchemaManager m(src.path);
  readAll(m, false);
  for (const char *f : kSix)
    ASSERT_EQ(0, m.writeFile(out.path, f)) << f;
  EXPECT_EQ(89, m.writeFile(out.path, "V3.config.oc"));
  // A refused name must not leave an empty file behind.
  EXPECT_NE(0, access(out.file("V3.config.oc").c_str(), F_OK));
  EXPECT_EQ(1, m.writeFile(out.path + "/no/such/dir", "V3.user.at"));

  std::string sys = out.read("V3.system.at");
  // The time of writing differs on each run, so the header is matched by pattern: date, time,
  // milliseconds and zone offset, with an optional DST mark.
  std::regex header("# File generated by 6\\.0 migration "
                    "\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d(DST)?\n");
  std::smatch mm;
  ASSERT_TRUE(std::regex_search(sys, mm, header)) << sys;
  // regex_search would accept a match further down; position 0 makes sure the header opens the
  // file.
  EXPECT_EQ(0, mm.position(0));
  EXPECT_EQ(
      "attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName'  )  DESC 'common name' SUP name "
      "USAGE userApplications  )\n"
      "ORVAttributetypes=( 2.5.4.3 DBNAME ( 'CN' 'CN'  ) ACCESS-CLASS normal LENGTH 256 "
      "EQUALITY ORDERING SUBSTR APPROX )\n"
      "attributetypes=( 2.5.4.35 NAME ( 'userPassword'  ) SYNTAX "
      "1.3.6.1.4.1.1466.115.121.1.40{128} USAGE userApplications  )\n"
      "attributetypes=( 2.5.4.4 NAME ( 'sn' 'surname'  ) SUP name USAGE userApplications  )\n"
      "ORVAttributetypes=( 2.5.4.4 DBNAME ( 'SN' 'SN'  ) ACCESS-CLASS normal LENGTH 128 "
      "EQUALITY )\n"
      "attributetypes=( 2.5.4.41 NAME ( 'name'  ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} "
      "USAGE userApplications  )\n",
      sys.substr(mm.length(0)));
  // Byte-wise order: .10 before .9.
  std::string user = out.read("V3.user.at");
  // The space after each OID keeps the search from stopping at a longer OID with the same start.
  EXPECT_LT(user.find("1.3.6.1.4.1.10 "), user.find("1.3.6.1.4.1.9 "));

  SchemaManager back(out.path);
  for (const char *f : kSix)
    ASSERT_EQ(0, back.readFile(f)) << f;
  // A fresh manager is needed for the comparison: m has also read the config files, whose
  // definitions were not written out.
  SchemaManager orig(src.path);
  for (const char *f : kSix)
    ASSERT_EQ(0, orig.readFile(f));
  expectSameModel(orig, back);

  // A file whose set is empty is written empty, without a header.
  SchemaManager empty(src.path);
  ASSERT_EQ(0, empty.writeFile(out.path, "V3.modifiedschema"));
  EXPECT_EQ("", out.read("V3.modifiedschema"));
}

TEST(SchemaManagerLists, ExcludedOidsAndListFiles) {
  SchemaDir d;
  // The first word of a line counts: 1.2 is taken, while 1.3#note and 1.4 after it are ignored.
  // Leading tabs are skipped, and the last line needs no newline, so 1.5 is taken.
  d.write("ex1", "1.1\n# a comment line\n1.2 1.3#note 1.4\n\t1.5");
  d.write("ex2", "2.1\n# last line a comment");
  SchemaManager m(d.path);
  EXPECT_EQ(1, m.readExcludedOids(d.file("none")));
  EXPECT_EQ(0, m.readExcludedOids(d.file("ex1")));
  // A second list adds to the first, as the dump below shows with OIDs from both files.
  EXPECT_EQ(0, m.readExcludedOids(d.file("ex2")));
  for (const char *oid : {"1.1", "1.2", "1.5", "2.1"})
    EXPECT_TRUE(m.isExcluded(oid)) << oid;
  for (const char *oid : {"1.3", "1.3#note", "1.4", "#", "2.2"})
    EXPECT_FALSE(m.isExcluded(oid)) << oid;
  testing::internal::CaptureStdout();
  m.dumpEOids();
  EXPECT_EQ("excluded oids\n1.1\n1.2\n1.5\n2.1\n\n", testing::internal::GetCapturedStdout());
}

TEST(SchemaManagerLists, FileSetsAndModifiedSchema) {
  SchemaDir d;
  writeAll(d);
  d.write("V3.user.oc", kUserOc + std::string("objectclasses=( 2.5.6.0 NAME 'top' )\n"));
  d.write("V3.modifiedschema", std::string(kModified) +
                                   "attributetypes=( 1.3.6.1.4.1.52 NAME 'both' )\n"
                                   "ORVAttributetypes=( 1.3.6.1.4.1.52 LENGTH 4 )\n"
                                   "ORVAttributetypes=( 1.3.6.1.4.1.53 LENGTH 4 )\n");
  // Unlike an exclusion list, a removal list uses each word on a line: .51 and .52 share one and
  // both are removed. 9.9.9 is unknown and does not make the call fail.
  d.write("remove", "1.3.6.1.4.1.51 1.3.6.1.4.1.52\n1.3.6.1.4.1.53 9.9.9");
  SchemaManager m(d.path);
  readAll(m);
  // The first set in lookup order gives up the OID: V3.user.oc before V3.system.oc.
  EXPECT_EQ(0, m.delOidFromFileSet("2.5.6.0"));
  EXPECT_FALSE(m.fileOidSet("V3.user.oc")->count("2.5.6.0"));
  EXPECT_TRUE(m.fileOidSet("V3.system.oc")->count("2.5.6.0"));
  EXPECT_EQ(32, m.delOidFromFileSet("1.3.6.1.4.1.50"));  // V3.modifiedschema is not searched

  EXPECT_EQ(1, m.modifySchema(d.file("none")));
  EXPECT_EQ(0, m.modifySchema(d.file("remove")));
  // .51, .52 and .53 have left the set, and .50, which the list does not name, is what remains.
  EXPECT_EQ((Set{"1.3.6.1.4.1.50"}), *m.fileOidSet("V3.modifiedschema"));
  EXPECT_FALSE(m.objectClassesByName().count("localclass"));
  // Removal takes a class out of the name table and the file set but leaves its entry in the OID
  // table.
  EXPECT_TRUE(m.objectClassesByOid().count("1.3.6.1.4.1.51"));
  EXPECT_FALSE(m.attributesByName().count("both"));
  // .52 has both an attribute type and an ORV entry, and just the attribute type goes. .53 has no
  // attribute type, so there the ORV entry itself is removed.
  EXPECT_TRUE(m.orvAttributes().count("1.3.6.1.4.1.52"));
  EXPECT_FALSE(m.orvAttributes().count("1.3.6.1.4.1.53"));
  EXPECT_FALSE(m.isModFileEmpty());
  EXPECT_EQ(0, m.delOidFromModSch("1.3.6.1.4.1.50"));
  // The first call took the last OID, so the repeat finds nothing and returns 32.
  EXPECT_EQ(32, m.delOidFromModSch("1.3.6.1.4.1.50"));
  EXPECT_TRUE(m.isModFileEmpty());
}

TEST(SchemaManagerCompare, DropsWhatTheOtherHoldsAndWhatIsExcluded) {
  SchemaDir base, inst;
  writeAll(base);
  writeAll(inst);
  {
    SchemaManager a(inst.path), b(base.path);
    readAll(a);
    readAll(b);
    // With equal directories nothing differs, so the name tables, the ORV table and the six file
    // sets of a all end up empty; b is the reference.
    EXPECT_TRUE(a.compSchemas(&b));
    EXPECT_TRUE(a.attributesByName().empty());
    EXPECT_TRUE(a.objectClassesByName().empty());
    EXPECT_TRUE(a.orvAttributes().empty());
    for (const char *f : kSix)
      EXPECT_TRUE(a.fileOidSet(f)->empty()) << f;
    EXPECT_FALSE(a.attributesByOid().empty());  // the OID tables keep them
    // writeFile goes by the file set, which is now empty, so the file is emptied although the OID
    // table still holds its definitions.
    ASSERT_EQ(0, a.writeFile(inst.path, "V3.user.at"));
    EXPECT_EQ("", inst.read("V3.user.at"));
  }
  // The instance changed cn, added one type, and has one excluded.
  inst.write("V3.user.at",
             std::string(kUserAt) + "attributetypes=( 1.3.6.1.4.1.61 NAME 'added' )\n");
  inst.write("V3.system.oc", std::string(kSystemOc) +
                                 "objectclasses=( 1.3.6.1.4.1.62 NAME 'gone' )\n");
  inst.write("exclude", "1.3.6.1.4.1.60\n1.3.6.1.4.1.62\n");
  std::string sysAt = kSystemAt;
  // The quoted text is 13 characters long. One extra space inside DESC is enough for cn to count
  // as changed.
  sysAt.replace(sysAt.find("'common name'"), 13, "'common  name'");
  inst.write("V3.system.at", sysAt + "attributetypes=( 1.3.6.1.4.1.60 NAME 'excludedOne' )\n");
  SchemaManager a(inst.path), b(base.path);
  readAll(a, false);
  readAll(b, false);
  // The exclusions must be loaded before compSchemas, which drops excluded definitions in the same
  // pass. Without them excludedOne and gone would remain as additions of the instance.
  ASSERT_EQ(0, a.readExcludedOids(inst.file("exclude")));
  EXPECT_TRUE(a.compSchemas(&b));
  EXPECT_EQ((Set{"added", "cn"}), keys(a.attributesByName()));
  EXPECT_TRUE(a.objectClassesByName().empty());
  EXPECT_EQ((Set{"1.3.6.1.4.1.61"}), *a.fileOidSet("V3.user.at"));
  // The changed cn stays listed under V3.system.at, and the excluded 1.3.6.1.4.1.60 is gone from
  // that set.
  EXPECT_EQ((Set{"2.5.4.3"}), *a.fileOidSet("V3.system.at"));
}

TEST(SchemaManagerMerge, MovesDefinitionsIntoTheirFiles) {
  // A migration in small: the old base shows what the instance changed, and those changes are
  // carried into the new base and written to the target.
  SchemaDir oldBase, inst, newBase, target;
  writeAll(oldBase);
  writeAll(inst);
  writeAll(newBase);
  std::string sysAt = kSystemAt;
  sysAt.replace(sysAt.find("'common name'"), 13, "'instance cn'");
  inst.write("V3.system.at", sysAt);
  inst.write("V3.user.at",
             std::string(kUserAt) + "attributetypes=( 1.3.6.1.4.1.61 NAME 'added' )\n"
                                    "ORVAttributetypes=( 1.3.6.1.4.1.61 LENGTH 9 )\n");
  inst.write("V3.user.oc",
             std::string(kUserOc) + "objectclasses=( 1.3.6.1.4.1.63 NAME 'newClass' )\n");
  newBase.write("V3.system.at", std::string(kSystemAt) +
                                    "attributetypes=( 2.5.4.99 NAME 'newInBase' )\n");

  SchemaManager old(oldBase.path), instance(inst.path), next(newBase.path);
  readAll(old, false);
  readAll(instance, false);
  readAll(next, false);
  // The comparison must come first: it reduces the instance to its own changes. Merging without it
  // would carry along the unchanged definitions of the old base too.
  ASSERT_TRUE(instance.compSchemas(&old));
  ASSERT_TRUE(next.mergeSchemas(&instance));
  // Merged definitions left the instance's name tables.
  EXPECT_TRUE(instance.attributesByName().empty());
  EXPECT_TRUE(instance.orvAttributes().empty());
  // The new base already had a cn, and the version from the instance replaced it.
  EXPECT_EQ("instance cn", next.getAttr("cn").getDescription());
  // Each merged OID joins the set of the file it had in the instance; without that writeFile would
  // leave the definition out.
  EXPECT_TRUE(next.fileOidSet("V3.user.at")->count("1.3.6.1.4.1.61"));
  EXPECT_TRUE(next.fileOidSet("V3.user.oc")->count("1.3.6.1.4.1.63"));
  EXPECT_TRUE(next.fileOidSet("V3.system.at")->count("2.5.4.3"));
  for (const char *f : kSix)
    ASSERT_EQ(0, next.writeFile(target.path, f));
  std::string sys = target.read("V3.system.at");
  // The written file has the changed cn of the instance and the type that the new base added, so
  // neither side is lost.
  EXPECT_NE(std::string::npos, sys.find("DESC 'instance cn'"));
  EXPECT_NE(std::string::npos, sys.find("'newInBase'"));
  std::string user = target.read("V3.user.at");
  // The ORV entry was merged along with its attribute type and is written directly below it, with
  // the default ACCESS-CLASS added.
  EXPECT_NE(std::string::npos,
            user.find("attributetypes=( 1.3.6.1.4.1.61 NAME ( 'added'  ) USAGE userApplications  )\n"
                      "ORVAttributetypes=( 1.3.6.1.4.1.61 ACCESS-CLASS normal LENGTH 9 )\n"));
  EXPECT_NE(std::string::npos, target.read("V3.user.oc").find("'newClass'"));

  // The written target reads back to the merged model.
  SchemaManager written(target.path);
  for (const char *f : kSix)
    ASSERT_EQ(0, written.readFile(f));
  EXPECT_EQ("instance cn", written.getAttr("cn").getDescription());
  EXPECT_TRUE(written.attributesByOid().count("1.3.6.1.4.1.61"));
  EXPECT_TRUE(written.orvAttributes().count("1.3.6.1.4.1.61"));
}

TEST(SchemaManagerMerge, StopsAtAnOidOfNoFile) {
  SchemaDir src, dst;
  // OIDs from V3.modifiedschema belong to none of the six file sets, so the merge cannot tell
  // which file should receive them.
  src.write("V3.modifiedschema", "attributetypes=( 1.9 NAME 'nowhere' )\n"
                                 "objectclasses=( 1.8 NAME 'alsoNowhere' )\n");
  SchemaManager from(src.path), into(dst.path);
  ASSERT_EQ(0, from.readFile("V3.modifiedschema"));
  // The merge of attribute types fails at 1.9 and adds nothing to the target.
  EXPECT_FALSE(into.mergeSchemas(&from));
  EXPECT_TRUE(into.attributesByName().empty());
  EXPECT_TRUE(into.objectClassesByName().empty());  // the later merges did not run
  EXPECT_EQ(nullptr, into.findOidInSet(&from, "1.9"));
}

TEST(SchemaManagerCollisions, ReportsWhatCollides) {
  SchemaDir d;
  writeAll(d);
  d.write("V3.modifiedschema",
          "attributetypes=( 1.3.6.1.4.1.70 NAME 'CN' )\n"          // name of the other files
          "attributetypes=( 1.3.6.1.4.1.71 NAME 'fresh' )\n"       // no collision
          "objectclasses=( 2.5.4.41 NAME 'brandNew' )\n"           // OID of an attribute type
          "objectclasses=( 1.3.6.1.4.1.72 NAME 'okClass' )\n"
          "ORVAttributetypes=( 2.5.4.3 DBNAME ( 'X' 'Y' ) )\n"
          "ORVAttributetypes=( 1.3.6.1.4.1.73 )\n");
  // Both managers use one directory but read different files, so the modified schema is checked
  // against the rest and not against itself.
  SchemaManager mod(d.path), rest(d.path);
  ASSERT_EQ(0, mod.readFile("V3.modifiedschema"));
  readAll(rest, false);
  // True means that the check ran, not that it found something: the empty schema below gives true
  // as well.
  EXPECT_TRUE(mod.checkCollisions(&rest));
  EXPECT_EQ("The following objectClasses definition collisions found:\n"
            "OID --> 2.5.4.41\nName --> brandNew\n\n",
            mod.getOcTable());
  // Names collide without regard to case: CN meets cn although its OID is new.
  EXPECT_EQ("The following attributeTypes collisions found:\n"
            "OID --> 1.3.6.1.4.1.70\nName --> CN\n\n",
            mod.getAttrTable());
  // The DBNAME values are joined with a comma. The entry for .73 has a new OID and no names, so it
  // is not reported.
  EXPECT_EQ("The following ORVAttributeTypes definition collisions found:\n"
            "OID --> 2.5.4.3\nName --> X, Y\n\n",
            mod.getORVAttrTable());

  SchemaDir e;
  e.write("V3.modifiedschema", "");
  SchemaManager empty(e.path);
  ASSERT_EQ(0, empty.readFile("V3.modifiedschema"));
  EXPECT_TRUE(empty.checkCollisions(&rest));
  EXPECT_EQ("No objectClasses definition collisions found.\n"
            "No attributeTypes definition collisions found.\n"
            "No ORVAttributeTypes definition collisions found.\n",
            empty.getOcTable() + empty.getAttrTable() + empty.getORVAttrTable());
}

TEST(SchemaManagerDumps, PrintTablesAndSets) {
  SchemaDir d;
  d.write("V3.user.at", "attributetypes=( 1.3 NAME 'a' )\nattributetypes=( 1.2 NAME 'b' )\n");
  SchemaManager m(d.path);
  ASSERT_EQ(0, m.readFile("V3.user.at"));
  testing::internal::CaptureStdout();
  m.dumpUserAt();
  m.dumpSysOc();
  // The set prints in byte order, 1.2 before 1.3, against the order in the file. An empty set
  // still prints its title and the closing blank line.
  EXPECT_EQ("OIDs from the V3.user.at file\n1.2\n1.3\n\nOIDs from the V3.system.oc file\n\n",
            testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  m.dumpAttrTable();
  std::string out = testing::internal::GetCapturedStdout();
  // The table is ordered by name, so "a" comes first although its OID is the higher one; the rest
  // of the dump is left open.
  EXPECT_EQ(0u, out.find("AttributeTable contains:\nKey\nValue\n\na\toid --> 1.3\n")) << out;
}

} // namespace
