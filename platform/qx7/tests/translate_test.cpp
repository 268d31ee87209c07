/*
 * translate_test.cpp - the dialect rules, one row per rule, and the name
 * quoting function.
 */
#include <gtest/gtest.h>

#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/src/translate.h"

using qx7::Plan;
using qx7::StmtKind;
using qx7::translate;

namespace {

// One row of a rule table. The results are compared as whole strings, so pg must match to the last
// blank and letter case: text the translator passes through keeps its case, while names it handles
// itself come out in lower case.
struct Case {
  const char* vendor;
  const char* pg;
};

TEST(Translate, RewritesTheVendorForms) {
  // Several rows pin what must stay untouched: a question mark inside a string is no marker, a
  // doubled quote does not end a string, and a delimited mixed-case name keeps its quotes and
  // case. Comments vanish and leave a single blank. In X'FFFF' each FF byte turns into one
  // U+10FFFF, the highest Unicode code point, so two bytes give two characters.
  const Case cases[] = {
      {"SELECT EID FROM S.T WHERE EID = ? FOR FETCH ONLY", "SELECT EID FROM S.T WHERE EID = $1"},
      {"SELECT EID, PEID FROM T ORDER BY EID FOR FETCH ONLY WITH CS", "SELECT EID, PEID FROM T ORDER BY EID"},
      {"SELECT a FROM T WITH UR", "SELECT a FROM T"},
      {"SELECT EID FROM T FETCH FIRST 1 ROWS ONLY ", "SELECT EID FROM T FETCH FIRST 1 ROWS ONLY"},
      {"CREATE INDEX X ON T (EID, PEID) MINPCTUSED 10 ALLOW REVERSE SCANS", "CREATE INDEX x$i ON T (EID, PEID)"},
      {"CREATE INDEX S.RCN ON S.CN(RCN, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", "CREATE INDEX rcn$i ON S.CN(RCN, EID)"},
      {"CREATE UNIQUE INDEX S.M ON S.M(M, EID)", "CREATE UNIQUE INDEX m$i ON S.M(M, EID)"},
      {"DROP INDEX S.RCN", "DROP INDEX s.rcn$i"},
      {"RENAME INDEX S.A TO B", "ALTER INDEX s.a$i RENAME TO b$i"},
      {"RENAME TABLE S.A TO B", "ALTER TABLE s.a RENAME TO b"},
      {"Rename S.TEMPREF to REF", "ALTER TABLE s.tempref RENAME TO ref"},
      {"ALTER TABLE T ALTER COLUMN CN SET DATA TYPE VARCHAR (500)", "ALTER TABLE T ALTER COLUMN cn TYPE VARCHAR (500)"},
      {"CREATE TABLE T (A INTEGER WITH DEFAULT 1, B VARCHAR (9) with default '')",
       "CREATE TABLE T (A INTEGER DEFAULT 1, B VARCHAR (9) DEFAULT '')"},
      {"CREATE TABLE T (B BLOB(1G) LOGGED, C LONG VARCHAR, D VARGRAPHIC(10), E CLOB(1M) NOT LOGGED COMPACT)",
       "CREATE TABLE T (B qx7sys.blob, C text, D varchar(10), E qx7sys.clob)"},
      {"VALUES (CURRENT TIMESTAMP - CURRENT TIMEZONE)", "VALUES ((CURRENT_TIMESTAMP AT TIME ZONE 'UTC'))"},
      {"SELECT VALUE( A0.C, '9999-12-31 23:59:59') AS ORDERKEY FROM T A0",
       "SELECT COALESCE( A0.C, '9999-12-31 23:59:59') AS ORDERKEY FROM T A0"},
      {"SELECT VALUE(A1.C, X'FFFF') AS K FROM T", "SELECT COALESCE(A1.C, U&'\\+10FFFF\\+10FFFF') AS K FROM T"},
      {"SELECT E FROM T WHERE (SOUNDEX(CN) = SOUNDEX(?))", "SELECT E FROM T WHERE (qx7sys.soundex(CN) = qx7sys.soundex($1))"},
      {"INSERT INTO T VALUES ('x', 'a?b', \"LDAPDB\".\"Mixed\")", "INSERT INTO T VALUES ('x', 'a?b', ldapdb.\"Mixed\")"},
      {"SELECT {fn UCASE(x)} FROM T", "SELECT UCASE(x) FROM T"},
      {"SELECT 'it''s' -- comment\n FROM T /* c */ WHERE A <> ?", "SELECT 'it''s' FROM T WHERE A <> $1"},
  };
  for (const Case& c : cases) {
    Plan p = translate(c.vendor, false);
    // EXPECT does not stop the loop, so one run reports every broken row, and the streamed vendor
    // text tells which row it was.
    EXPECT_EQ(p.error, "") << c.vendor;
    EXPECT_EQ(p.sql, c.pg) << c.vendor;
  }
}

// Attribute types may be named like PostgreSQL's keywords ("order",
// "user"); the store delimits their names, and they must stay delimited:
// bare, "user" is the current user and "order" a syntax error.
TEST(Translate, KeepsDelimitedKeywordsDelimitedInFoldedForm) {
  // Delimited upper-case names fold to lower case, the form PostgreSQL gives bare names, so
  // "LDAPDB" and LDAPDB meet in the same schema. Quotes stay only where needed: "ORDER" becomes
  // "order" but "RORDER" becomes rorder. For an index the suffix goes inside the quotes, as in
  // "order$i".
  const Case cases[] = {
      {"CREATE TABLE \"LDAPDB\".\"ORDER\" (EID INTEGER NOT NULL, \"ORDER\" VARCHAR(240) NOT NULL, \"RORDER\" "
       "VARCHAR(240))",
       "CREATE TABLE ldapdb.\"order\" (EID INTEGER NOT NULL, \"order\" VARCHAR(240) NOT NULL, rorder VARCHAR(240))"},
      {"SELECT \"USER\" FROM \"LDAPDB\".\"USER\" WHERE EID = ?", "SELECT \"user\" FROM ldapdb.\"user\" WHERE EID = $1"},
      {"CREATE INDEX \"LDAPDB\".\"ORDER\" ON \"LDAPDB\".\"ORDER\"(\"ORDER\")",
       "CREATE INDEX \"order$i\" ON ldapdb.\"order\"(\"order\")"},
      {"ALTER TABLE \"S\".\"TIME\" ALTER COLUMN \"TIME\" SET DATA TYPE VARCHAR (500)",
       "ALTER TABLE s.\"time\" ALTER COLUMN \"time\" TYPE VARCHAR (500)"},
      // Not a keyword: folded and bare, as before.
      {"SELECT \"CN\" FROM \"LDAPDB\".\"CN\"", "SELECT cn FROM ldapdb.cn"},
  };
  for (const Case& c : cases) {
    Plan p = translate(c.vendor, false);
    EXPECT_EQ(p.error, "") << c.vendor;
    EXPECT_EQ(p.sql, c.pg) << c.vendor;
  }
}

// Type words are also table and column names (the store names attribute
// tables after attribute types): only a type position rewrites them.
TEST(Translate, RewritesTypeWordsOnlyWhereATypeStands) {
  // A type stands after a column name in CREATE TABLE or ADD COLUMN, after SET DATA TYPE, and
  // after AS in a CAST. In BLOB BLOB(1G) LOGGED the first word is therefore the column and only
  // the second is rewritten, while LOGGED at the start of a column definition is a name and stays.
  // A following parenthesis proves nothing: VALUE (VALUE) after INSERT INTO is a table with its
  // column list, but VALUE(A, B) in a select list is the function.
  const Case cases[] = {
      {"CREATE TABLE LDAPDB.GRAPHIC (EID INTEGER, GRAPHIC VARCHAR(240), BLOB BLOB(1G) LOGGED, DOUBLE DOUBLE)",
       "CREATE TABLE LDAPDB.GRAPHIC (EID INTEGER, GRAPHIC VARCHAR(240), BLOB qx7sys.blob, DOUBLE double precision)"},
      {"CREATE TABLE CLOB (CLOB CLOB(1M) NOT LOGGED COMPACT, LOGGED INTEGER, PRIMARY KEY (CLOB))",
       "CREATE TABLE CLOB (CLOB qx7sys.clob, LOGGED INTEGER, PRIMARY KEY (CLOB))"},
      {"SELECT EID FROM LDAPDB.BLOB WHERE BLOB = ?", "SELECT EID FROM LDAPDB.BLOB WHERE BLOB = $1"},
      {"INSERT INTO VARGRAPHIC (EID, VARGRAPHIC, DOUBLE) VALUES (?, ?, ?)",
       "INSERT INTO VARGRAPHIC (EID, VARGRAPHIC, DOUBLE) VALUES ($1, $2, $3)"},
      {"DELETE FROM LDAPDB.DOUBLE WHERE DOUBLE IN (SELECT GRAPHIC FROM GRAPHIC)",
       "DELETE FROM LDAPDB.DOUBLE WHERE DOUBLE IN (SELECT GRAPHIC FROM GRAPHIC)"},
      {"CREATE INDEX LDAPDB.BLOB ON LDAPDB.BLOB (BLOB)", "CREATE INDEX blob$i ON LDAPDB.BLOB (BLOB)"},
      {"ALTER TABLE GRAPHIC ADD COLUMN LONG LONG VARCHAR", "ALTER TABLE GRAPHIC ADD COLUMN LONG text"},
      {"ALTER TABLE GRAPHIC ADD GRAPHIC GRAPHIC(10)", "ALTER TABLE GRAPHIC ADD GRAPHIC char(10)"},
      {"ALTER TABLE LDAPDB.CLOB ALTER COLUMN CLOB SET DATA TYPE VARGRAPHIC(500)",
       "ALTER TABLE LDAPDB.CLOB ALTER COLUMN clob TYPE varchar(500)"},
      {"SELECT CAST(BLOB AS DOUBLE), CAST(F(BLOB, 1) AS CLOB(1M)) FROM BLOB",
       "SELECT CAST(BLOB AS double precision), CAST(F(BLOB, 1) AS qx7sys.clob) FROM BLOB"},
      {"INSERT INTO LDAPDB.VALUE (VALUE) SELECT VALUE(A, B) FROM LDAPDB.SOUNDEX",
       "INSERT INTO LDAPDB.VALUE (VALUE) SELECT COALESCE(A, B) FROM LDAPDB.SOUNDEX"},
  };
  for (const Case& c : cases) {
    Plan p = translate(c.vendor, false);
    EXPECT_EQ(p.error, "") << c.vendor;
    EXPECT_EQ(p.sql, c.pg) << c.vendor;
  }
}

// A time-stamp text is converted where it is a time stamp only: typed
// literals and time-stamp column defaults in the text; elsewhere it becomes
// a parameter the server types, converted at execution only as a time stamp.
TEST(Translate, LeavesTimestampShapedTextToItsTarget) {
  const char* ts = "2026-12-21-14.30.00";
  Plan p = translate(std::string("INSERT INTO T (DESCRIPTION, D2) VALUES (?, '") + ts + "')", false);
  EXPECT_EQ(p.sql, "INSERT INTO T (DESCRIPTION, D2) VALUES ($1, $2)");
  // Counts only the caller's question marks; the lifted literal is $2 in the text but is not
  // included here.
  EXPECT_EQ(p.markers, 1);
  EXPECT_TRUE(p.literalParams);
  // The value is kept in its dashed form, without the quotes, since at this point its target may
  // just as well be a character column.
  EXPECT_EQ(p.fixedParams, std::vector<std::string>{ts});
  p = translate(std::string("SELECT A FROM T WHERE B > '") + ts + "' AND C = ? AND D = {ts '" + ts + "'}", false);
  // Lifted literals are numbered after all the caller's markers, even when they come earlier in
  // the text. The literal precedes the question mark here, yet it takes $2 so that the caller's
  // first parameter remains $1.
  EXPECT_EQ(p.sql, "SELECT A FROM T WHERE B > $2 AND C = $1 AND D = TIMESTAMP '2026-12-21 14:30:00'");
  p = translate(std::string("CREATE TABLE T (A TIMESTAMP WITH DEFAULT '") + ts + "', B VARCHAR(30) WITH DEFAULT '" +
                    ts + "')",
                false);
  EXPECT_EQ(p.sql, "CREATE TABLE T (A TIMESTAMP DEFAULT '2026-12-21 14:30:00', B VARCHAR(30) DEFAULT '" +
                       std::string(ts) + "')");
  // PostgreSQL takes no parameters in CREATE TABLE, so a default has to stay in the text, and the
  // declared column type decides: converted for TIMESTAMP, unchanged for VARCHAR.
  EXPECT_FALSE(p.literalParams);
  EXPECT_EQ(translate(std::string("VALUES TIMESTAMP('") + ts + "')", false).sql,
            "VALUES TIMESTAMP('2026-12-21 14:30:00')");
}

TEST(Translate, MovesRecordLiteralsIntoParameters) {
  Plan p = translate("CREATE TABLESPACE LDAPSPACE PAGESIZE 32K MANAGED BY SYSTEM USING ('/d/it''s; DROP') BUFFERPOOL LDAPBP",
                     false);
  // ASSERT ends the test here, as the checks below mean little if the translation failed.
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.kind, StmtKind::Record);
  EXPECT_EQ(p.sql, "SELECT qx7sys.create_tablespace($1, $2, $3, $4, $5)");
  // The order must match $1 to $5 in the call. The page size is written out in bytes, 32K being 32
  // * 1024 = 32768, and the doubled quote is undone because the value travels as data, where the
  // semicolon has no effect either.
  EXPECT_EQ(p.fixedParams, (std::vector<std::string>{"LDAPSPACE", "32768", "SYSTEM", "/d/it's; DROP", "LDAPBP"}));
  p = translate("CREATE BUFFERPOOL \"LDAPBP\" SIZE 1230 PAGESIZE 32K NOT EXTENDED STORAGE", false);
  EXPECT_EQ(p.fixedParams, (std::vector<std::string>{"LDAPBP", "1230", "32768"}));
  p = translate("ALTER BUFFERPOOL ORVDEFAULTBP SIZE 29500", false);
  EXPECT_EQ(p.fixedParams, (std::vector<std::string>{"ORVDEFAULTBP", "29500"}));
  // Text after the statement is an error, not silently dropped.
  EXPECT_NE(translate("CREATE BUFFERPOOL X SIZE 1; DROP TABLE T", false).error, "");
}

TEST(Translate, ClassifiesStatementsAndRefusesBrokenText) {
  EXPECT_EQ(translate("CREATE TABLE S.T (A INTEGER)", false).ensureSchema, "s");
  // Without a schema in the name the result is "$user", which PostgreSQL's search_path uses for
  // the schema named after the current user.
  EXPECT_EQ(translate("CREATE TABLE T (A INTEGER)", false).ensureSchema, "$user");
  EXPECT_EQ(translate("ALTER TABLE T ADD CONSTRAINT CUA UNIQUE (C)", false).kind, StmtKind::AddConstraint);
  EXPECT_EQ(translate("alter table t add primary key (eid)", false).kind, StmtKind::AddPrimaryKey);
  EXPECT_EQ(translate("ALTER TABLE LDAP_ENTRY DROP PRIMARY KEY", false).kind, StmtKind::DropPrimaryKey);
  EXPECT_EQ(translate("select 1", false).markers, 0);
  EXPECT_EQ(translate("INSERT INTO T VALUES (?,?, ?)", false).markers, 3);
  EXPECT_NE(translate("SELECT 'open", false).error, "");
  EXPECT_NE(translate("   ", false).error, "");
  // Queries that may run outside a transaction: those that only read.
  const struct {
    const char* text;
    // The first word cannot decide this, as WITH and SELECT occur on both sides. Row locks,
    // NEXTVAL, a DELETE inside a WITH and SELECT INTO, which creates a table in PostgreSQL, each
    // make a statement more than a read.
    bool plainRead;
  } reads[] = {
      {"SELECT EID FROM LDAP_ENTRY WHERE EID = ?", true},
      {"WITH X AS (SELECT EID FROM T) SELECT EID FROM X FETCH FIRST 1 ROWS ONLY", true},
      {"SELECT EID FROM T WHERE EID = ? FOR UPDATE", false},
      {"SELECT EID FROM T FOR SHARE", false},
      {"VALUES NEXTVAL FOR EIDSEQ", false},
      {"WITH D AS (DELETE FROM T RETURNING EID) SELECT EID FROM D", false},
      {"SELECT EID INTO X FROM T", false},
      {"UPDATE T SET A = 1", false},
  };
  for (const auto& r : reads) EXPECT_EQ(translate(r.text, false).plainRead, r.plainRead) << r.text;
}

TEST(Translate, TimestampTextForms) {
  std::string iso;
  EXPECT_TRUE(qx7::dashTimestampToIso("2026-12-21-14.30.00.000001", 26, iso));
  EXPECT_EQ(iso, "2026-12-21 14:30:00.000001");
  EXPECT_TRUE(qx7::dashTimestampToIso("2026-12-21-14.30.00", 19, iso));
  EXPECT_FALSE(qx7::dashTimestampToIso("2026-12-21 14:30:00", 19, iso));
  // A fraction point must be followed by digits.
  EXPECT_FALSE(qx7::dashTimestampToIso("2026-12-21-14.30.00.", 20, iso));
  EXPECT_EQ(qx7::isoTimestampToDash("2026-12-21 14:30:00", 19), "2026-12-21-14.30.00.000000");
  // The way back always writes six fraction digits, filled with zeros on the right: .12 becomes
  // .120000, and a missing fraction .000000.
  EXPECT_EQ(qx7::isoTimestampToDash("2026-12-21 14:30:00.12", 22), "2026-12-21-14.30.00.120000");
}

TEST(QuoteIdentifier, AcceptsOrdinaryNamesOnly) {
  char out[16];
  // The result is the length written, six letters plus two quotes, without the terminating zero.
  // The name is folded to upper case.
  EXPECT_EQ(qx7QuoteIdentifier("ldapDb", out, sizeof out), 8);
  EXPECT_STREQ(out, "\"LDAPDB\"");
  for (const char* bad : {"", "1abc", "a b", "a\"b", "a;b", "a.b", "ldap-db", "caf\xc3\xa9", "x\xe9"})
    EXPECT_EQ(qx7QuoteIdentifier(bad, out, sizeof out), -1) << bad;
  // Sixteen letters, two quotes and the terminator need 19 bytes, so a 16-byte buffer gives -1
  // instead of a shortened name.
  EXPECT_EQ(qx7QuoteIdentifier("abcdefghijklmnop", out, sizeof out), -1);
}

}  // namespace
