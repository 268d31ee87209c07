// Schema changes through LDAP modifications of cn=schema against our
// server on its store: which changes the entries allow, what the tables do
// after them, that a refused change leaves the schema and the tables as
// they were, and that an accepted one is still there after a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

// Begins with a space because callers paste it straight after a tool's name. It is a char array,
// so an expression that would otherwise join it to a plain literal has to wrap it in std::string
// first.
const char kBind[] = " -x -D cn=admin -w secret";

// rest is pasted in as given and may be empty: the deletes of smUnused and person pass just the
// OID and the name.
std::string oc(const std::string& oid, const std::string& name, const std::string& rest) {
  return "( " + oid + " NAME '" + name + "' " + rest + " )";
}
// len lands in braces right after the syntax OID, so at(kW, "smW", 200) ends in "{200} )", and the
// test later looks for that marker in the subschema. It has to agree with the LENGTH of the type's
// storage record: the matrix expects 80 when the two differ.
std::string at(const std::string& oid, const std::string& name, int len) {
  return "( " + oid + " NAME '" + name + "' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{" +
         std::to_string(len) + "} )";
}
// The OID ties the record to its attribute type. The tests pass the table name in upper case but
// look it up in lower case, which works because the catalog queries fold the names they compare.
std::string storage(const std::string& oid, const std::string& table, int len) {
  return "( " + oid + " DBNAME ( '" + table + "' '" + table + "' ) ACCESS-CLASS normal LENGTH " +
         std::to_string(len) + " EQUALITY )";
}

// Each request starts a tool of its own, so no connection is held here and the same object goes on
// working after the instance is stopped and started again. The instance is kept by reference and
// must outlive this object. The LDIF and SQL files under dir are overwritten from call to call, so
// calls must not overlap.
class Server {
 public:
  Server(e2e::Instance& inst, std::string dir) : inst_(inst), dir_(std::move(dir)) {}

  // ldapmodify of the LDIF; its exit status is the LDAP result code.
  int modify(const std::string& ldif, const std::string& who = kBind) {
    const std::string file = dir_ + "/mod.ldif";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // ldapmodify opens the file.
    std::ofstream(file) << ldif;
    out_.clear();
    // Standard error is captured too, because ldapmodify reports the server's diagnostic text
    // there and a test searches out() for it.
    return wevtest::runCommand("ldapmodify" + who + " -H " + inst_.url() + " -f " + file + " 2>&1", &out_);
  }
  // All values go into one change of one modification, so several definitions are accepted or
  // refused together. A change that touches both a type and its storage record needs two parts
  // separated by "-", and goes through modify() instead.
  int schema(const std::string& op, const std::string& type, const std::vector<std::string>& values) {
    std::string ldif = "dn: cn=schema\nchangetype: modify\n" + op + ": " + type + "\n";
    for (const std::string& v : values) ldif += type + ": " + v + "\n";
    return modify(ldif);
  }
  std::string search(const std::string& base, const std::string& filter, const std::string& attrs) {
    std::string out;
    // The exit status is dropped, so a failed search shows up as its error text in the result.
    // Wrapping is off because ldapsearch would otherwise fold long lines, and neither a definition
    // nor a 150-character value could then be found as one piece.
    wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no" + std::string(kBind) + " -H " + inst_.url() + " -b '" +
                            base + "' -s base '" + filter + "' " + attrs + " 2>&1",
                        &out);
    return out;
  }
  // The definitions the subschema entry shows.
  std::string subschema() { return search("cn=schema", "(objectclass=*)", "attributetypes objectclasses"); }
  // The line of one definition (by its OID), or "".
  std::string definition(const std::string& oid) {
    std::istringstream in(subschema());
    // The space after the OID is part of the match: without it, looking for an OID ending in
    // 77.1.1 would also hit one ending in 77.1.10. Attribute types and object classes are searched
    // alike, since subschema() asks for both.
    for (std::string line; std::getline(in, line);)
      if (line.find("( " + oid + " ") != std::string::npos) return line;
    return "";
  }
  // A statement on the store's database, as the cluster's monitoring role
  // (the catalog is readable to it).
  std::string sql(const std::string& statement) {
    // Must be the directory the tests hand to e2e::Instance, dir + "/inst"; the database's home
    // and port are looked up from it.
    const std::string inst = dir_ + "/inst";
    std::string out;
    // The statement goes through a file, so the quotes in it need no escaping for the shell.
    std::ofstream(dir_ + "/q.sql") << statement << "\n";
    // -X skips the user's psqlrc and -At prints bare values without headers or padding, so a
    // result can be compared directly with text such as "character varying(100)".
    wevtest::runCommand("PGHOST=" + e2e::databaseHome(inst) + "/run PGPORT=" + e2e::databasePort(inst) +
                            " PGUSER=qx7adm PGPASSFILE=" + e2e::databaseHome(inst) +
                            "/cfg/adm.pgpass psql -X -q -At -d LDAPDB -f " + dir_ + "/q.sql 2>&1",
                        &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // With the trailing newlines gone, a query that finds no row gives "", which is how
    // columnType() reports a missing column.
    return out;
  }
  // The store's tables with their columns and types.
  std::string tables() {
    // Gives one line of words like "smw.smw:character varying(100)", sorted by table and then by
    // column position, so two snapshots can be compared with ==. It covers names and types, not
    // rows: a table rebuilt to the same shape compares equal.
    return sql(
        "SELECT string_agg(lower(c.relname) || '.' || lower(a.attname) || ':' || format_type(a.atttypid, "
        "a.atttypmod), ' ' ORDER BY lower(c.relname), a.attnum) FROM pg_class c JOIN pg_namespace n ON n.oid = "
        "c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE "
        "c.relkind = 'r' AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE "
        "'pg_toast%'");
  }
  // table and column must be given in lower case, since the catalog's side of the comparison is
  // folded and the arguments are not.
  std::string columnType(const std::string& table, const std::string& column) {
    return sql("SELECT format_type(a.atttypid, a.atttypmod) FROM pg_attribute a JOIN pg_class c ON c.oid = "
               "a.attrelid WHERE lower(c.relname) = '" + table + "' AND lower(a.attname) = '" + column +
               "' AND c.relkind = 'r'");
  }
  // A subtree search of o=sm with ldapsearch's further options.
  std::string find(const std::string& filter, const std::string& attrs, const std::string& options = "") {
    std::string out;
    // The filter stands in single quotes and so must not contain one itself; attrs is left
    // unquoted so that "order user select" reaches ldapsearch as three arguments.
    wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no" + std::string(kBind) + " -H " + inst_.url() + " " + options +
                            " -b o=sm '" + filter + "' " + attrs + " 2>&1",
                        &out);
    return out;
  }
  const std::string& out() const { return out_; }

 private:
  e2e::Instance& inst_;
  std::string dir_;
  std::string out_;
};

// The arc under 77.1 holds attribute types and the one under 77.2 object classes. kUsed gets
// entries and kUnused gets none, which is the contrast the matrix is built on.
const std::string kA = "1.3.6.1.4.1.32473.77.1.1", kB = "1.3.6.1.4.1.32473.77.1.2", kC = "1.3.6.1.4.1.32473.77.1.3",
                  kW = "1.3.6.1.4.1.32473.77.1.4", kUsed = "1.3.6.1.4.1.32473.77.2.1",
                  kUnused = "1.3.6.1.4.1.32473.77.2.2";

// The OID and name stay fixed, so a replace addresses the class already stored and just the four
// given parts can differ. They are pasted in raw: a list of several names must bring its own
// parentheses, as in "( cn $ smA )".
std::string used(const std::string& sup, const std::string& kind, const std::string& must, const std::string& may) {
  return oc(kUsed, "smUsed", "SUP " + sup + " " + kind + " MUST " + must + " MAY " + may);
}

// The steps build on one another: types first, then the classes that name them, then entries, then
// the matrix, the widening of smW and the restart. Moving one step changes what the later ones
// find.
TEST(SchemaModify, ChangesTheEntriesAllowOverTheWireAndAfterARestart) {
  e2e::sandboxed("schemamod", [&](const std::string& dir, int port) {
    e2e::Instance inst(dir + "/inst", port, "o=sm");
    ASSERT_TRUE(inst.start()) << inst.output();
    Server s(inst, dir);
    std::string out;
    ASSERT_TRUE(e2e::addEntries(inst, "dn: o=sm\nobjectclass: organization\no: sm\n", &out));

    // New types: each gets its table in the modification that adds it.
    const std::string before = s.tables();
    // Types and storage records travel in one modification, as two changes separated by "-", with
    // the length 100 on both sides.
    ASSERT_EQ(s.modify("dn: cn=schema\nchangetype: modify\nadd: attributetypes\nattributetypes: " + at(kA, "smA", 100) +
                       "\nattributetypes: " + at(kB, "smB", 100) + "\nattributetypes: " + at(kC, "smC", 100) +
                       "\nattributetypes: " + at(kW, "smW", 100) + "\n-\nadd: ORVAttributetypes\n" +
                       "ORVAttributetypes: " + storage(kA, "SMA", 100) + "\nORVAttributetypes: " +
                       storage(kB, "SMB", 100) + "\nORVAttributetypes: " + storage(kC, "SMC", 100) +
                       "\nORVAttributetypes: " + storage(kW, "SMW", 100) + "\n"),
              0)
        << s.out();
    for (const char* t : {"sma", "smb", "smc", "smw"})
      EXPECT_EQ(s.columnType(t, t), "character varying(100)") << t;
    EXPECT_NE(s.definition(kA).find("NAME 'smA'"), std::string::npos) << s.subschema();
    // Shows that tables() does notice a new table. Without this, the later checks that a refused
    // change left the tables alone could pass on a query that sees nothing.
    EXPECT_NE(s.tables(), before);

    // Rows that are not about the MAY list reuse this text unchanged, so what they test is the one
    // part that differs from the stored class.
    const std::string may = "( smA $ smB $ smC $ smW )";
    ASSERT_EQ(s.schema("add", "objectclasses",
                       {used("top", "STRUCTURAL", "cn", may), oc(kUnused, "smUnused", "SUP top STRUCTURAL MAY smA")}),
              0)
        << s.out();
    // Two entries of smUsed: both hold smA, one smB, none smC.
    ASSERT_TRUE(e2e::addEntries(inst,
                                "dn: cn=e1,o=sm\nobjectclass: smUsed\ncn: e1\nsmA: a1\nsmB: b1\nsmW: wide one\n\n"
                                "dn: cn=e2,o=sm\nobjectclass: smUsed\ncn: e2\nsmA: a2\n",
                                &out));

    // The matrix: each row a modification of cn=schema; the code, and for
    // an accepted one the definition it leaves.
    const struct {
      const char* what;
      std::string op, type;
      std::vector<std::string> values;
      // The expected LDAP result code: 16 noSuchAttribute, 20 attributeOrValueExists, 21
      // invalidAttributeSyntax, 53 unwillingToPerform, 65 objectClassViolation, 80 other, 0
      // success.
      int rc;
    } rows[] = {
        {"superior of a used class", "replace", "objectclasses", {used("person", "STRUCTURAL", "cn", may)}, 80},
        {"kind of a used class", "replace", "objectclasses", {used("top", "AUXILIARY", "cn", may)}, 65},
        {"allowed to required, one entry lacks it", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "( cn $ smB )", "( smA $ smC $ smW )")}, 80},
        {"allowed to required, no entry has it", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "( cn $ smC )", "( smA $ smB $ smW )")}, 80},
        {"allowed type the entries hold dropped", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "cn", "( smB $ smC $ smW )")}, 80},
        {"required type dropped", "replace", "objectclasses", {used("top", "STRUCTURAL", "smA", may)}, 80},
        {"a class naming an unknown type", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "cn", "( smA $ smB $ smC $ smW $ smNowhere )")}, 80},
        {"a class naming an unknown superior", "add", "objectclasses",
         {oc("1.3.6.1.4.1.32473.77.2.9", "smOrphan", "SUP smNowhere STRUCTURAL")}, 80},
        {"a value that is no definition", "add", "objectclasses", {"( 1.3.6.1.4.1.32473.77.2.8 NAME 'smBad' MUST"}, 21},
        {"two definitions in one value", "add", "attributetypes",
         {at("1.3.6.1.4.1.32473.77.1.8", "smTwo", 10) + " objectclasses=( 1.3.6.1.4.1.32473.77.2.7 NAME 'smSneak' )"},
         21},
        {"an OID already defined", "add", "attributetypes", {at(kA, "smAgain", 100)}, 20},
        {"a name already defined", "add", "attributetypes", {at("1.3.6.1.4.1.32473.77.1.9", "smA", 100)}, 20},
        {"a storage record naming another table", "add", "ORVAttributetypes",
         {"( 1.3.6.1.4.1.32473.77.1.9 DBNAME ( 'X;DROP' 'X' ) LENGTH 10 )"}, 21},
        {"delete of a used class", "delete", "objectclasses", {used("top", "STRUCTURAL", "cn", may)}, 80},
        {"delete of a type a class names", "delete", "attributetypes", {at(kA, "smA", 100)}, 80},
        {"delete of a shipped class", "delete", "objectclasses", {oc("2.5.6.6", "person", "")}, 53},
        {"replace of an OID nobody defined", "replace", "objectclasses",
         {oc("1.3.6.1.4.1.32473.77.2.6", "smGhost", "SUP top STRUCTURAL")}, 16},
        {"storage length unlike the syntax's", "replace", "ORVAttributetypes", {storage(kW, "SMW", 200)}, 80},
        {"a class no entry uses changes kind and superior", "replace", "objectclasses",
         {oc(kUnused, "smUnused", "SUP person AUXILIARY MAY ( smA $ smC )")}, 0},
        {"allowed to required, every entry has it", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "( cn $ smA )", "( smB $ smC $ smW )")}, 0},
        {"allowed type no entry holds dropped", "replace", "objectclasses",
         {used("top", "STRUCTURAL", "( cn $ smA )", "( smB $ smW )")}, 0},
        {"delete of a class no entry uses", "delete", "objectclasses", {oc(kUnused, "smUnused", "")}, 0},
        {"delete of a type nothing uses", "delete", "attributetypes", {at(kC, "smC", 100)}, 0},
    };
    // The order of the rows matters. The refused ones come first and leave the starting state
    // alone; the accepted ones build on each other. smC can be deleted at the end because smUsed
    // dropped it from its MAY list two rows earlier and smUnused, which still named it, was
    // deleted one row earlier.
    for (const auto& r : rows) {
      // Taken afresh for each row, so a refused change is measured against what the rows before it
      // left, not against the start of the test.
      const std::string schemaBefore = s.subschema(), tablesBefore = s.tables();
      EXPECT_EQ(s.schema(r.op, r.type, r.values), r.rc) << r.what << "\n" << s.out();
      if (r.rc != 0) {
        EXPECT_EQ(s.subschema(), schemaBefore) << r.what;
        EXPECT_EQ(s.tables(), tablesBefore) << r.what;
      } else if (r.op != "delete") {
        const std::string oid = r.values[0].substr(2, r.values[0].find(' ', 2) - 2);
        EXPECT_NE(s.definition(oid), "") << r.what;
      }
    }
    EXPECT_EQ(s.definition(kUnused), "");
    EXPECT_EQ(s.definition(kC), "");
    EXPECT_EQ(s.columnType("smc", "smc"), "") << "the deleted type's table is dropped";
    // The row that dropped smC came after the one that made smA required and had to repeat that
    // MUST list, so this is the state both leave behind.
    EXPECT_NE(s.definition(kUsed).find("MUST ( cn $ smA )"), std::string::npos) << s.definition(kUsed);

    // Anyone but the administrator is refused.
    EXPECT_EQ(s.modify("dn: cn=schema\nchangetype: modify\nadd: attributetypes\nattributetypes: " +
                           at("1.3.6.1.4.1.32473.77.1.7", "smAnon", 10) + "\n",
                       " -x"),
              50)
        << s.out();
    // The result code alone would not show that nothing was stored, so the definition is looked up
    // as well.
    EXPECT_EQ(s.definition("1.3.6.1.4.1.32473.77.1.7"), "");

    // Widening a column that holds a value: in place, the value kept.
    ASSERT_EQ(s.modify("dn: cn=schema\nchangetype: modify\nreplace: attributetypes\nattributetypes: " + at(kW, "smW", 200) +
                       "\n-\nreplace: ORVAttributetypes\nORVAttributetypes: " + storage(kW, "SMW", 200) + "\n"),
              0)
        << s.out();
    // The type and its storage record were widened together, and the column has to follow them.
    // The checks below cover the published definition and the value stored before the change.
    EXPECT_EQ(s.columnType("smw", "smw"), "character varying(200)");
    EXPECT_NE(s.definition(kW).find("{200}"), std::string::npos) << s.definition(kW);
    EXPECT_NE(s.search("cn=e1,o=sm", "(objectclass=*)", "smW").find("smW: wide one"), std::string::npos);
    // A value of the new length is taken.
    EXPECT_EQ(s.modify("dn: cn=e2,o=sm\nchangetype: modify\nadd: smW\nsmW: " + std::string(150, 'w') + "\n"), 0)
        << s.out();
    // Past 240 characters the table is rebuilt with its truncated columns;
    // both values are kept.
    ASSERT_EQ(s.modify("dn: cn=schema\nchangetype: modify\nreplace: attributetypes\nattributetypes: " + at(kW, "smW", 300) +
                       "\n-\nreplace: ORVAttributetypes\nORVAttributetypes: " + storage(kW, "SMW", 300) + "\n"),
              0)
        << s.out();
    EXPECT_EQ(s.columnType("smw", "smw"), "character varying(300)");
    // The second column arrives with the rebuild and stays at 240 characters while the main one
    // grows to 300.
    EXPECT_EQ(s.columnType("smw", "smw_t"), "character varying(240)");
    EXPECT_NE(s.search("cn=e1,o=sm", "(objectclass=*)", "smW").find("smW: wide one"), std::string::npos);
    // Searches by the value instead of just reading it, so the rebuilt table must also answer an
    // equality filter. At 150 characters the value is longer than the type's first length of 100.
    EXPECT_NE(s.search("cn=e2,o=sm", "(smW=" + std::string(150, 'w') + ")", "smW").find("smW: " + std::string(150, 'w')),
              std::string::npos);

    // After a restart the server reads the changes back from its
    // additions file.
    const std::string schemaNow = s.subschema();
    EXPECT_EQ(inst.stop(), 0) << inst.output();
    ASSERT_TRUE(inst.start()) << inst.output();
    // Compares the whole text, so a definition that is lost, altered or listed in another place
    // after the restart fails here.
    EXPECT_EQ(s.subschema(), schemaNow);
    EXPECT_NE(s.definition(kW).find("{300}"), std::string::npos);
    EXPECT_NE(s.definition(kUsed).find("MUST ( cn $ smA )"), std::string::npos);
    EXPECT_NE(s.search("cn=e2,o=sm", "(objectclass=*)", "smW").find("smW: " + std::string(150, 'w')),
              std::string::npos);
    // A class that requires smA is enforced on new entries.
    EXPECT_NE(s.modify("dn: cn=e3,o=sm\nchangetype: add\nobjectclass: smUsed\ncn: e3\n"), 0) << s.out();
    EXPECT_EQ(inst.stop(), 0) << inst.output();
  });
}

// Types named like SQL words ("order", "user", "select") get their tables
// and columns under those names, and every path that writes or reads them
// works: add, each kind of filter, a sorted search, compare, modify,
// delete. A name that is no SQL name at all (a dash) without a storage
// record naming its table is refused by the schema change.
TEST(SchemaModify, TypesNamedLikeSqlWordsWorkEndToEnd) {
  e2e::sandboxed("schemakw", [&](const std::string& dir, int port) {
    e2e::Instance inst(dir + "/inst", port, "o=sm");
    ASSERT_TRUE(inst.start()) << inst.output();
    Server s(inst, dir);
    std::string out;
    ASSERT_TRUE(e2e::addEntries(inst, "dn: o=sm\nobjectclass: organization\no: sm\n", &out));
    // Unlike at(), this names ordering and substring rules too, because the searches below use >=,
    // initial and final substrings and a sort on these types. No storage records are sent with
    // them, so the table names must come from the type names.
    auto type = [](const std::string& oid, const std::string& name) {
      return "( " + oid + " NAME '" + name +
             "' EQUALITY caseIgnoreMatch ORDERING caseIgnoreOrderingMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX "
             "1.3.6.1.4.1.1466.115.121.1.15{100} )";
    };
    ASSERT_EQ(s.schema("add", "attributetypes",
                       {type("1.3.6.1.4.1.32473.77.3.1", "order"), type("1.3.6.1.4.1.32473.77.3.2", "user"),
                        type("1.3.6.1.4.1.32473.77.3.3", "select")}),
              0)
        << s.out();
    // A name that is no SQL name at all needs a storage record.
    EXPECT_EQ(s.schema("add", "attributetypes", {type("1.3.6.1.4.1.32473.77.3.4", "kw-dash")}), 53) << s.out();
    // The message is checked along with the code, since 53 could also be returned for another
    // reason.
    EXPECT_NE(s.out().find("kw-dash needs an ORVAttributetypes record"), std::string::npos) << s.out();
    EXPECT_EQ(s.definition("1.3.6.1.4.1.32473.77.3.4"), "");
    ASSERT_EQ(s.schema("add", "objectclasses",
                       {oc("1.3.6.1.4.1.32473.77.4.1", "kwHolder",
                           "SUP top STRUCTURAL MUST cn MAY ( order $ user $ select )")}),
              0)
        << s.out();
    // k2 has no select value, so the filter that negates the presence of select has an entry to
    // return.
    ASSERT_TRUE(e2e::addEntries(inst,
                                "dn: cn=k1,o=sm\nobjectclass: kwHolder\ncn: k1\norder: first\nuser: alice\n"
                                "select: one\n\n"
                                "dn: cn=k2,o=sm\nobjectclass: kwHolder\ncn: k2\norder: second\nuser: bob\n",
                                &out))
        << out;
    // The tables carry the names as PostgreSQL folds them.
    EXPECT_EQ(s.columnType("order", "order"), "character varying(100)") << s.tables();
    EXPECT_EQ(s.columnType("user", "user"), "character varying(100)") << s.tables();

    // present lists text that must appear in the output, absent text that must not. The sorted
    // search uses a single string spanning both entries, which also fixes their order: descending
    // by order puts "second" (k2) before "first" (k1).
    const struct {
      std::string filter, options;
      std::vector<std::string> present, absent;
    } searches[] = {
        {"(order=first)", "", {"dn: cn=k1,o=sm"}, {"cn=k2"}},
        {"(user=bob)", "", {"dn: cn=k2,o=sm"}, {"cn=k1"}},
        {"(order=*ond)", "", {"dn: cn=k2,o=sm"}, {"cn=k1"}},
        {"(order=fi*)", "", {"dn: cn=k1,o=sm"}, {"cn=k2"}},
        {"(user>=b)", "", {"dn: cn=k2,o=sm"}, {"cn=k1"}},
        {"(&(user=*)(!(select=*)))", "", {"dn: cn=k2,o=sm"}, {"cn=k1"}},
        {"(|(select=one)(user=bob))", "", {"dn: cn=k1,o=sm", "dn: cn=k2,o=sm"}, {}},
        {"(objectclass=kwHolder)", "-E sss=-order", {"dn: cn=k2,o=sm\norder: second\n\ndn: cn=k1,o=sm"}, {}},
    };
    for (const auto& q : searches) {
      const std::string got = s.find(q.filter, "order", q.options);
      for (const std::string& p : q.present) EXPECT_NE(got.find(p), std::string::npos) << q.filter << "\n" << got;
      for (const std::string& a : q.absent) EXPECT_EQ(got.find(a), std::string::npos) << q.filter << "\n" << got;
    }
    EXPECT_EQ(s.modify("dn: cn=k1,o=sm\nchangetype: modify\nreplace: user\nuser: carol\n-\ndelete: order\n"), 0)
        << s.out();
    // ldapcompare exits with the LDAP result code, so success is 6 (compareTrue), not 0; a value
    // that does not match would give 5.
    EXPECT_EQ(wevtest::runCommand("ldapcompare" + std::string(kBind) + " -H " + inst.url() + " cn=k1,o=sm user:carol"),
              6);
    const std::string k1 = s.find("(cn=k1)", "order user select");
    EXPECT_NE(k1.find("user: carol"), std::string::npos) << k1;
    EXPECT_EQ(k1.find("order:"), std::string::npos) << k1;

    EXPECT_EQ(wevtest::runCommand("ldapdelete" + std::string(kBind) + " -H " + inst.url() + " cn=k2,o=sm"), 0);
    // Compares the complete output, so a row left behind for the deleted k2 would show up as a
    // second entry.
    EXPECT_EQ(s.find("(user=*)", "user"), "dn: cn=k1,o=sm\nuser: carol\n\n");
    EXPECT_EQ(inst.stop(), 0) << inst.output();
  });
}

}  // namespace
