/*
 * cli_test.cpp - the call-level interface against a real PostgreSQL:
 * connecting through the catalog, prepared statements with deferred
 * binding, long data in pieces, several open statements, transactions and
 * the states of failures.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/qx7/tests/qx7_test_env.h"
#include "support/include/debuglog.h"
#include "tests/support/test_util.h"

using namespace qx7test;

namespace {

// ASSERT_EQ leaves the enclosing function with a bare return, so this fits test bodies and other
// void functions. Helpers and lambdas that return a value use EXPECT_EQ or plain ifs instead. The
// comparison is with SQL_SUCCESS exactly, so SQL_SUCCESS_WITH_INFO fails the test too.
#define OK(call, type, h) ASSERT_EQ((call), SQL_SUCCESS) << diagnostics(type, h)
#define SOK(call, h) OK(call, SQL_HANDLE_STMT, h)

// One database serves the whole suite, and what a test commits is still there for the tests after
// it. For that reason each test creates tables under names no other test uses; a new test must do
// the same, and must not create names such as NOSUCHTABLE that others expect to be absent.
class Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new TestDatabase("cli"); }
  static void TearDownTestSuite() {
    // Setting the pointer to null after the delete leaves no stale address behind if the suite is
    // set up again in the same process.
    delete db_;
    db_ = nullptr;
  }
  static TestDatabase* db_;
};
TestDatabase* Cli::db_ = nullptr;

// One connection handle goes through three refused connects and then a good one, so the test also
// shows that a refused connect leaves the handle fit for another try.
TEST_F(Cli, ConnectsThroughSocketAndTcpAliasesAndRefusesUnknownOnes) {
  { Session s(kLocalAlias); EXPECT_EQ(s.exec("SELECT 1 FROM SYSCAT.TABLES FETCH FIRST 1 ROWS ONLY"), SQL_SUCCESS); }
  { Session s(kTcpAlias); EXPECT_EQ(s.exec("SELECT 1 FROM SYSIBM_DUMMY_NONE"), SQL_ERROR); }

  SQLHENV env;
  SQLHDBC dbc;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  const auto& f = db_->cluster();
  // Roles belong to the whole cluster and CREATE ROLE has no IF NOT EXISTS, so the block swallows
  // the error when the role is already there; unique_violation covers two creators meeting in the
  // catalog's index. CONNECTION LIMIT 0 lets the password be accepted and then has the server
  // refuse the session, which the third case needs.
  ASSERT_TRUE(db_->psql("DO $$BEGIN CREATE ROLE qxfull LOGIN CONNECTION LIMIT 0 PASSWORD '" + f.password +
                        "'; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$"));
  // Each case differs from a good connect in one thing: an unknown alias, a wrong password, a role
  // with no connections left. The state and the native code are checked together, since callers
  // may look at either.
  struct Case {
    const char* alias;
    const char* user;
    const char* password;
    const char* state;
    SQLINTEGER native;
  } cases[] = {
      {"NOSUCHDB", "postgres", f.password.c_str(), "42705", -1013},
      {kTcpAlias, "postgres", "wrong-password", "08001", -30082},
      {kTcpAlias, "qxfull", f.password.c_str(), "08004", -1224},  // no more connections
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)c.alias, SQL_NTS, (SQLCHAR*)c.user, SQL_NTS, (SQLCHAR*)c.password, SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), c.state) << c.alias;
    EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), c.native) << c.alias;
  }
  // Lower-case alias, user and password by TCP: a clean connect is exactly 0.
  std::string lower = kTcpAlias;
  for (char& ch : lower) ch = static_cast<char>(tolower(ch));
  // The user goes in as POSTGRES although the role is postgres, and the alias in lower case, so
  // this passes only if neither name is compared by its case. Comparing with SQL_SUCCESS also
  // rules out a connect that succeeds with a warning record.
  EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)lower.c_str(), SQL_NTS, (SQLCHAR*)"POSTGRES", SQL_NTS,
                       (SQLCHAR*)f.password.c_str(), SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_DBC, dbc);
  // The order is fixed: a connection handle cannot be freed while connected
  // (HandlesOfTheWrongKindAreInvalid checks that refusal), and the environment goes after the
  // connection made from it.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

TEST_F(Cli, ConnectsByDatabaseNameAndWithTheIdentityOfTheProcess) {
  // No user: the process's own identity; root acts as the instance owner.
  // As another user, that user's name (lower case) is the role.
  std::string role = "qxtest";
  // The effective user id decides which role is expected. For root it stays qxtest; for another
  // user it is the passwd name folded to lower case, the same form the role is created in below.
  if (geteuid() != 0) {
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr) << "the process's user has no name";
    role = pw->pw_name;
    for (char& ch : role) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  }
  // The name comes from the system and may hold characters that a plain SQL identifier cannot, so
  // it is quoted and inner quotes are doubled: a"b becomes "a""b".
  std::string quoted = "\"";
  for (char ch : role) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  quoted += "\"";
  ASSERT_TRUE(db_->psql("DO $$BEGIN CREATE ROLE " + quoted + " LOGIN; EXCEPTION WHEN duplicate_object OR "
                        "unique_violation THEN NULL; END$$"));
  SQLHENV env;
  SQLHDBC dbc;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  // CURRENT USER is expected in upper case although the role itself is lower case: for qxtest the
  // answer must be QXTEST.
  std::string expected = role;
  for (char& ch : expected) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // The database's own name stands where the other tests pass an alias. A null user with length 0
  // asks for the identity of the process, and no password is given.
  ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)db_->dbname().c_str(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_DBC, dbc);
  SQLHSTMT h;
  ASSERT_EQ(SQLAllocStmt(dbc, &h), SQL_SUCCESS);
  SOK(SQLExecDirect(h, (SQLCHAR*)"VALUES (CURRENT USER)", SQL_NTS), h);
  SOK(SQLFetch(h), h);
  // PostgreSQL cuts identifiers to 63 bytes, so with its NUL a role name fits.
  char who[64];
  SQLINTEGER ind;
  SOK(SQLGetData(h, 1, SQL_C_CHAR, who, sizeof who, &ind), h);
  EXPECT_EQ(std::string(who), expected);
  SQLFreeStmt(h, SQL_DROP);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

// Parameters are bound once by address and the variables change between executions. The rows read
// back show that the values were taken at each SQLExecute and not when they were bound.
TEST_F(Cli, PreparedStatementReadsItsParametersAtEachExecute) {
  Session s;
  ASSERT_EQ(s.exec("CREATE TABLE PREP (EID INTEGER NOT NULL, DN VARCHAR(100), TS TIMESTAMP, PRIMARY KEY (EID))"),
            SQL_SUCCESS);
  SQLHSTMT ins = s.stmt();
  SOK(SQLPrepare(ins, (SQLCHAR*)"INSERT INTO PREP (EID, DN, TS) VALUES (?, ?, ?)", SQL_NTS), ins);
  // These variables must outlive the last SQLExecute of ins, since the statement holds their
  // addresses. The indicators carry the length or the null mark: SQL_NTS means the text ends at
  // its NUL.
  SQLINTEGER eid = 0, dnInd = SQL_NTS, tsInd = 0;
  char dn[101];
  TIMESTAMP_STRUCT ts{};
  SOK(SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr), ins);
  // Character data bound with the C type 12, as the search path binds it.
  SOK(SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_VARCHAR, SQL_VARCHAR, 100, 0, dn, sizeof dn, &dnInd), ins);
  // The size 26 is the length of a timestamp as text with six fraction digits: 19 characters up to
  // the seconds, the point and 6 digits.
  SOK(SQLBindParameter(ins, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, &tsInd),
      ins);
  for (int i = 1; i <= 3; ++i) {
    eid = i;
    snprintf(dn, sizeof dn, "CN=E%d", i);
    // The fraction field counts nanoseconds, so 123456000 is .123456 seconds. That fits the six
    // digits of the column, and the value can be compared exactly when it is read back.
    ts = TIMESTAMP_STRUCT{2026, 12, static_cast<SQLUSMALLINT>(i), 14, 30, 5, 123456000};
    // For the third row dn still holds CN=E3, but the indicator says null and must win; the read
    // below expects a null there.
    dnInd = i == 3 ? SQL_NULL_DATA : SQL_NTS;
    SOK(SQLExecute(ins), ins);
  }
  SQLFreeStmt(ins, SQL_DROP);

  SQLHSTMT sel = s.stmt();
  // TS is selected twice so that one fetch delivers the same value both as text and as a
  // structure.
  SOK(SQLPrepare(sel, (SQLCHAR*)"SELECT DN, TS, TS FROM PREP WHERE EID = ? FOR FETCH ONLY", SQL_NTS), sel);
  SQLINTEGER key = 0, ind1 = 0, ind2 = 0, ind3 = 0;
  char outDn[101], tsText[40];
  TIMESTAMP_STRUCT outTs{};
  SOK(SQLBindParameter(sel, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr), sel);
  SOK(SQLBindCol(sel, 1, SQL_LONGVARCHAR, outDn, sizeof outDn, &ind1), sel);
  SOK(SQLBindCol(sel, 2, SQL_C_CHAR, tsText, sizeof tsText, &ind2), sel);
  SOK(SQLBindCol(sel, 3, SQL_C_TYPE_TIMESTAMP, &outTs, sizeof outTs, &ind3), sel);
  // The keys run in another order than the inserts, so a statement that kept its first key or
  // simply walked the table would give wrong rows. Key 3 sits in the middle so that a null is
  // followed by a value again in the same buffer.
  for (int i : {2, 3, 1}) {
    key = i;
    SOK(SQLExecute(sel), sel);
    SOK(SQLFetch(sel), sel);
    if (i == 3) EXPECT_EQ(ind1, SQL_NULL_DATA);
    else EXPECT_STREQ(outDn, ("CN=E" + std::to_string(i)).c_str());
    EXPECT_STREQ(tsText, ("2026-12-0" + std::to_string(i) + "-14.30.05.123456").c_str());
    EXPECT_EQ(outTs.day, i);
    EXPECT_EQ(outTs.fraction, 123456000u);
    // EID is the primary key, so after one row the result must be at its end.
    EXPECT_EQ(SQLFetch(sel), SQL_NO_DATA);
    // SQL_CLOSE drops the open result but keeps the prepared text, the bound key and the bound
    // columns. The next round and the last read of this test rely on all three.
    SQLFreeStmt(sel, SQL_CLOSE);
  }
  // The vendor's timestamp text binds as a timestamp.
  SQLHSTMT upd = s.stmt();
  char tsIn[] = "2027-01-02-03.04.05.000006";
  SOK(SQLPrepare(upd, (SQLCHAR*)"UPDATE PREP SET TS = ? WHERE EID = 1", SQL_NTS), upd);
  // With no indicator the text is taken up to its NUL. The C type is character and the SQL type
  // timestamp, so the dashes and dots form has to be understood on the way in.
  SOK(SQLBindParameter(upd, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 6, tsIn, 0, nullptr), upd);
  SOK(SQLExecute(upd), upd);
  SQLINTEGER rows = 0;
  SQLRowCount(upd, &rows);
  EXPECT_EQ(rows, 1);
  // A searched update that touches no row gives no data.
  SOK(SQLPrepare(upd, (SQLCHAR*)"UPDATE PREP SET TS = NULL WHERE EID = 99", SQL_NTS), upd);
  // upd is prepared anew with a text that has no marker, while the binding of parameter 1 is still
  // in place; the leftover binding must do no harm.
  EXPECT_EQ(SQLExecute(upd), SQL_NO_DATA);
  SQLFreeStmt(upd, SQL_DROP);
  // sel was closed but not dropped, so setting the key and executing is enough to read row 1
  // again, into the same tsText, with the value the update wrote.
  key = 1;
  SOK(SQLExecute(sel), sel);
  SOK(SQLFetch(sel), sel);
  EXPECT_STREQ(tsText, "2027-01-02-03.04.05.000006");
  SQLFreeStmt(sel, SQL_DROP);
}

TEST_F(Cli, LongCharacterAndBinaryDataGoInAndComeOutInPieces) {
  Session s;
  ASSERT_EQ(s.exec("CREATE TABLE LONGD (EID INTEGER, DATA LONG VARCHAR, BLOBV BLOB(1G) LOGGED NOT COMPACT)"),
            SQL_SUCCESS);
  // The sizes are chosen to leave a short last piece. With 999 characters a piece, 24004 makes 24
  // full pieces and 28 characters; with 4096 bytes a piece, 70000 makes 17 full pieces and 368
  // bytes.
  std::string text(24004, 'x'), blob(70000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  // Multiplying by 7 runs through all 256 byte values before repeating, zero among them, so the
  // blob survives only where lengths are used and not a terminating NUL.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  SQLHSTMT ins = s.stmt();
  SOK(SQLPrepare(ins, (SQLCHAR*)"INSERT INTO LONGD VALUES (1, ?, ?)", SQL_NTS), ins);
  // The indicators carry the byte counts of the inputs. For the blob that is essential, since it
  // contains zero bytes.
  SQLINTEGER textLen = static_cast<SQLINTEGER>(text.size()), blobLen = static_cast<SQLINTEGER>(blob.size());
  SOK(SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 24004, 0, text.data(), 0, &textLen),
      ins);
  SOK(SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, 0x40000000, 0, blob.data(), 0, &blobLen), ins);
  SOK(SQLExecute(ins), ins);
  SQLFreeStmt(ins, SQL_DROP);

  SQLHSTMT sel = s.stmt();
  SOK(SQLExecDirect(sel, (SQLCHAR*)"SELECT DATA, BLOBV FROM LONGD", SQL_NTS), sel);
  SOK(SQLFetch(sel), sel);
  // Character data: 1000-byte pieces, each NUL-terminated, with the
  // remaining length in the indicator and 01004 on every piece but the last.
  std::string got;
  char piece[1000];
  SQLINTEGER ind = 0;
  SQLRETURN rc;
  // Each call goes on where the last one stopped. The indicator holds what was left before this
  // piece, which is why it is compared before the piece is added: 24004 at the first call, 23005
  // at the second.
  while ((rc = SQLGetData(sel, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) == SQL_SUCCESS_WITH_INFO) {
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, sel), "01004");
    EXPECT_EQ(ind, static_cast<SQLINTEGER>(text.size() - got.size()));
    got += piece;
  }
  // The loop ends at the first code other than SQL_SUCCESS_WITH_INFO. That must be SQL_SUCCESS,
  // which still delivers the last 28 characters, so they are added after the loop; the call after
  // that finds nothing left.
  ASSERT_EQ(rc, SQL_SUCCESS);
  got += piece;
  EXPECT_EQ(got, text);
  EXPECT_EQ(SQLGetData(sel, 1, SQL_C_CHAR, piece, sizeof piece, &ind), SQL_NO_DATA);
  // A bound column too small: the fetch says so (01004) and gives the length.
  SQLHSTMT small = s.stmt();
  // Four bytes hold three characters and the NUL, hence abc, while the indicator still gives the
  // full 24004.
  char four[4];
  SQLINTEGER fourInd = 0;
  SOK(SQLExecDirect(small, (SQLCHAR*)"SELECT DATA FROM LONGD", SQL_NTS), small);
  SOK(SQLBindCol(small, 1, SQL_C_CHAR, four, sizeof four, &fourInd), small);
  EXPECT_EQ(SQLFetch(small), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, small), "01004");
  EXPECT_EQ(fourInd, 24004);
  EXPECT_STREQ(four, "abc");
  SQLFreeStmt(small, SQL_DROP);
  std::string bin;
  char bpiece[4096];
  // Binary pieces have no terminator, so a full piece is 4096 bytes of data. The indicator counts
  // what remained before the piece and can exceed the buffer, hence the minimum: 70000 gives 4096
  // at first, and the last call reports 368. The loop runs to SQL_NO_DATA, as the last piece comes
  // with a code of its own.
  while ((rc = SQLGetData(sel, 2, SQL_C_BINARY, bpiece, sizeof bpiece, &ind)) != SQL_NO_DATA) {
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
    bin.append(bpiece, std::min<size_t>(sizeof bpiece, static_cast<size_t>(ind)));
  }
  EXPECT_EQ(bin, blob);
  SQLFreeStmt(sel, SQL_DROP);
}

// The store names attribute tables and columns after attribute types, and
// keeps time-stamp shaped text in character columns unchanged.
TEST_F(Cli, TypeWordsAsNamesAndTimestampShapedTextKeepTheirMeaning) {
  // The same steps run with autocommit on and off. The first pass leaves its table behind, so the
  // second takes another type word as its name.
  for (bool autocommit : {true, false}) {
    Session s(kLocalAlias, autocommit);
    std::string d;
    const std::string t = autocommit ? "GRAPHIC" : "VARGRAPHIC";
    // The type words stand both as names and as types in one statement: BLOB BLOB(1M) and DOUBLE
    // DOUBLE. The default of TS is written in the dashes and dots form and has to be read as a
    // timestamp.
    ASSERT_EQ(s.exec("CREATE TABLE LDAPDB." + t + " (EID INTEGER, " + t + " VARCHAR(240), BLOB BLOB(1M) LOGGED, "
                     "DOUBLE DOUBLE, TS TIMESTAMP WITH DEFAULT '2026-01-02-03.04.05')", &d),
              SQL_SUCCESS) << d;
    ASSERT_EQ(s.exec("INSERT INTO LDAPDB." + t + " (EID, " + t + ", TS) VALUES (1, '2026-12-21-14.30.00', "
                     "'2026-12-21-14.30.00.000001')", &d),
              SQL_SUCCESS) << d;
    // TS is left out here, so row 2 gets the column's default. The text ends in .5, a fraction
    // that would come back changed if the literal were treated as a timestamp.
    ASSERT_EQ(s.exec("INSERT INTO LDAPDB." + t + " (EID, " + t + ") VALUES (2, '2026-12-21-14.30.00.5')", &d),
              SQL_SUCCESS) << d;
    SQLHSTMT h = s.stmt();
    // Both comparisons use literals of the same shape, but one is against a timestamp column and
    // the other against a character column, so the shape of the text alone cannot decide its
    // meaning.
    SOK(SQLExecDirect(h, (SQLCHAR*)("SELECT " + t + ", TS FROM LDAPDB." + t + " WHERE TS > '2026-01-01-00.00.00' "
                                    "AND " + t + " <> '2000-01-01-00.00.00' ORDER BY EID").c_str(),
                      SQL_NTS),
        h);
    // The first column must come back letter for letter, with .5 still one digit. The second is a
    // real timestamp and is written out with six digits, so the default 03.04.05 reads as
    // 03.04.05.000000.
    const char* expected[][2] = {{"2026-12-21-14.30.00", "2026-12-21-14.30.00.000001"},
                                 {"2026-12-21-14.30.00.5", "2026-01-02-03.04.05.000000"}};
    for (const auto& row : expected) {
      SOK(SQLFetch(h), h);
      char text[64], ts[64];
      SQLINTEGER ind;
      SOK(SQLGetData(h, 1, SQL_C_CHAR, text, sizeof text, &ind), h);
      SOK(SQLGetData(h, 2, SQL_C_CHAR, ts, sizeof ts, &ind), h);
      EXPECT_STREQ(text, row[0]) << t;
      EXPECT_STREQ(ts, row[1]) << t;
    }
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    SQLFreeStmt(h, SQL_DROP);
    EXPECT_EQ(s.exec("SELECT BLOB, DOUBLE FROM LDAPDB." + t + " WHERE BLOB IS NULL AND DOUBLE IS NULL", &d), SQL_SUCCESS) << d;
    // Without autocommit the second pass is still in its transaction here and has to be committed
    // explicitly.
    if (!autocommit) {
      EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
    }
  }
}

// Server notices ("... does not exist, skipping") never reach the caller's
// standard error; they are debug output under the database mask bit.
TEST_F(Cli, ServerNoticesGoToTheDebugOutputOnly) {
  Session s;
  char path[] = "/tmp/qx7noticeXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Text still buffered for the old standard error has to leave before descriptor 2 is changed, or
  // it would land in the file. The flush further down does the same for the file before descriptor
  // 2 is put back.
  fflush(stderr);
  const int saved = dup(2);
  // From here until descriptor 2 is restored there is no assertion. A failed ASSERT would return
  // with standard error still pointing at the file, so the return codes are kept and checked
  // afterwards.
  dup2(fd, 2);
  // The debug mask belongs to the whole process, so it is saved here and put back for the tests
  // that follow.
  const unsigned int mask = read_ldap_debug();
  write_ldap_debug(0);
  SQLRETURN quiet = s.exec("DROP TABLE IF EXISTS NOSUCH_QUIET");
  write_ldap_debug(LDAP_DEBUG_RDBM);
  SQLRETURN shown = s.exec("DROP TABLE IF EXISTS NOSUCH_SHOWN");
  write_ldap_debug(static_cast<int>(mask));
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(4096, '\0');
  // pread reads from offset 0 without regard to the file position, which the writes have moved to
  // the end. A failed read returns -1, and the maximum turns that into an empty text.
  text.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(fd, text.data(), text.size(), 0))));
  close(fd);
  unlink(path);
  EXPECT_EQ(quiet, SQL_SUCCESS);
  EXPECT_EQ(shown, SQL_SUCCESS);
  // The names are searched in lower case because PostgreSQL folds unquoted names and reports them
  // that way. The quiet name must be missing and the shown one present, which ties the output to
  // the mask bit and not to the statement.
  EXPECT_EQ(text.find("nosuch_quiet"), std::string::npos) << text;
  EXPECT_NE(text.find("qx7: NOTICE:  table \"nosuch_shown\" does not exist"), std::string::npos) << text;
}

// Two cursors of one transaction walk the same table in opposite directions, and their rows must
// not mix. The later parts check which statements run as server-side cursors, by counting the
// names in pg_cursors.
TEST_F(Cli, TwoStatementsOfOneConnectionFetchInterleaved) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE INTER (EID INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO INTER SELECT generate_series(1, 2000)"), SQL_SUCCESS);
  SQLHSTMT a = s.stmt(), b = s.stmt();
  SOK(SQLExecDirect(a, (SQLCHAR*)"SELECT EID FROM INTER ORDER BY EID FOR FETCH ONLY", SQL_NTS), a);
  SOK(SQLExecDirect(b, (SQLCHAR*)"SELECT EID FROM INTER ORDER BY EID DESC FOR FETCH ONLY WITH CS", SQL_NTS), b);
  SQLINTEGER va = 0, vb = 0;
  SQLBindCol(a, 1, SQL_C_LONG, &va, 0, nullptr);
  SQLBindCol(b, 1, SQL_C_LONG, &vb, 0, nullptr);
  // After i fetches a stands at i and b at 2001 - i: 1 and 2000 in the first round, 1000 and 1001
  // when the checks in the middle run.
  for (int i = 1; i <= 2000; ++i) {
    SOK(SQLFetch(a), a);
    SOK(SQLFetch(b), b);
    ASSERT_EQ(va, i);
    ASSERT_EQ(vb, 2001 - i);
    if (i == 1000) {
      // Both are server-side cursors, fetched in batches...
      SQLHSTMT q = s.stmt();
      SQLINTEGER open = 0;
      SOK(SQLExecDirect(q, (SQLCHAR*)"SELECT COUNT(*) FROM pg_cursors WHERE name LIKE 'qx7_c%' FETCH FIRST 1 ROWS ONLY",
                        SQL_NTS),
          q);
      SOK(SQLFetch(q), q);
      SOK(SQLGetData(q, 1, SQL_C_LONG, &open, 0, nullptr), q);
      // The count sees the cursors of a and b but not one for the counting query itself, which
      // would make it 3.
      EXPECT_EQ(open, 2);
      SQLFreeStmt(q, SQL_DROP);
      // ...and a write between fetches, under the open cursors, changes
      // neither.
      ASSERT_EQ(s.exec("DELETE FROM INTER WHERE EID > 1500"), SQL_SUCCESS);
    }
  }
  EXPECT_EQ(SQLFetch(a), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(b), SQL_NO_DATA);
  // Closing and re-running one while the other stays open.
  SQLFreeStmt(a, SQL_CLOSE);
  SOK(SQLExecDirect(a, (SQLCHAR*)"SELECT EID FROM INTER ORDER BY EID FOR FETCH ONLY", SQL_NTS), a);
  int rows = 0;
  while (SQLFetch(a) == SQL_SUCCESS) ++rows;
  // A fresh execution sees the delete made in the middle, so 1500 of the 2000 rows are left. The
  // cursor opened before the delete still returned them all.
  EXPECT_EQ(rows, 1500);
  EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  // The transaction ended the cursors.
  EXPECT_EQ(SQLFetch(b), SQL_ERROR);
  // 24000 is the invalid cursor state: the commit closed b's cursor on the server, so a fetch has
  // to fail and must not report an ordinary end of data.
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, b), "24000");
  // A look-up with a marker gets its rows at once, also in a transaction.
  SQLHSTMT c = s.stmt();
  SQLINTEGER key = 7, got = 0;
  SOK(SQLPrepare(c, (SQLCHAR*)"SELECT EID FROM INTER WHERE EID = ?", SQL_NTS), c);
  SQLBindParameter(c, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SOK(SQLExecute(c), c);
  // With this attribute the counting query on a does not show up as a cursor of its own, so the
  // counts below are about c alone: 0 for the look-up, 1 once c asks for a server cursor.
  SOK(SQLSetStmtAttr(a, SQL_ATTR_QX7_CURSOR, (SQLPOINTER)SQL_QX7_CURSOR_HELD, 0), a);
  SOK(SQLExecDirect(a, (SQLCHAR*)"SELECT COUNT(*) FROM pg_cursors WHERE name LIKE 'qx7_c%'", SQL_NTS), a);
  SOK(SQLFetch(a), a);
  SOK(SQLGetData(a, 1, SQL_C_LONG, &got, 0, nullptr), a);
  EXPECT_EQ(got, 0);
  SOK(SQLFetch(c), c);
  SOK(SQLGetData(c, 1, SQL_C_LONG, &got, 0, nullptr), c);
  EXPECT_EQ(got, 7);
  // Asked for, a statement with markers runs as a cursor too.
  SOK(SQLSetStmtAttr(c, SQL_ATTR_QX7_CURSOR, (SQLPOINTER)SQL_QX7_CURSOR_SERVER, 0), c);
  // The key is still bound by address from the first prepare. Changing the variable is enough for
  // the new statement, which then gives rows 1 to 1200 of the 1500.
  key = 1200;
  SQLFreeStmt(c, SQL_CLOSE);
  SOK(SQLPrepare(c, (SQLCHAR*)"SELECT EID FROM INTER WHERE EID <= ? ORDER BY EID", SQL_NTS), c);
  SOK(SQLExecute(c), c);
  SOK(SQLExecDirect(a, (SQLCHAR*)"SELECT COUNT(*) FROM pg_cursors WHERE name LIKE 'qx7_c%'", SQL_NTS), a);
  SOK(SQLFetch(a), a);
  SOK(SQLGetData(a, 1, SQL_C_LONG, &got, 0, nullptr), a);
  EXPECT_EQ(got, 1);
  rows = 0;
  while (SQLFetch(c) == SQL_SUCCESS) ++rows;
  EXPECT_EQ(rows, 1200);
  EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
}

// Plain PostgreSQL refuses further statements in a transaction after one error. Here the failures
// and successes alternate inside one transaction, and the final count shows that the rows inserted
// before and after the failures were committed.
TEST_F(Cli, FailedStatementLeavesTheTransactionUsable) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE DUPS (EID INTEGER NOT NULL, PRIMARY KEY (EID))"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO DUPS VALUES (1)"), SQL_SUCCESS);
  // A null state marks a statement that must succeed. The order matters, since later cases build
  // on earlier ones: the index is created and then collides with itself, and the second primary
  // key is refused while the first still exists, before it is dropped.
  struct Case {
    const char* sql;
    const char* state;
    SQLINTEGER native;
  } cases[] = {
      {"INSERT INTO DUPS VALUES (1)", "23505", -803},
      {"CREATE TABLE DUPS (EID INTEGER)", "S0001", -601},
      {"CREATE INDEX DUPSI ON DUPS(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", nullptr, 0},
      {"CREATE INDEX DUPSI ON DUPS(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", "S0011", -601},
      {"DROP INDEX NOSUCHINDEX", "S0012", -204},
      {"SELECT NOSUCHCOL FROM DUPS", "42S22", -206},
      {"SELECT EID FROM NOSUCHTABLE", "42S02", -204},
      {"alter table DUPS add primary key (eid)", "42889", -624},
      {"CREATE TABLE NOPK (EID INTEGER)", nullptr, 0},
      {"ALTER TABLE NOPK DROP PRIMARY KEY", "42888", -539},
      {"ALTER TABLE DUPS DROP PRIMARY KEY", nullptr, 0},
      {"ALTER TABLE DUPS ADD CONSTRAINT EIDUA UNIQUE (EID)", nullptr, 0},
      {"ALTER TABLE DUPS ADD CONSTRAINT EIDUA UNIQUE (EID)", "42710", -601},
      {"CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE", nullptr, 0},
      {"CREATE BUFFERPOOL LDAPBP SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE", "42710", -601},
      {"INSERT INTO DUPS VALUES (2)", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string diag;
    SQLHSTMT h = s.stmt();
    SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)c.sql, SQL_NTS);
    // The null check comes first because native and state mean something only for the cases that
    // are to fail.
    if (!c.state) {
      EXPECT_EQ(rc, SQL_SUCCESS) << c.sql << "\n" << diagnostics(SQL_HANDLE_STMT, h);
    } else {
      EXPECT_EQ(rc, SQL_ERROR) << c.sql;
      EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), c.state) << c.sql << "\n" << diagnostics(SQL_HANDLE_STMT, h);
      EXPECT_EQ(firstNative(SQL_HANDLE_STMT, h), c.native) << c.sql;
    }
    SQLFreeStmt(h, SQL_DROP);
  }
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  std::string out;
  // psql reads through a connection of its own, so it sees the rows only after the commit. The
  // unqualified DUPS is found in the schema postgres, and the two rows are 1 and the last case's
  // 2.
  ASSERT_TRUE(db_->psql("SELECT count(*) FROM postgres.dups", &out));
  EXPECT_EQ(out, "2\n");
}

// Deferred inserts (SQL_ATTR_QX7_DEFER): kept until the connection's next
// command and sent in one round trip with it, each with the values bound
// at its execution; a commit carries them too. One that fails rolls the
// transaction back whole, fails the call that sent it with its own state
// (its handle gets the records too) and sets the failed flag; what is not
// an INSERT ... VALUES, or runs before the transaction began, runs at once.
TEST_F(Cli, DeferredInsertsGoWithTheNextCommand) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE DEFERS (EID INTEGER NOT NULL, V VARCHAR(20), PRIMARY KEY (EID))"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("CREATE TABLE DEFERS2 (EID INTEGER NOT NULL, PRIMARY KEY (EID))"), SQL_SUCCESS);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  SQLHSTMT ins = s.stmt(), ins2 = s.stmt(), sel = s.stmt(), copy = s.stmt();
  // eid is bound to both ins and ins2, and each insert overwrites it. The kept inserts are correct
  // only if the value was copied when the statement was executed.
  SQLINTEGER eid = 0, nullInd = SQL_NULL_DATA;
  char v[21] = "";
  SQLINTEGER vInd = SQL_NTS;
  SOK(SQLPrepare(ins, (SQLCHAR*)"INSERT INTO DEFERS (EID, V) VALUES (?, ?)", SQL_NTS), ins);
  SOK(SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr), ins);
  SOK(SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, 0, &vInd), ins);
  SOK(SQLPrepare(ins2, (SQLCHAR*)"INSERT INTO DEFERS2 (EID) VALUES (?)", SQL_NTS), ins2);
  SOK(SQLBindParameter(ins2, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr), ins2);
  SOK(SQLPrepare(sel, (SQLCHAR*)"SELECT COUNT(*), MIN(V), MAX(V), COUNT(V) FROM DEFERS", SQL_NTS), sel);
  SOK(SQLPrepare(copy, (SQLCHAR*)"INSERT INTO DEFERS2 (EID) SELECT EID FROM DEFERS WHERE EID > 1000", SQL_NTS), copy);
  // Runs the prepared read and gives its row as count, smallest V, largest V and count of V that
  // are not null. Being a command of its own, it also sends the inserts kept so far. The close
  // lets sel execute again next time.
  auto count = [&]() -> std::string {
    EXPECT_EQ(SQLExecute(sel), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, sel);
    EXPECT_EQ(SQLFetch(sel), SQL_SUCCESS);
    std::string row = rowText(sel);
    SQLFreeStmt(sel, SQL_CLOSE);
    return row;
  };
  // Loads the shared variables and executes h. Parameter 2 of ins is bound again on each call to
  // pick the indicator: a text uses vInd, a null pointer uses nullInd and stores a null. For ins2
  // the text plays no part.
  auto put = [&](SQLHSTMT h, int e, const char* text) {
    eid = e;
    if (text) snprintf(v, sizeof v, "%s", text);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, 0, text ? &vInd : &nullInd);
    return SQLExecute(h);
  };
  // The start value is neither 0 nor 1, so a call that reports success without writing the flag is
  // noticed.
  SQLUINTEGER flag = 9;
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);  // the prepares began one
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_ON), SQL_SUCCESS);
  // Before the transaction began: at once.
  unsigned long long trips = qx7RoundTrips();
  ASSERT_EQ(put(ins, 1, "a"), SQL_SUCCESS);
  EXPECT_EQ(qx7RoundTrips() - trips, 1u);
  // Inside it: kept, the values of each execution (a null among them).
  trips = qx7RoundTrips();
  EXPECT_EQ(put(ins, 2, "b"), SQL_SUCCESS);
  EXPECT_EQ(put(ins, 3, nullptr), SQL_SUCCESS);
  EXPECT_EQ(put(ins, 4, "d"), SQL_SUCCESS);
  EXPECT_EQ(put(ins2, 4, nullptr), SQL_SUCCESS);
  SQLINTEGER rows = 0;
  SQLRowCount(ins2, &rows);
  // The insert has not reached the server yet, so its number of rows is unknown and reported as
  // -1.
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(qx7RoundTrips() - trips, 0u);
  // Four rows are there: a from the first insert, then b, a null and d. The smallest is a, the
  // largest d, and three are not null.
  EXPECT_EQ(count(), "4|a|d|3");
  // trips was not read again since before the four inserts, so this one round trip covers those
  // inserts and the read together.
  EXPECT_EQ(qx7RoundTrips() - trips, 1u);
  // An INSERT ... SELECT is no deferred insert: its no-row answer stands;
  // unless the statement says it may be kept.
  EXPECT_EQ(SQLExecute(copy), SQL_NO_DATA);
  SOK(SQLSetStmtAttr(copy, SQL_ATTR_QX7_DEFER, (SQLPOINTER)SQL_QX7_DEFER_ON, 0), copy);
  trips = qx7RoundTrips();
  EXPECT_EQ(SQLExecute(copy), SQL_SUCCESS);
  EXPECT_EQ(qx7RoundTrips() - trips, 0u);
  SOK(SQLSetStmtAttr(copy, SQL_ATTR_QX7_DEFER, (SQLPOINTER)SQL_QX7_DEFER_OFF, 0), copy);
  // The commit carries them.
  EXPECT_EQ(put(ins, 5, "e"), SQL_SUCCESS);
  trips = qx7RoundTrips();
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(qx7RoundTrips() - trips, 1u);
  std::string out;
  ASSERT_TRUE(db_->psql("SELECT count(*) FROM postgres.defers", &out));
  EXPECT_EQ(out, "5\n");

  // One that fails: sent with the read, which fails with its state; the
  // whole transaction is undone, the flag is set.
  ASSERT_EQ(put(ins, 6, "f"), SQL_SUCCESS);  // begins the transaction
  EXPECT_EQ(put(ins, 7, "g"), SQL_SUCCESS);
  // Key 2 is already committed, so this insert must fail, but being kept it still reports success.
  // The good inserts around it, 7 and 8, show that what was kept before and after it is lost too.
  EXPECT_EQ(put(ins, 2, "dup"), SQL_SUCCESS);
  EXPECT_EQ(put(ins, 8, "h"), SQL_SUCCESS);
  // Reading the flag must not send anything by itself: the bad insert is still waiting, so the
  // flag is 0 here and becomes 1 after the read.
  ASSERT_EQ(SQLGetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER_FAILED, &flag), SQL_SUCCESS);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(SQLExecute(sel), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, sel), "23505");
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, sel), -803);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, ins), "23505");
  ASSERT_EQ(SQLGetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER_FAILED, &flag), SQL_SUCCESS);
  EXPECT_EQ(flag, 1u);
  // Until the transaction is ended nothing runs (no new one begins behind
  // the caller's back), and a commit fails.
  EXPECT_EQ(put(ins, 9, "i"), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, ins), "25000");
  EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_DBC, s.dbc), "25000");
  // The refused commit has ended the failed transaction, so reads work again. Rows 1 to 5 remain,
  // four of them with a text, from a to e.
  EXPECT_EQ(count(), "5|a|e|4");  // 6, 7, 8 and 9 went with it
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(put(ins, 6, "f"), SQL_SUCCESS);  // and one rollback ends it
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);

  // At the commit: the commit fails with its state, nothing of it stays.
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_ON), SQL_SUCCESS);
  ASSERT_EQ(put(ins, 9, "i"), SQL_SUCCESS);
  // Key 3 exists already. Nothing else is run before the commit, so it is the commit that sends
  // this insert and has to report the duplicate.
  EXPECT_EQ(put(ins, 3, "dup"), SQL_SUCCESS);
  EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_DBC, s.dbc), "23505");
  ASSERT_EQ(SQLGetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER_FAILED, &flag), SQL_SUCCESS);
  EXPECT_EQ(flag, 1u);

  // Switched off: what is kept goes then, alone; a rollback drops them.
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_ON), SQL_SUCCESS);
  // Row 10 goes at once because it begins the transaction; row 11 is the one kept. Switching the
  // option off therefore costs one round trip, and row 12 after it makes two.
  ASSERT_EQ(put(ins, 10, "j"), SQL_SUCCESS);
  EXPECT_EQ(put(ins, 11, "k"), SQL_SUCCESS);
  trips = qx7RoundTrips();
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_OFF), SQL_SUCCESS);
  EXPECT_EQ(qx7RoundTrips() - trips, 1u);
  EXPECT_EQ(put(ins, 12, "l"), SQL_SUCCESS);  // at once now
  EXPECT_EQ(qx7RoundTrips() - trips, 2u);
  EXPECT_EQ(put(ins, 12, "l"), SQL_ERROR);  // and fails where it is
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, ins), "23505");
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_ON), SQL_SUCCESS);
  // The duplicate just before failed as an ordinary statement and undid only itself, so the
  // transaction goes on and this insert can be kept. The rollback then drops it along with 10, 11
  // and 12.
  EXPECT_EQ(put(ins, 13, "m"), SQL_SUCCESS);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(s.dbc, SQL_ATTR_QX7_DEFER, SQL_QX7_DEFER_OFF), SQL_SUCCESS);
  ASSERT_TRUE(db_->psql("SELECT string_agg(eid::text, ',' ORDER BY eid) FROM postgres.defers", &out));
  // Everything after the first commit was either rolled back or lost with a failed insert, so
  // exactly the first five keys are left.
  EXPECT_EQ(out, "1,2,3,4,5\n");
  for (SQLHSTMT h : {ins, ins2, sel, copy}) SQLFreeStmt(h, SQL_DROP);
}

// A long transaction: each failed statement undoes exactly its own work
// (a multi-row insert that fails on its last row too), however many
// statements succeeded before it, and a cursor opened early stays readable.
TEST_F(Cli, FailedStatementsOfALongTransactionUndoOnlyThemselves) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE LONGTX (EID INTEGER NOT NULL, PRIMARY KEY (EID))"), SQL_SUCCESS);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  SQLHSTMT scan = s.stmt();
  // The cursor is opened before the inserts and first read after them, so it has to live through
  // the 21 failed statements in between.
  SOK(SQLExecDirect(scan, (SQLCHAR*)"SELECT TABNAME FROM SYSCAT.TABLES", SQL_NTS), scan);
  int expected = 0;
  for (int i = 1; i <= 150; ++i) {
    std::string diag;
    // From 1 to 150 there are 21 multiples of 7, which fail on the existing key 1, and 129 other
    // numbers, which are inserted.
    if (i % 7 == 0) {
      // Rows i+1000 and i+2000 are new, the third exists: none may stay.
      EXPECT_EQ(s.exec("INSERT INTO LONGTX VALUES (" + std::to_string(i + 1000) + "), (" + std::to_string(i + 2000) +
                       "), (1)", &diag),
                SQL_ERROR);
      EXPECT_EQ(diag.substr(0, 5), "23505") << diag;
    } else {
      EXPECT_EQ(s.exec("INSERT INTO LONGTX VALUES (" + std::to_string(i) + ")", &diag), SQL_SUCCESS) << i << diag;
      ++expected;
    }
  }
  EXPECT_EQ(SQLFetch(scan), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, scan);
  SQLFreeStmt(scan, SQL_DROP);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  std::string out;
  ASSERT_TRUE(db_->psql("SELECT count(*), max(eid) FROM postgres.longtx", &out));
  // The count must be 129. The largest key must be 150: had a failed insert left its first rows
  // behind, it would be above 1000.
  EXPECT_EQ(out, std::to_string(expected) + "|150\n");
  // And a rollback still takes back every statement of the transaction.
  for (int eid = 1; eid <= 40; ++eid) {
    // Multiples of 7 were never stored, so deleting them finds no row and gives SQL_NO_DATA; the
    // other 35 deletes succeed and are all taken back by the rollback.
    EXPECT_EQ(s.exec("DELETE FROM LONGTX WHERE EID = " + std::to_string(eid)),
              eid % 7 == 0 ? SQL_NO_DATA : SQL_SUCCESS)
        << eid;
  }
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_TRUE(db_->psql("SELECT count(*) FROM postgres.longtx", &out));
  EXPECT_EQ(out, std::to_string(expected) + "\n");
}

TEST_F(Cli, DdlRollsBackWithItsTransaction) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE ROLLED (EID INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("CREATE INDEX ROLLEDI ON ROLLED(EID) MINPCTUSED 10 ALLOW REVERSE SCANS"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO ROLLED VALUES (1)"), SQL_SUCCESS);
  // The rollback has to take back the table, its index and its row together; the read after it
  // must fail with the state for an unknown table, not give an empty result.
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  std::string diag;
  EXPECT_EQ(s.exec("SELECT EID FROM ROLLED", &diag), SQL_ERROR);
  EXPECT_NE(diag.find("42S02"), std::string::npos) << diag;
  // And commits with it; COMMIT and ROLLBACK as statements do as SQLTransact.
  ASSERT_EQ(s.exec("CREATE TABLE KEPT (EID INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("commit work"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("CREATE TABLE GONE (EID INTEGER)"), SQL_SUCCESS);
  // The rollback is prepared and then executed, so the word has to be recognised on that path as
  // well as in a direct execution like the commit above.
  SQLHSTMT rb = s.stmt();
  SOK(SQLPrepare(rb, (SQLCHAR*)"ROLLBACK", SQL_NTS), rb);
  SOK(SQLExecute(rb), rb);
  SQLFreeStmt(rb, SQL_DROP);
  EXPECT_EQ(s.exec("SELECT EID FROM KEPT"), SQL_SUCCESS);
  EXPECT_EQ(s.exec("SELECT EID FROM GONE"), SQL_ERROR);
}

// The server process behind a session.
SQLINTEGER backendPid(Session& s) {
  SQLHSTMT h = s.stmt();
  SQLINTEGER pid = 0;
  if (SQLExecDirect(h, (SQLCHAR*)"SELECT pg_backend_pid() FETCH FIRST 1 ROWS ONLY", SQL_NTS) == SQL_SUCCESS &&
      SQLFetch(h) == SQL_SUCCESS)
    SQLGetData(h, 1, SQL_C_LONG, &pid, 0, nullptr);
  SQLFreeStmt(h, SQL_DROP);
  return pid;
}

// Each session locks one row and then asks for the other's: a holds 1 and wants 2, b holds 2 and
// wants 1. PostgreSQL ends one of the two statements to break the circle.
TEST_F(Cli, DeadlockBetweenTwoConnectionsGivesTheDeadlockState) {
  {
    Session setup;
    ASSERT_EQ(setup.exec("CREATE TABLE LOCKS (EID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (EID))"), SQL_SUCCESS);
    ASSERT_EQ(setup.exec("INSERT INTO LOCKS VALUES (1, 0)"), SQL_SUCCESS);
    ASSERT_EQ(setup.exec("INSERT INTO LOCKS VALUES (2, 0)"), SQL_SUCCESS);
  }
  Session a(kLocalAlias, false), b(kLocalAlias, false);
  ASSERT_EQ(a.exec("UPDATE LOCKS SET V = 1 WHERE EID = 1"), SQL_SUCCESS);
  ASSERT_EQ(b.exec("UPDATE LOCKS SET V = 2 WHERE EID = 2"), SQL_SUCCESS);
  std::string diagA, diagB;
  SQLRETURN rcA = SQL_SUCCESS;
  // The process number is fetched before the thread starts, because from then on session a is busy
  // waiting in that thread.
  const SQLINTEGER pidA = backendPid(a);
  ASSERT_GT(pidA, 0);
  // The thread writes rcA and diagA, so they may be read only after the join.
  std::thread t([&] { rcA = a.exec("UPDATE LOCKS SET V = 1 WHERE EID = 2", &diagA); });
  // a waits for b's row before b asks for a's.
  const bool waiting = wevtest::waitFor([&] {
    std::string out;
    return db_->psql("SELECT wait_event_type FROM pg_stat_activity WHERE pid = " + std::to_string(pidA), &out) &&
           out == "Lock\n";
  });
  // This is an EXPECT on purpose: leaving the function with the thread still joinable would end
  // the whole program, as std::thread's destructor calls std::terminate.
  EXPECT_TRUE(waiting) << "the first update does not wait for the row";
  SQLRETURN rcB = b.exec("UPDATE LOCKS SET V = 2 WHERE EID = 1", &diagB);
  t.join();
  // One of the two is chosen as the victim.
  ASSERT_TRUE((rcA == SQL_ERROR) != (rcB == SQL_ERROR)) << diagA << diagB;
  const std::string& victim = rcA == SQL_ERROR ? diagA : diagB;
  EXPECT_EQ(victim.substr(0, 11), "40001 -911 ") << victim;
  // Both sessions are rolled back: the loser to end its failed transaction, the winner to give up
  // its row locks.
  EXPECT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(SQLTransact(b.env, b.dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(Cli, ConnectionKilledWithAutocommitGivesTheDeadConnectionState) {
  Session s(kLocalAlias, true);
  SQLHSTMT h = s.stmt();
  SQLINTEGER pid = backendPid(s);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(db_->endSession(pid));
  // The first statement after the kill discovers the loss and gets 40003 with -30081. From the
  // second on the connection is known to be gone, and the state changes to 08003.
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT 1 FROM SYSCAT.TABLES", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "40003") << diagnostics(SQL_HANDLE_STMT, h);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, h), -30081);
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT 1 FROM SYSCAT.TABLES", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "08003");
  SQLFreeStmt(h, SQL_DROP);
  // Disconnect and connect again: the handle is usable once more.
  EXPECT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS);
  const auto& f = db_->cluster();
  EXPECT_EQ(SQLConnect(s.dbc, (SQLCHAR*)kLocalAlias, SQL_NTS, (SQLCHAR*)f.superuser.c_str(), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_GT(backendPid(s), 0);
}

// The same loss with autocommit off. Here a transaction was open when the session died, so the
// commit has to fail as well and must not pass for a success.
TEST_F(Cli, ConnectionKilledByTheServerGivesTheDeadConnectionState) {
  Session s(kLocalAlias, false);
  SQLHSTMT h = s.stmt();
  SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT pg_backend_pid()", SQL_NTS), h);
  SQLINTEGER pid = 0;
  SOK(SQLFetch(h), h);
  SOK(SQLGetData(h, 1, SQL_C_LONG, &pid, 0, nullptr), h);
  SQLFreeStmt(h, SQL_CLOSE);
  ASSERT_TRUE(db_->endSession(pid));
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT 1 FROM SYSCAT.TABLES", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "40003") << diagnostics(SQL_HANDLE_STMT, h);
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT 1 FROM SYSCAT.TABLES", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "08003");
  SQLFreeStmt(h, SQL_DROP);
  EXPECT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_DBC, s.dbc), "08003");
}

// A rollback that does not wait for the server's answer: the next use of
// the connection reads it; the row is gone, the lock released for the
// others, and a session the server ended after the rollback still gives
// the dead-connection state.
TEST_F(Cli, RollbackEndsTheTransactionBeforeTheNextUse) {
  {
    Session setup;
    ASSERT_EQ(setup.exec("CREATE TABLE RBACK (EID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (EID))"), SQL_SUCCESS);
    ASSERT_EQ(setup.exec("INSERT INTO RBACK VALUES (1, 0)"), SQL_SUCCESS);
  }
  Session a(kLocalAlias, false), b(kLocalAlias, false);
  // In each round a changes row 1 and adds row 2, then takes both back without waiting. Running it
  // three times shows the answer of one rollback is not mistaken for that of a later command; a
  // row 2 left behind would also collide with the next round's insert.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(a.exec("UPDATE RBACK SET V = 9 WHERE EID = 1"), SQL_SUCCESS);
    ASSERT_EQ(a.exec("INSERT INTO RBACK VALUES (2, 0)"), SQL_SUCCESS);
    ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK_NOWAIT), SQL_SUCCESS);
    ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK_NOWAIT), SQL_SUCCESS);  // nothing open: nothing sent
    // The row's lock is free: b's update does not wait for it.
    ASSERT_EQ(b.exec("UPDATE RBACK SET V = V + 1 WHERE EID = 1"), SQL_SUCCESS);
    ASSERT_EQ(SQLTransact(b.env, b.dbc, SQL_COMMIT), SQL_SUCCESS);
    SQLHSTMT h = a.stmt();
    SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT EID FROM RBACK WHERE EID = 2", SQL_NTS), h);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA) << round;
    SQLFreeStmt(h, SQL_DROP);
  }
  ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK_NOWAIT), SQL_SUCCESS);
  std::string out;
  ASSERT_TRUE(db_->psql("SELECT V FROM postgres.rback", &out));
  // Each of the three rounds adds 1 through b. A value of 9 or more would mean that one of a's
  // updates had survived its rollback.
  EXPECT_EQ(out, "3\n");
  // A rollback sent, then the session ended by the server.
  SQLINTEGER pid = backendPid(a);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(a.exec("UPDATE RBACK SET V = 0 WHERE EID = 1"), SQL_SUCCESS);
  ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK_NOWAIT), SQL_SUCCESS);
  ASSERT_TRUE(db_->endSession(pid));
  std::string diag;
  EXPECT_EQ(a.exec("SELECT EID FROM RBACK", &diag), SQL_ERROR);
  // Both states are accepted here: 40003 for a loss found by this statement, 08003 for a
  // connection already known to be gone.
  EXPECT_TRUE(diag.substr(0, 5) == "40003" || diag.substr(0, 5) == "08003") << diag;
}

// Reads outside a transaction (SQL_ATTR_QX7_READS): a read leaves no
// transaction open on the server, so it needs no rollback, and a failed
// one leaves the connection usable; the first write begins the
// transaction, which the reads after it are part of; a locking read, a
// scan (a cursor) and a repeatable-read connection still begin one.
TEST_F(Cli, ReadsAloneLeaveNoTransactionOpenUntilAWrite) {
  {
    Session setup;
    ASSERT_EQ(setup.exec("CREATE TABLE RALONE (EID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (EID))"), SQL_SUCCESS);
    ASSERT_EQ(setup.exec("INSERT INTO RALONE VALUES (1, 0)"), SQL_SUCCESS);
  }
  Session a(kLocalAlias, false);
  OK(SQLSetConnectOption(a.dbc, SQL_ATTR_QX7_READS, SQL_QX7_READS_ALONE), SQL_HANDLE_DBC, a.dbc);
  SQLUINTEGER mode = 0;
  OK(SQLGetConnectOption(a.dbc, SQL_ATTR_QX7_READS, &mode), SQL_HANDLE_DBC, a.dbc);
  EXPECT_EQ(mode, SQL_QX7_READS_ALONE);
  // 7 is neither of the two modes used here; it must be refused and leave the mode as it was.
  EXPECT_EQ(SQLSetConnectOption(a.dbc, SQL_ATTR_QX7_READS, 7), SQL_ERROR);
  const SQLINTEGER pid = backendPid(a);
  ASSERT_GT(pid, 0);
  // Asks through a separate connection, so looking at the state does not change it. The line end
  // is part of the answer and of the texts compared with it.
  auto serverState = [&] {
    std::string out;
    EXPECT_TRUE(db_->psql("SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid), &out));
    return out;
  };
  // Gives the value read, -1 if the statement ran but no value was read, and -2 if preparing or
  // executing it failed. It neither commits nor rolls back, so that serverState can show what the
  // read left behind.
  auto readV = [&](const char* text) {
    SQLHSTMT h = a.stmt();
    SQLINTEGER eid = 1, v = -1;
    SQLRETURN rc = SQLPrepare(h, (SQLCHAR*)text, SQL_NTS);
    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr);
    if (rc == SQL_SUCCESS) rc = SQLExecute(h);
    if (rc == SQL_SUCCESS && SQLFetch(h) == SQL_SUCCESS) SQLGetData(h, 1, SQL_C_LONG, &v, 0, nullptr);
    SQLFreeStmt(h, SQL_DROP);
    return rc == SQL_SUCCESS ? v : -2;
  };
  const char* kRead = "SELECT V FROM RALONE WHERE EID = ?";
  EXPECT_EQ(serverState(), "idle\n");
  EXPECT_EQ(readV(kRead), 0);
  EXPECT_EQ(readV(kRead), 0);
  EXPECT_EQ(serverState(), "idle\n");
  // The failed read must neither leave a transaction behind nor disturb the next one, which reads
  // 0 again.
  EXPECT_EQ(readV("SELECT V FROM NOSUCHTABLE WHERE EID = ?"), -2);
  EXPECT_EQ(readV(kRead), 0);
  EXPECT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK_NOWAIT), SQL_SUCCESS);  // none begun: nothing sent
  EXPECT_EQ(serverState(), "idle\n");
  // A write begins the transaction; the read after it sees the write, and
  // the rollback undoes it.
  ASSERT_EQ(a.exec("UPDATE RALONE SET V = 5 WHERE EID = 1"), SQL_SUCCESS);
  EXPECT_EQ(readV(kRead), 5);
  EXPECT_EQ(serverState(), "idle in transaction\n");
  ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(readV(kRead), 0);
  // Reads that need the transaction.
  for (const char* text : {"SELECT V FROM RALONE WHERE EID = ? FOR UPDATE", "SELECT V FROM RALONE"}) {
    SQLHSTMT h = a.stmt();
    SQLINTEGER eid = 1;
    SOK(SQLPrepare(h, (SQLCHAR*)text, SQL_NTS), h);
    if (strchr(text, '?')) SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr);
    SOK(SQLExecute(h), h);
    // The state is read before the handle is dropped and the transaction ended, while the
    // statement's effect on the server is still visible.
    EXPECT_EQ(serverState(), "idle in transaction\n") << text;
    SQLFreeStmt(h, SQL_DROP);
    ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  }
  // The isolation level can be changed here because the rollback before has ended the transaction;
  // inside one the change is refused, as AutocommitAndIsolationArePerConnection shows.
  OK(SQLSetConnectOption(a.dbc, SQL_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ), SQL_HANDLE_DBC, a.dbc);
  EXPECT_EQ(readV(kRead), 0);
  EXPECT_EQ(serverState(), "idle in transaction\n");
  ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  OK(SQLSetConnectOption(a.dbc, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_HANDLE_DBC, a.dbc);
  // Switched off: a read begins the transaction, as without the attribute.
  OK(SQLSetConnectOption(a.dbc, SQL_ATTR_QX7_READS, SQL_QX7_READS_IN_TXN), SQL_HANDLE_DBC, a.dbc);
  EXPECT_EQ(readV(kRead), 0);
  EXPECT_EQ(serverState(), "idle in transaction\n");
  ASSERT_EQ(SQLTransact(a.env, a.dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(Cli, QueryTimeoutGivesTheTimeoutState) {
  Session s(kLocalAlias, false);
  SQLHSTMT h = s.stmt();
  // The time-out is in seconds: a sleep of 3 runs past 1 and is cut off.
  SOK(SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 1), h);
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT pg_sleep(3)", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "HYT00");
  SOK(SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 0), h);
  // The sleep of 1.2 seconds is longer than the earlier limit of 1, so it succeeds only if setting
  // 0 really removed the limit, and if the time-out before did not leave the transaction unusable.
  SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT pg_sleep(1.2)", SQL_NTS), h);
  SQLFreeStmt(h, SQL_DROP);
}

// A rollback takes the session's statement time-out back to its value as
// the transaction began, committed or not: the next statement finds the
// time-out it asks for, whichever way the transactions before it ended.
TEST_F(Cli, QueryTimeoutFollowsRolledBackTransactions) {
  Session s(kLocalAlias, false);
  SQLHSTMT h = s.stmt();
  // One second, committed.
  SOK(SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 1), h);
  SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT 1", SQL_NTS), h);
  SQLFreeStmt(h, SQL_CLOSE);
  ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
  // The steps run once for each way of rolling back, as both have to leave the same idea of the
  // server's time-out behind.
  for (SQLUSMALLINT end : {SQL_ROLLBACK, SQL_ROLLBACK_NOWAIT}) {
    // None, in a transaction rolled back: the server is at one second again.
    SOK(SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 0), h);
    SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT 1", SQL_NTS), h);
    SQLFreeStmt(h, SQL_CLOSE);
    ASSERT_EQ(SQLTransact(s.env, s.dbc, end), SQL_SUCCESS);
    // The statement still asks for no time-out, but the rollback put the server back to one
    // second. Without setting it again, this sleep of 1.2 seconds would be cut off.
    SOK(SQLExecDirect(h, (SQLCHAR*)"SELECT pg_sleep(1.2)", SQL_NTS), h);
    SQLFreeStmt(h, SQL_CLOSE);
    ASSERT_EQ(SQLTransact(s.env, s.dbc, end), SQL_SUCCESS);
    // One second, rolled back to what the transaction began with.
    SOK(SQLSetStmtOption(h, SQL_QUERY_TIMEOUT, 1), h);
    // The opposite direction: now a limit is asked for, and it has to be in force again after
    // transactions that ran without one.
    EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT pg_sleep(3)", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "HYT00");
    SQLFreeStmt(h, SQL_CLOSE);
    ASSERT_EQ(SQLTransact(s.env, s.dbc, end), SQL_SUCCESS);
  }
  SQLFreeStmt(h, SQL_DROP);
}

TEST_F(Cli, SqlErrorHandsOutEachRecordOnceAndDiagRecReadsThemAgain) {
  Session s;
  SQLHSTMT h = s.stmt();
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT * FROM NOSUCHTABLE", SQL_NTS), SQL_ERROR);
  SQLCHAR state[6], msg[1025];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLINTEGER count = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  // With the environment and connection given as 0, the record comes from the statement. SQLError
  // uses records up, so the second call finds none, while SQLGetDiagRec reads by number and still
  // gets record 1.
  EXPECT_EQ(SQLError(0, 0, h, state, &native, msg, sizeof msg, &len), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "42S02");
  EXPECT_EQ(native, -204);
  EXPECT_NE(strstr(reinterpret_cast<char*>(msg), "nosuchtable"), nullptr) << msg;
  EXPECT_EQ(SQLError(0, 0, h, state, &native, msg, sizeof msg, &len), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, &native, msg, sizeof msg, &len), SQL_SUCCESS);
  // A too-small message buffer: the text is cut, the call says so.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, &native, msg, 5, &len), SQL_SUCCESS_WITH_INFO);
  // Of the 5 bytes one is the NUL, so 4 characters of the text remain.
  EXPECT_EQ(strlen(reinterpret_cast<char*>(msg)), 4u);
  SQLFreeStmt(h, SQL_DROP);
  // A dropped handle must be recognised as such and refused, not acted on a second time.
  EXPECT_EQ(SQLFreeStmt(h, SQL_DROP), SQL_INVALID_HANDLE);
}

TEST_F(Cli, TablesAndColumnAttributesAnswerUpperCaseNames) {
  Session s;
  ASSERT_EQ(s.exec("CREATE TABLE ATTRS.LDAP_THING (EID INTEGER, CN VARCHAR(240), BLOBV BLOB(1G), TS TIMESTAMP)"),
            SQL_SUCCESS);
  SQLHSTMT h = s.stmt();
  SOK(SQLTables(h, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"LDAP_THING", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS), h);
  char schema[129], name[129];
  SQLINTEGER i1, i2;
  // In the result of SQLTables, column 2 is the schema and column 3 the table name.
  SQLBindCol(h, 2, SQL_C_CHAR, schema, sizeof schema, &i1);
  SQLBindCol(h, 3, SQL_C_CHAR, name, sizeof name, &i2);
  SOK(SQLFetch(h), h);
  EXPECT_STREQ(schema, "ATTRS");
  EXPECT_STREQ(name, "LDAP_THING");
  EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
  // The columns bound for the table list are released, so the statement prepared next does not
  // inherit them.
  SQLFreeStmt(h, SQL_UNBIND);
  SOK(SQLPrepare(h, (SQLCHAR*)"SELECT * FROM ATTRS.LDAP_THING FOR FETCH ONLY", SQL_NTS), h);
  SQLSMALLINT cols = 0;
  // The statement is prepared but not executed; the number of columns and their attributes must be
  // available from that alone.
  SOK(SQLNumResultCols(h, &cols), h);
  ASSERT_EQ(cols, 4);
  // The lengths are 4 bytes for an integer, the declared 240, 1G as 1024 * 1024 * 1024 =
  // 1073741824, and 26 characters for a timestamp written as text.
  const SQLINTEGER lengths[] = {4, 240, 1073741824, 26};
  const char* names[] = {"EID", "CN", "BLOBV", "TS"};
  for (SQLUSMALLINT c = 1; c <= 4; ++c) {
    SQLINTEGER n = 0;
    // A numeric attribute arrives through the last argument and a text attribute through the
    // buffer, so the two calls leave opposite arguments null.
    SOK(SQLColAttributes(h, c, SQL_DESC_LENGTH, nullptr, 0, nullptr, &n), h);
    EXPECT_EQ(n, lengths[c - 1]) << c;
    char colName[64];
    SQLSMALLINT len;
    SOK(SQLColAttributes(h, c, SQL_COLUMN_NAME, colName, sizeof colName, &len, nullptr), h);
    EXPECT_STREQ(colName, names[c - 1]);
  }
  SQLFreeStmt(h, SQL_DROP);
}

// Counts the rows of a table through a session.
SQLINTEGER countRows(Session& s, const char* table) {
  SQLHSTMT h = s.stmt();
  SQLINTEGER n = -1;
  std::string sql = std::string("SELECT COUNT(*) FROM ") + table + " FETCH FIRST 1 ROWS ONLY";
  if (SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_SUCCESS && SQLFetch(h) == SQL_SUCCESS)
    SQLGetData(h, 1, SQL_C_LONG, &n, 0, nullptr);
  SQLFreeStmt(h, SQL_DROP);
  return n;
}

TEST_F(Cli, AutocommitAndIsolationArePerConnection) {
  Session on(kLocalAlias, true), off(kLocalAlias, false), reader(kLocalAlias, false);
  ASSERT_EQ(on.exec("CREATE TABLE PERCONN (EID INTEGER)"), SQL_SUCCESS);
  // The level is set before the reader's first statement, as it cannot be changed once a
  // transaction has begun.
  ASSERT_EQ(SQLSetConnectOption(reader.dbc, SQL_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ), SQL_SUCCESS);
  EXPECT_EQ(countRows(reader, "PERCONN"), 0);  // the reader's snapshot starts here
  ASSERT_EQ(on.exec("INSERT INTO PERCONN VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(off.exec("INSERT INTO PERCONN VALUES (2)"), SQL_SUCCESS);
  EXPECT_EQ(countRows(on, "PERCONN"), 1);      // autocommit: at once; the other waits for its commit
  EXPECT_EQ(countRows(reader, "PERCONN"), 0);  // repeatable read keeps its snapshot
  // The isolation level cannot change inside a transaction.
  EXPECT_EQ(SQLSetConnectOption(reader.dbc, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_ERROR);
  ASSERT_EQ(SQLTransact(off.env, off.dbc, SQL_COMMIT), SQL_SUCCESS);
  // The reader's commit ends its snapshot; its next count starts a new one and sees both rows.
  ASSERT_EQ(SQLTransact(reader.env, reader.dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(countRows(reader, "PERCONN"), 2);
  EXPECT_EQ(countRows(on, "PERCONN"), 2);
  // Switching autocommit on commits what is open.
  ASSERT_EQ(off.exec("INSERT INTO PERCONN VALUES (3)"), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(off.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  // No commit was called on off: the third row is visible to another connection because switching
  // autocommit on committed it.
  EXPECT_EQ(countRows(on, "PERCONN"), 3);
  SQLUINTEGER v = 9;
  ASSERT_EQ(SQLGetConnectOption(off.dbc, SQL_AUTOCOMMIT, &v), SQL_SUCCESS);
  EXPECT_EQ(v, SQL_AUTOCOMMIT_ON);
}

// PostgreSQL refuses to run a server-side prepared statement whose result type has changed since
// it was prepared. The widened column brings that about, and the second execution must work
// without the caller preparing again.
TEST_F(Cli, PreparedStatementSurvivesAWidenedColumn) {
  Session s(kLocalAlias, false);
  ASSERT_EQ(s.exec("CREATE TABLE WIDEN (EID INTEGER, CN VARCHAR(10))"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO WIDEN VALUES (1, 'short')"), SQL_SUCCESS);
  SQLHSTMT h = s.stmt();
  // The search path's extended prepare, with its statement type and the
  // query time-out as a statement attribute.
  SQLINTEGER attrs[] = {SQL_QUERY_TIMEOUT};
  SQLPOINTER values[] = {(SQLPOINTER)5};
  SOK(SQLExtendedPrepare(h, (SQLCHAR*)"SELECT CN FROM WIDEN WHERE EID = ? FOR FETCH ONLY", SQL_NTS, 1,
                         SQL_CLI_STMT_SELECT, 1, attrs, values),
      h);
  SQLINTEGER key = 1, ind = 0;
  char cn[64];
  SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  SQLBindCol(h, 1, SQL_C_CHAR, cn, sizeof cn, &ind);
  SOK(SQLExecute(h), h);
  SOK(SQLFetch(h), h);
  SQLFreeStmt(h, SQL_CLOSE);
  ASSERT_EQ(s.exec("ALTER TABLE WIDEN ALTER COLUMN CN SET DATA TYPE VARCHAR (500)"), SQL_SUCCESS);
  // The new value has 19 characters, too many for the old VARCHAR(10), so reading it back whole
  // shows that the new width is in effect.
  ASSERT_EQ(s.exec("UPDATE WIDEN SET CN = 'a much longer value' WHERE EID = 1"), SQL_SUCCESS);
  SOK(SQLExecute(h), h);
  SOK(SQLFetch(h), h);
  EXPECT_STREQ(cn, "a much longer value");
  SQLFreeStmt(h, SQL_DROP);
}

TEST_F(Cli, ConnectionsWorkFromManyThreadsAtOnce) {
  {
    Session setup;
    ASSERT_EQ(setup.exec("CREATE TABLE THREADS (T INTEGER, N INTEGER)"), SQL_SUCCESS);
  }
  constexpr int kThreads = 6, kRounds = 100;
  // Failures are counted in an atomic, because an ASSERT inside the lambda would end only that
  // thread's function and not the test.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // Even threads run with autocommit and odd ones in a single long transaction, so both ways
      // of working overlap in time.
      Session s(kLocalAlias, t % 2 == 0);
      SQLHSTMT ins = s.stmt(), sel = s.stmt();
      SQLINTEGER tv = t, n = 0, count = 0;
      if (SQLPrepare(ins, (SQLCHAR*)"INSERT INTO THREADS VALUES (?, ?)", SQL_NTS) != SQL_SUCCESS ||
          SQLPrepare(sel, (SQLCHAR*)"SELECT COUNT(*) FROM THREADS WHERE T = ?", SQL_NTS) != SQL_SUCCESS) {
        ++failures;
        return;
      }
      SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &tv, 0, nullptr);
      SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
      SQLBindParameter(sel, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &tv, 0, nullptr);
      SQLBindCol(sel, 1, SQL_C_LONG, &count, 0, nullptr);
      // n is the loop counter and also the bound second parameter, so each execution inserts the
      // current round. The count is limited to the thread's own T, so after round n it must be
      // exactly n whatever the other threads do.
      for (n = 1; n <= kRounds; ++n) {
        if (SQLExecute(ins) != SQL_SUCCESS || SQLExecute(sel) != SQL_SUCCESS || SQLFetch(sel) != SQL_SUCCESS ||
            count != n)
          ++failures;
        SQLFreeStmt(sel, SQL_CLOSE);
      }
      if (SQLTransact(s.env, s.dbc, SQL_COMMIT) != SQL_SUCCESS) ++failures;
      SQLFreeStmt(ins, SQL_DROP);
      SQLFreeStmt(sel, SQL_DROP);
    });
  }
  // The failures are read after all threads have been joined, when the total is final.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Cli, HandlesOfTheWrongKindAreInvalid) {
  Session s;
  // Handles of different kinds share one integer type, so the compiler accepts the mix-up and the
  // call itself has to notice it.
  EXPECT_EQ(SQLExecDirect(s.dbc, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLConnect(s.env, (SQLCHAR*)"X", SQL_NTS, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFetch(0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFetch(123456), SQL_INVALID_HANDLE);
  SQLHSTMT h = s.stmt();
  // The handle is valid but nothing has been executed, so the answer is an error with a state to
  // read, unlike the invalid handles above.
  EXPECT_EQ(SQLFetch(h), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "24000");
  EXPECT_EQ(SQLExecute(h), SQL_ERROR);  // nothing prepared: out of sequence
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "S1010");
  SQLFreeStmt(h, SQL_DROP);
  EXPECT_EQ(SQLFreeConnect(s.dbc), SQL_ERROR);  // still connected
  EXPECT_EQ(firstState(SQL_HANDLE_DBC, s.dbc), "S1010");
}

}  // namespace
