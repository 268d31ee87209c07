/*
 * sqltexts_test.cpp - every SQL text the store, the replication tables,
 * the loaders and the database utilities send, filled with the names and
 * sizes they use, run in order on PostgreSQL through libqx7: the tables
 * first, then the statements with bound sample values, then the catalog
 * queries with the answers their callers look for.
 *
 * The store's schema is LDAPDB and the test connects as that user, so
 * unqualified names resolve in it as they do for the loaders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qx7/tests/qx7_test_env.h"

using namespace qx7test;

namespace {

// A statement, its parameters and what it must give. Parameters: "i:N"
// integer, "s:text" character, "t:text" character bound as a timestamp,
// "b:text" binary, "n" null. expect: nullptr success, "100" no data, or
// the SQLSTATE of the expected failure. first: the first row, columns
// joined by '|' (NULL for a null), or nullptr when not checked.
struct Row {
  // Sent as a zero-terminated string with SQL_NTS and also used as the failure message, so a
  // failing row names itself by its text. Markers are plain question marks, matched to params by
  // position. The text goes to the library exactly as it stands here: the row that still holds %s
  // is not formatted first, and is expected to fail with 42601.
  const char* sql;
  // One entry per marker, in marker order: entry 0 fills parameter 1. bindRow looks at the first
  // character and cuts the first two, so an entry other than "n" must be at least two characters
  // long. "s:" is therefore a valid entry and means an empty string, which is not the same as "n".
  // A statement without markers has an empty list.
  std::vector<std::string> params;
  // Chooses one of three checks in runAll. With nullptr the result must be exactly SQL_SUCCESS, so
  // a success with information fails the row too. "100" is compared as text and covers both a
  // query without rows and a write that touched none. Another value must equal the first SQLSTATE
  // on the statement handle, character for character: creating an existing table gives S0001,
  // dropping a missing one gives 42S02.
  const char* expect;
  // Compared with the output of firstRow after a single fetch, so further rows of the answer go
  // unnoticed. Use it where the first row is certain, through ORDER BY, an aggregate or a single
  // match. Where the order is open, as in SELECT DISTINCT EID , PEID without ORDER BY, leave
  // nullptr. Leave nullptr on "100" rows as well, because their check already uses up a fetch.
  const char* first;
};

// The "t:" prefix sends this through the timestamp branch of bindRow, which passes on the 26
// characters after it. Several rows read the value back in the same form, so their expected text
// must change with it. Its place in time matters too: PWDCHANGEDTIME is later updated to
// 2026-12-22-00.00.00.000001, and the counts of 1 above and 0 below kTs hold only while kTs is
// earlier than that.
const char* const kTs = "t:2026-12-21-14.30.00.000000";

// The array is one script, not a set of separate cases: a row relies on the tables, data and
// indexes left by the rows before it, so moving or adding a row can change later answers. For
// example, entries 2, 3 and 4 give COUNT 3 and MAX(EID) 4. INDEX_INFO holds 3 rows for CN because
// CNi, CN and RCN exist by then, while CNUA was dropped and its second creation failed on
// duplicates. A second run in the same database would stop matching at the first CREATE.
const Row kRows[] = {
    // --- Buffer pool and tablespace of a new database -----------------------
    {"CREATE BUFFERPOOL \"LDAPBP\" SIZE 1230 PAGESIZE 32K NOT EXTENDED STORAGE", {}, nullptr, nullptr},
    {"ALTER BUFFERPOOL ORVDEFAULTBP SIZE 29500", {}, nullptr, nullptr},
    {"CREATE TABLESPACE LDAPSPACE PAGESIZE 32K MANAGED BY SYSTEM USING ('/home/qx''inst/ldap32kcont_LDAPDB') "
     "BUFFERPOOL LDAPBP",
     {}, nullptr, nullptr},
    {"CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE", {}, "42710", nullptr},
    {"SELECT bpname, npages, pagesize FROM qx7sys.bufferpools WHERE bpname = 'LDAPBP'", {}, nullptr, "LDAPBP|1230|32768"},
    {"SELECT containers FROM qx7sys.tablespaces", {}, nullptr, "/home/qx'inst/ldap32kcont_LDAPDB"},

    // --- Store tables ------------------------------------------------------
    {"CREATE TABLE LDAPDB.LDAP_ENTRY (   EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240),    DN "
     "VARCHAR(1000),    CREATOR VARCHAR(1000),    MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP TIMESTAMP,    "
     "CREATE_TIMESTAMP TIMESTAMP, ENTRYDATA VARCHAR(24004), ENTRYBLOB BLOB(1G) LOGGED, ENTRYSIZE INTEGER, PRIMARY KEY "
     "(EID))",
     {}, nullptr, nullptr},
    {"SELECT coltype, length, nulls FROM SYSORV.SYSCOLUMNS WHERE TBCREATOR = 'LDAPDB' AND TBNAME = 'LDAP_ENTRY' AND "
     "NAME = 'ENTRYBLOB'",
     {}, nullptr, "BLOB|1073741824|Y"},
    {"SELECT coltype, length, nulls FROM SYSORV.SYSCOLUMNS WHERE TBCREATOR = 'LDAPDB' AND TBNAME = 'LDAP_ENTRY' AND "
     "NAME = 'EID'",
     {}, nullptr, "INTEGER|4|N"},
    {"SELECT typename, length FROM SYSCAT.COLUMNS WHERE TABSCHEMA = 'LDAPDB' AND TABNAME = 'LDAP_ENTRY' AND "
     "COLNAME = 'DN_TRUNC'",
     {}, nullptr, "VARCHAR|240"},
    {"CREATE TABLE LDAPDB.LDAP_DESC (DEID INTEGER, AEID INTEGER)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.LDAP_GRP_DESC (AEID INTEGER NOT NULL, DEID INTEGER NOT NULL, USAGE INTEGER NOT NULL, "
     "PRIMARY KEY (AEID,DEID))",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.ACLPERM(    EID INTEGER, ACLDN VARCHAR(1000), ACLDN_TRUNC VARCHAR(240), ACLDNTYPE INTEGER,  "
     "  ATTRCLASS INTEGER,    PERMS INTEGER, attrname VARCHAR (240) with default '', denyperms INTEGER with default "
     "0, aclfilter VARCHAR (240) with default '') ",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.ACLPROP(    EID INTEGER ,    ACLPROP INTEGER )", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.ACLINHERIT(    EID INTEGER ,    ACLINHERIT INTEGER WITH DEFAULT 1)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.ENTRYOWNER(    EID INTEGER, OWNERDN VARCHAR(1000) , OWNERDN_TRUNC VARCHAR(240), "
     "OWNERDNTYPE INTEGER)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.OWNERPROP(    EID INTEGER ,    OWNERPROP INTEGER )", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.SRC(    EID INTEGER ,    ACLSRC INTEGER ,    OWNSRC INTEGER,    ACLTYPE INTEGER WITH "
     "DEFAULT 1)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.REGISTER( srv VARCHAR(125), id INTEGER )", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.QRLSRDBMHISTORY (RELEASE VARCHAR(10) NOT NULL, FEATURE VARCHAR(50) NOT NULL, COMMENTS "
     "VARCHAR(256) NOT NULL)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.WEV_SYSRES_ACL_MIGRATED (MIGRATED INTEGER)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.LDAP_ENTRY (EID INTEGER)", {}, "S0001", nullptr},
    {"CREATE INDEX LDAPDB.LDAP_ENTRY_PEID ON LDAPDB.LDAP_ENTRY (EID, PEID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.LDAP_ENTRY_TRUNC ON LDAPDB.LDAP_ENTRY (DN_TRUNC) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.LDAP_DESC_AEID ON LDAPDB.LDAP_DESC(DEID, AEID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.LDAP_GRP_DESC_DEID ON LDAPDB.LDAP_GRP_DESC(AEID, DEID) MINPCTUSED 10 ALLOW REVERSE SCANS",
     {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.ACLPERM_INDEX ON LDAPDB.ACLPERM(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr,
     nullptr},
    {"CREATE INDEX LDAPDB.ACLDN_T_INDEX ON LDAPDB.ACLPERM (ACLDN_TRUNC) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr,
     nullptr},
    {"CREATE INDEX LDAPDB.OWNERDN_T_INDEX ON LDAPDB.ENTRYOWNER (OWNERDN_TRUNC) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAP_ENTRY_PEID2 ON LDAPDB.LDAP_ENTRY(PEID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX SRC_INDEX ON LDAPDB.SRC(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX LDAP_ENTRY_PEID2 ON LDAPDB.LDAP_ENTRY(PEID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, "S0011", nullptr},
    // Every start: the primary key is there already.
    {"alter table LDAPDB.LDAP_ENTRY add primary key (eid)", {}, "42889", nullptr},
    {"SELECT name FROM SYSORV.SYSCOLUMNS                        WHERE NAME = 'ACLFILTER' AND TBCREATOR = 'LDAPDB' AND "
     "TBNAME = 'ACLPERM' FOR FETCH ONLY",
     {}, nullptr, "ACLFILTER"},
    {"SELECT name FROM SYSORV.SYSCOLUMNS                        WHERE NAME = 'NOSUCH' AND TBCREATOR = 'LDAPDB' AND "
     "TBNAME = 'ACLPERM' FOR FETCH ONLY",
     {}, "100", nullptr},
    {"SELECT ACLFILTER FROM LDAPDB.ACLPERM FOR FETCH ONLY", {}, "100", nullptr},
    {"SELECT ACLTYPE FROM LDAPDB.ACLPERM FOR FETCH ONLY", {}, "42S22", nullptr},
    {"ALTER TABLE LDAPDB.ENTRYOWNER ADD COLUMN aclfilter VARCHAR (240) with default '' ", {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.ENTRYOWNER ADD COLUMN acltype INTEGER with default 1 ", {}, nullptr, nullptr},

    // --- Attribute tables ----------------------------------------------------
    {"CREATE TABLE LDAPDB.OBJSTAT (EID INTEGER NOT NULL)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.UIDNUMBER (EID INTEGER NOT NULL, UIDNUMBER INTEGER NOT NULL)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.PWDCHANGEDTIME (EID INTEGER NOT NULL, PWDCHANGEDTIME TIMESTAMP NOT NULL)", {}, nullptr,
     nullptr},
    {"CREATE TABLE LDAPDB.CHANGENUMBER (EID INTEGER NOT NULL, CHANGENUMBER INTEGER NOT NULL)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.CHANGETIME (EID INTEGER NOT NULL, CHANGETIME TIMESTAMP NOT NULL)", {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.OBJECTCLASS (EID INTEGER NOT NULL, OBJECTCLASS VARCHAR(128) NOT NULL,ROBJECTCLASS "
     "VARCHAR(128) NOT NULL)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.CN (EID INTEGER NOT NULL, CN VARCHAR(240) NOT NULL , RCN VARCHAR(240) NOT NULL)", {}, nullptr,
     nullptr},
    {"CREATE TABLE LDAPDB.ALIASEDOBJECT (EID INTEGER NOT NULL, ALIASEDOBJECT VARCHAR(1000) NOT NULL )", {}, nullptr,
     nullptr},
    {"CREATE TABLE LDAPDB.DESCRIPTION (EID INTEGER NOT NULL, DESCRIPTION VARCHAR(240) NOT NULL , RDESCRIPTION "
     "VARCHAR(240) NOT NULL, ODESCRIPTION VARCHAR(1000))",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.MEMBER (EID INTEGER NOT NULL, MEMBER_T VARCHAR(240) NOT NULL , RMEMBER_T VARCHAR(240) NOT "
     "NULL, OMEMBER_T VARCHAR(1000))",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.UNIQUEMEMBER (EID INTEGER NOT NULL, UNIQUEMEMBER_T VARCHAR(240) NOT NULL , RUNIQUEMEMBER_T "
     "VARCHAR(240) NOT NULL, OUNIQUEMEMBER_T VARCHAR(1000))",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.MEMBERGROUP (EID INTEGER NOT NULL, MEMBERGROUP VARCHAR(1000) NOT NULL , MEMBERGROUP_T "
     "VARCHAR(240))",
     {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.CN ADD COLUMN LANG_TAG VARCHAR(240) DEFAULT NULL", {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.UIDNUMBER ADD COLUMN LANG_TAG VARCHAR(240) DEFAULT NULL", {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.OBJECTCLASS ADD COLUMN LANG_TAG VARCHAR(240) DEFAULT NULL", {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.MEMBER ADD OMEMBER2 VARCHAR(1000)", {}, nullptr, nullptr},
    {"CREATE INDEX  LDAPDB.CNi ON LDAPDB.CN(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.CN ON LDAPDB.CN(CN, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.RCN ON LDAPDB.CN(RCN, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.OBJECTCLASS ON LDAPDB.OBJECTCLASS(OBJECTCLASS, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.OBJECTCLASSI ON LDAPDB.OBJECTCLASS(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr,
     nullptr},
    {"CREATE UNIQUE INDEX LDAPDB.MEMBER ON LDAPDB.MEMBER(MEMBER_T, EID)", {}, nullptr, nullptr},
    {"CREATE UNIQUE INDEX LDAPDB.UNIQUEMEMBER ON LDAPDB.UNIQUEMEMBER(UNIQUEMEMBER_T, EID) MINPCTUSED 10 ALLOW REVERSE "
     "SCANS",
     {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.DESCRIPTION ON LDAPDB.DESCRIPTION(DESCRIPTION, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.RDESCRIPTION ON LDAPDB.DESCRIPTION(RDESCRIPTION, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    {"CREATE INDEX LDAPDB.OBJSTATi ON LDAPDB.OBJSTAT(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.LDAP_ATTR_INDEX ON LDAPDB.UIDNUMBER(UIDNUMBER) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},
    // Catalog checks of the attribute-table set-up.
    {"SELECT colnames FROM SYSORV.SYSINDEXES                      WHERE NAME = 'OBJECTCLASS' AND TBCREATOR = 'LDAPDB' "
     "AND COLNAMES = '+OBJECTCLASS+EID' FOR FETCH ONLY",
     {}, nullptr, "+OBJECTCLASS+EID"},
    {"SELECT colnames FROM SYSORV.SYSINDEXES                      WHERE NAME = 'OBJECTCLASS' AND TBCREATOR = 'LDAPDB' "
     "AND COLNAMES = '+EID+OBJECTCLASS' FOR FETCH ONLY",
     {}, "100", nullptr},
    {"SELECT name, uniquerule FROM SYSORV.SYSINDEXES                        WHERE NAME = 'MEMBER' AND TBCREATOR = "
     "'LDAPDB' AND TBNAME = 'MEMBER'",
     {}, nullptr, "MEMBER|U"},
    {"SELECT name FROM SYSORV.SYSINDEXES                        WHERE NAME = 'CNI' AND TBCREATOR = 'LDAPDB' AND "
     "TBNAME = 'CN' FOR FETCH ONLY",
     {}, nullptr, "CNI"},
    {"SELECT name FROM SYSORV.SYSINDEXES                        WHERE NAME = 'LDAP_ENTRY_PEID' AND TBCREATOR = "
     "'LDAPDB' AND TBNAME = 'LDAP_ENTRY' FOR FETCH ONLY",
     {}, nullptr, "LDAP_ENTRY_PEID"},
    {"SELECT name FROM SYSORV.SYSINDEXES                        WHERE NAME = 'LDAP_GRP_DESC_AEID' AND TBCREATOR = "
     "'LDAPDB' AND TBNAME = 'LDAP_GRP_DESC' FOR FETCH ONLY",
     {}, "100", nullptr},
    {"CREATE INDEX LDAP_GRP_DESC_AEID ON LDAPDB.LDAP_GRP_DESC(DEID,AEID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr,
     nullptr},
    {"DROP INDEX LDAPDB.OBJECTCLASS", {}, nullptr, nullptr},
    {"DROP INDEX LDAPDB.RDESCRIPTION", {}, nullptr, nullptr},
    {"DROP INDEX LDAPDB.RDESCRIPTION", {}, "S0012", nullptr},
    {"CREATE INDEX LDAPDB.OBJECTCLASS ON LDAPDB.OBJECTCLASS(OBJECTCLASS, EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {},
     nullptr, nullptr},

    // --- Entry rows ----------------------------------------------------------
    {"INSERT INTO LDAPDB.SRC (EID, OWNSRC, ACLSRC) VALUES ( 2, -1, -1)", {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_DESC (AEID, DEID) VALUES (2, 2)", {}, nullptr, nullptr},
    {"insert into LDAPDB.LDAP_ENTRY (eid, peid, dn, dn_trunc, creator, modifier, entrydata, create_timestamp, "
     "modify_timestamp, entryblob, entrysize) values ( 2, -1, 'CN=LOCALHOST', 'CN=LOCALHOST', ?, ?, 'dn: "
     "cn=localhost\nobjectclass: container\n',CURRENT TIMESTAMP - CURRENT TIMEZONE, CURRENT TIMESTAMP - CURRENT "
     "TIMEZONE, NULL, 39)",
     {"s:CN=ADMIN", "s:CN=ADMIN"}, nullptr, nullptr},
    {"SELECT EID FROM LDAPDB.LDAP_ENTRY FETCH FIRST 1 ROWS ONLY ", {}, nullptr, "2"},
    {"SELECT COUNT(EID) FROM LDAPDB.LDAP_ENTRY FOR FETCH ONLY", {}, nullptr, "1"},
    {"SELECT EID FROM LDAPDB.LDAP_ENTRY WHERE EID=2 ", {}, nullptr, "2"},
    {"INSERT INTO LDAPDB.LDAP_ENTRY (ENTRYDATA, ENTRYBLOB, ENTRYSIZE, MODIFIER, DN, DN_TRUNC, EID, PEID, CREATOR, "
     "CREATE_TIMESTAMP, MODIFY_TIMESTAMP) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
     {"s:dn: o=acme", "n", "i:12", "s:CN=ADMIN", "s:O=ACME", "s:O=ACME", "i:3", "i:2", "s:CN=ADMIN", kTs, kTs}, nullptr,
     nullptr},
    {"INSERT INTO LDAPDB.LDAP_ENTRY (ENTRYDATA, ENTRYBLOB, ENTRYSIZE, MODIFIER, DN, DN_TRUNC, EID, PEID, CREATOR, "
     "CREATE_TIMESTAMP, MODIFY_TIMESTAMP) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
     {"n", "b:dn: cn=big,o=acme\nlong data", "i:29", "s:CN=ADMIN", "s:CN=BIG,O=ACME", "s:CN=BIG,O=ACME", "i:4", "i:3",
      "s:CN=ADMIN", kTs, kTs},
     nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_ENTRY (ENTRYDATA, ENTRYBLOB, ENTRYSIZE, MODIFIER, DN, DN_TRUNC, EID, PEID, CREATOR, "
     "CREATE_TIMESTAMP, MODIFY_TIMESTAMP) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
     {"s:x", "n", "i:1", "s:CN=ADMIN", "s:O=ACME", "s:O=ACME", "i:3", "i:2", "s:CN=ADMIN", kTs, kTs}, "23505", nullptr},
    {"UPDATE LDAPDB.LDAP_ENTRY SET ENTRYDATA = ?, ENTRYBLOB = ?, ENTRYSIZE = ?,MODIFIER = ?, DN = ?, DN_TRUNC = ?, "
     "MODIFY_TIMESTAMP = ?, CREATOR = ?, CREATE_TIMESTAMP = ? , PEID = ? WHERE EID = ?",
     {"s:dn: o=acme\nx: y", "n", "i:17", "s:CN=ROOT", "s:O=ACME", "s:O=ACME", kTs, "s:CN=ROOT", kTs, "i:2", "i:3"},
     nullptr, nullptr},
    {"UPDATE LDAPDB.LDAP_ENTRY SET ENTRYDATA = ?, ENTRYBLOB = ?, ENTRYSIZE = ?,MODIFIER = ?, DN = ?, DN_TRUNC = ?, "
     "MODIFY_TIMESTAMP = ?  WHERE EID = ?",
     {"s:dn: o=acme", "n", "i:12", "s:CN=ROOT", "s:O=ACME", "s:O=ACME", kTs, "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.LDAP_ENTRY SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFIER = ?, MODIFY_TIMESTAMP = ?, "
     "CREATOR = ?, CREATE_TIMESTAMP = ? WHERE EID = ?",
     {"s:dn: o=acme", "n", "i:12", "s:CN=ROOT", kTs, "s:CN=ROOT", kTs, "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.LDAP_ENTRY SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFIER = ?, MODIFY_TIMESTAMP = ? WHERE "
     "EID = ?",
     {"s:dn: o=acme", "n", "i:12", "s:CN=ROOT", kTs, "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.LDAP_ENTRY SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFY_TIMESTAMP = ? WHERE EID = ?",
     {"s:dn: o=acme", "n", "i:12", kTs, "i:99"}, "100", nullptr},
    {"SELECT ENTRYBLOB FROM LDAPDB.LDAP_ENTRY WHERE EID = ? FETCH FIRST 1 ROWS ONLY FOR FETCH ONLY", {"i:4"}, nullptr,
     "dn: cn=big,o=acme\nlong data"},
    {"SELECT CREATOR, MODIFIER FROM LDAPDB.LDAP_ENTRY WHERE LDAPDB.LDAP_ENTRY.EID = ? FOR FETCH ONLY", {"i:3"},
     nullptr, "CN=ROOT|CN=ROOT"},
    {"SELECT ENTRYDATA, EID, ENTRYSIZE, CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM LDAPDB.LDAP_ENTRY WHERE (DN_TRUNC = ?) "
     "AND (DN LIKE ?) FOR FETCH ONLY",
     {"s:O=ACME", "s:O=ACME"}, nullptr, "dn: o=acme|3|12|2026-12-21-14.30.00.000000|2026-12-21-14.30.00.000000"},
    {"SELECT EID  FROM LDAPDB.LDAP_ENTRY                         WHERE (DN_TRUNC=?)              AND (DN LIKE ?) FOR "
     "FETCH ONLY",
     {"s:CN=BIG,O=ACME", "s:CN=BIG%"}, nullptr, "4"},
    {"SELECT LDAPDB.LDAP_ENTRY.ENTRYDATA, LDAPDB.LDAP_ENTRY.ENTRYSIZE, LDAPDB.LDAP_ENTRY.CREATE_TIMESTAMP, "
     "LDAPDB.LDAP_ENTRY.MODIFY_TIMESTAMP FROM LDAPDB.LDAP_ENTRY WHERE LDAPDB.LDAP_ENTRY.EID = ? FOR FETCH ONLY",
     {"i:3"}, nullptr, "dn: o=acme|12|2026-12-21-14.30.00.000000|2026-12-21-14.30.00.000000"},
    {"SELECT COUNT(EID) FROM LDAPDB.LDAP_ENTRY WHERE PEID = ?", {"i:2"}, nullptr, "1"},
    {"SELECT MAX(EID) FROM LDAPDB.LDAP_ENTRY ", {}, nullptr, "4"},
    {"SELECT MAX(EID) FROM LDAPDB.LDAP_ENTRY FOR FETCH ONLY", {}, nullptr, "4"},
    {"SELECT COUNT(*) FROM LDAPDB.LDAP_ENTRY ", {}, nullptr, "3"},
    {"SELECT COUNT(DISTINCT EID) FROM LDAPDB.LDAP_ENTRY ", {}, nullptr, "3"},
    {"SELECT PEID FROM LDAPDB.LDAP_ENTRY WHERE EID = ? FOR FETCH ONLY", {"i:4"}, nullptr, "3"},
    {"SELECT EID FROM LDAPDB.LDAP_ENTRY WHERE EID = ? FOR FETCH ONLY", {"i:4"}, nullptr, "4"},
    {"SELECT EID, PEID FROM LDAPDB.LDAP_ENTRY ORDER BY EID FOR FETCH ONLY WITH CS", {}, nullptr, "2|-1"},
    {"SELECT DISTINCT EID , PEID FROM LDAPDB.LDAP_ENTRY WITH CS", {}, nullptr, nullptr},
    {"SELECT COUNT(EID) FROM LDAPDB.LDAP_ENTRY WHERE (LDAPDB.LDAP_ENTRY.EID = ?) FOR FETCH ONLY", {"i:4"}, nullptr,
     "1"},
    {"SELECT O%s FROM %s WHERE EID = ? FOR FETCH ONLY", {}, "42601", nullptr},
    // Names put in by qx7QuoteIdentifier are the same names.
    {"SELECT COUNT(*) FROM \"LDAPDB\".\"LDAP_ENTRY\" WHERE \"LDAPDB\".\"LDAP_ENTRY\".\"EID\" > ?", {"i:0"},
     nullptr, "3"},

    // --- Descendants and groups ------------------------------------------------
    {"INSERT INTO LDAPDB.LDAP_DESC (AEID, DEID) VALUES ( ? , ? )", {"i:2", "i:3"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_DESC (AEID, DEID) VALUES ( ? , ? )", {"i:3", "i:3"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_DESC (AEID, DEID) VALUES ( ? , ? )", {"i:3", "i:4"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_DESC (AEID, DEID) VALUES ( ? , ? )", {"i:4", "i:4"}, nullptr, nullptr},
    {"SELECT AEID FROM LDAPDB.LDAP_DESC WHERE DEID = ? FOR FETCH ONLY", {"i:4"}, nullptr, nullptr},
    {"SELECT DEID FROM LDAPDB.LDAP_DESC WHERE AEID = ? FOR FETCH ONLY", {"i:2"}, nullptr, nullptr},
    {"SELECT LDAPDB.LDAP_ENTRY.EID, LDAPDB.LDAP_ENTRY.PEID FROM LDAPDB.LDAP_ENTRY, LDAPDB.LDAP_DESC WHERE "
     "LDAPDB.LDAP_DESC.AEID = ? AND LDAPDB.LDAP_ENTRY.EID = LDAPDB.LDAP_DESC.DEID ORDER BY LDAPDB.LDAP_ENTRY.EID "
     "FOR FETCH ONLY",
     {"i:3"}, nullptr, "3|2"},
    {"SELECT distinct D.DEID FROM LDAPDB.LDAP_DESC AS D WHERE D.AEID=?   ", {"i:3"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_GRP_DESC (AEID, DEID, USAGE) VALUES (?,?,?)", {"i:3", "i:4", "i:1"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.LDAP_GRP_DESC (AEID, DEID, USAGE) VALUES (?,?,?)", {"i:3", "i:4", "i:1"}, "23505", nullptr},
    {"SELECT DISTINCT AEID, USAGE FROM LDAPDB.LDAP_GRP_DESC WHERE DEID = ? FOR FETCH ONLY", {"i:4"}, nullptr, "3|1"},
    {"SELECT DISTINCT DEID, USAGE FROM LDAPDB.LDAP_GRP_DESC WHERE AEID = ? FOR FETCH ONLY", {"i:3"}, nullptr, "4|1"},
    {"SELECT USAGE FROM LDAPDB.LDAP_GRP_DESC WHERE AEID = ? AND DEID = ?", {"i:3", "i:4"}, nullptr, "1"},
    {"UPDATE LDAPDB.LDAP_GRP_DESC SET USAGE = ? WHERE AEID = ? AND DEID = ?", {"i:2", "i:3", "i:4"}, nullptr, nullptr},
    {"SELECT DISTINCT AEID, DEID, USAGE FROM LDAPDB.LDAP_GRP_DESC FOR FETCH ONLY", {}, nullptr, "3|4|2"},
    {"SELECT DEID FROM LDAPDB.LDAP_GRP_DESC WHERE AEID = ? FOR FETCH ONLY", {"i:3"}, nullptr, "4"},
    {"DELETE FROM LDAPDB.LDAP_GRP_DESC WHERE AEID = ? AND DEID = ?", {"i:3", "i:4"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.LDAP_GRP_DESC WHERE AEID = ? AND DEID = ?", {"i:3", "i:4"}, "100", nullptr},

    // --- Attribute values ----------------------------------------------------
    {"INSERT INTO LDAPDB.OBJECTCLASS (EID, OBJECTCLASS, ROBJECTCLASS) VALUES ( ?, ?, ? )",
     {"i:3", "s:ORGANIZATION", "s:NOITAZINAGRO"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.OBJECTCLASS (EID, OBJECTCLASS, ROBJECTCLASS, LANG_TAG) VALUES ( ?, ?, ?, ? )",
     {"i:4", "s:ALIAS", "s:SAILA", "n"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.ALIASEDOBJECT (EID, ALIASEDOBJECT) VALUES ( ?, ? )", {"i:4", "s:O=ACME"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.CN (EID, CN, RCN, LANG_TAG) VALUES ( ?, ?, ?, ? )", {"i:4", "s:BIG", "s:GIB", "s:lang-en"},
     nullptr, nullptr},
    {"INSERT INTO LDAPDB.CN (EID, CN, RCN) VALUES ( ?, ?, ? )", {"i:3", "s:ACME", "s:EMCA"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.UIDNUMBER (EID, UIDNUMBER, LANG_TAG) VALUES ( ?, ?, ? )", {"i:4", "i:1000", "n"}, nullptr,
     nullptr},
    {"INSERT INTO LDAPDB.UIDNUMBER (EID, UIDNUMBER) VALUES ( ?, ? )", {"i:3", "i:1001"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.OBJSTAT (EID) VALUES ( ? )", {"i:4"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.DESCRIPTION (EID, DESCRIPTION, RDESCRIPTION, ODESCRIPTION) VALUES ( ?, ?, ?, ? )",
     {"i:4", "s:A BIG ONE", "s:ENO GIB A", "s:A big one"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.MEMBER (EID, MEMBER_T, RMEMBER_T, OMEMBER_T) VALUES ( ?, ?, ?, ? )",
     {"i:3", "s:CN=BIG,O=ACME", "s:EMCA=O,GIB=NC", "s:cn=big,o=acme"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.UNIQUEMEMBER (EID, UNIQUEMEMBER_T, RUNIQUEMEMBER_T, OUNIQUEMEMBER_T) VALUES ( ?, ?, ?, ? )",
     {"i:3", "s:CN=BIG,O=ACME", "s:EMCA=O,GIB=NC", "s:cn=big,o=acme"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.MEMBERGROUP (EID, MEMBERGROUP, MEMBERGROUP_T) VALUES ( ?, ?, ? )",
     {"i:4", "s:cn=group,o=acme", "s:CN=GROUP,O=ACME"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.PWDCHANGEDTIME (EID, PWDCHANGEDTIME) VALUES (?, ?)", {"i:4", kTs}, nullptr, nullptr},
    {"UPDATE LDAPDB.PWDCHANGEDTIME SET PWDCHANGEDTIME=? WHERE EID=?", {"t:2026-12-22-00.00.00.000001", "i:4"}, nullptr,
     nullptr},
    {"SELECT PWDCHANGEDTIME FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ? FOR FETCH ONLY", {"i:4"}, nullptr,
     "2026-12-22-00.00.00.000001"},
    {"SELECT PWDCHANGEDTIME FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ?", {"i:4"}, nullptr, nullptr},
    {"SELECT PWDCHANGEDTIME FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ? AND PWDCHANGEDTIME < ?", {"i:4", kTs}, "100",
     nullptr},
    {"SELECT COUNT(*) FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ?", {"i:4"}, nullptr, "1"},
    {"SELECT COUNT(*) FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ? AND PWDCHANGEDTIME > ?", {"i:4", kTs}, nullptr, "1"},
    {"SELECT COUNT(*) FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ? AND PWDCHANGEDTIME < ?", {"i:4", kTs}, nullptr, "0"},
    {"INSERT INTO LDAPDB.PWDCHANGEDTIME (EID, PWDCHANGEDTIME) SELECT EID, CAST(? AS TIMESTAMP) AS PWDCHANGEDTIME FROM "
     "LDAPDB.LDAP_ENTRY WHERE (LDAPDB.LDAP_ENTRY.EID NOT IN (SELECT LDAPDB.PWDCHANGEDTIME.EID FROM "
     "LDAPDB.PWDCHANGEDTIME))",
     {kTs}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.PWDCHANGEDTIME WHERE EID = ? AND PWDCHANGEDTIME < ?", {"i:2", "t:2027-01-01-00.00.00.000000"},
     nullptr, nullptr},
    {"UPDATE LDAPDB.DESCRIPTION SET DESCRIPTION=? WHERE RDESCRIPTION=? AND EID = ?",
     {"s:A BIGGER ONE", "s:ENO GIB A", "i:4"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.DESCRIPTION WHERE RDESCRIPTION=? AND EID=?", {"s:NONE", "i:4"}, "100", nullptr},
    {"SELECT EID FROM LDAPDB.OBJECTCLASS WHERE LDAPDB.OBJECTCLASS.OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY",
     {"s:ALIAS"}, nullptr, "4"},
    {"SELECT DN FROM LDAPDB.LDAP_ENTRY WHERE LDAPDB.LDAP_ENTRY.EID IN (SELECT EID FROM LDAPDB.OBJECTCLASS WHERE "
     "LDAPDB.OBJECTCLASS.OBJECTCLASS = ?) FOR FETCH ONLY",
     {"s:ALIAS"}, nullptr, "CN=BIG,O=ACME"},
    {"SELECT EID FROM LDAPDB.OBJECTCLASS WHERE OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY", {"s:ORGANIZATION"}, nullptr,
     "3"},
    {"SELECT LDAPDB.OBJECTCLASS.EID FROM LDAPDB.OBJECTCLASS LEFT OUTER JOIN LDAPDB.CN ON LDAPDB.OBJECTCLASS.EID = "
     "LDAPDB.CN.EID WHERE LDAPDB.CN.EID IS NULL AND LDAPDB.OBJECTCLASS.OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY",
     {"s:ORGANIZATION"}, "100", nullptr},
    {"SELECT COUNT(DISTINCT EID) FROM LDAPDB.CN WHERE EID IN (SELECT DISTINCT EID FROM LDAPDB.OBJECTCLASS WHERE "
     "OBJECTCLASS = ?)",
     {"s:ALIAS"}, nullptr, "1"},
    {"SELECT ENTRYDATA, EID, ENTRYSIZE FROM LDAPDB.LDAP_ENTRY WHERE EID IN (SELECT EID FROM LDAPDB.OBJECTCLASS WHERE "
     "OBJECTCLASS=?) FOR FETCH ONLY",
     {"s:ORGANIZATION"}, nullptr, "dn: o=acme|3|12"},
    {"SELECT DISTINCT a.CN FROM LDAPDB.CN a, LDAPDB.CN b WHERE (a.CN = b.CN AND a.EID <> b.EID)", {}, "100", nullptr},
    {"SELECT DISTINCT EID FROM LDAPDB.MEMBERGROUP WHERE (MEMBERGROUP_T=?) FOR FETCH ONLY", {"s:CN=GROUP,O=ACME"},
     nullptr, "4"},
    {"SELECT EID, MEMBERGROUP FROM LDAPDB.MEMBERGROUP FOR FETCH ONLY", {}, nullptr, "4|cn=group,o=acme"},
    {"SELECT EID FROM LDAPDB.MEMBER WHERE (LDAPDB.MEMBER.EID = ?) AND  LDAPDB.MEMBER.MEMBER_T=? FOR FETCH ONLY",
     {"i:3", "s:CN=BIG,O=ACME"}, nullptr, "3"},
    {"SELECT EID FROM LDAPDB.UNIQUEMEMBER WHERE (LDAPDB.UNIQUEMEMBER.EID = ?) AND  "
     "LDAPDB.UNIQUEMEMBER.UNIQUEMEMBER_T=? FOR FETCH ONLY",
     {"i:3", "s:CN=BIG,O=ACME"}, nullptr, "3"},
    {"SELECT DN FROM LDAPDB.LDAP_ENTRY, LDAPDB.MEMBER, LDAPDB.OBJECTCLASS WHERE (LDAPDB.LDAP_ENTRY.EID = "
     "LDAPDB.MEMBER.EID) AND  LDAPDB.MEMBER.MEMBER_T=? AND (LDAPDB.OBJECTCLASS.OBJECTCLASS = ? OR "
     "LDAPDB.OBJECTCLASS.OBJECTCLASS = ? OR LDAPDB.OBJECTCLASS.OBJECTCLASS = ? OR LDAPDB.OBJECTCLASS.OBJECTCLASS = ? "
     "OR LDAPDB.OBJECTCLASS.OBJECTCLASS = ?) AND (LDAPDB.OBJECTCLASS.EID = LDAPDB.LDAP_ENTRY.EID) FOR FETCH ONLY",
     {"s:CN=BIG,O=ACME", "s:GROUPOFNAMES", "s:ACCESSGROUP", "s:ACCESSROLE", "s:ORGANIZATION", "s:X"}, nullptr, "O=ACME"},
    {"SELECT DN FROM LDAPDB.LDAP_ENTRY, LDAPDB.UNIQUEMEMBER, LDAPDB.OBJECTCLASS WHERE (LDAPDB.LDAP_ENTRY.EID = "
     "LDAPDB.UNIQUEMEMBER.EID) AND  LDAPDB.UNIQUEMEMBER.UNIQUEMEMBER_T=? AND (LDAPDB.OBJECTCLASS.OBJECTCLASS = ?) AND "
     "(LDAPDB.OBJECTCLASS.EID = LDAPDB.LDAP_ENTRY.EID) FOR FETCH ONLY",
     {"s:CN=BIG,O=ACME", "s:ORGANIZATION"}, nullptr, "O=ACME"},
    {"SELECT COUNT(LDAPDB.LDAP_ENTRY.EID) FROM LDAPDB.LDAP_ENTRY, LDAPDB.MEMBER WHERE LDAPDB.LDAP_ENTRY.EID in ( "
     "SELECT EID FROM LDAPDB.OBJECTCLASS ) AND LDAPDB.MEMBER.MEMBER_T=? AND LDAPDB.LDAP_ENTRY.PEID = 2 AND "
     "LDAPDB.MEMBER.EID = LDAPDB.LDAP_ENTRY.EID FOR FETCH ONLY",
     {"s:CN=BIG,O=ACME"}, nullptr, "1"},
    {"SELECT LDAPDB.CN.CN FROM LDAPDB.LDAP_ENTRY, LDAPDB.CN WHERE LDAPDB.LDAP_ENTRY.EID IN ( 3, 4 ) AND "
     "LDAPDB.CN.LANG_TAG IS NULL AND LDAPDB.CN.EID = LDAPDB.LDAP_ENTRY.EID FOR FETCH ONLY",
     {}, nullptr, "ACME"},
    {"SELECT DISTINCT LDAPDB.OBJECTCLASS.EID FROM LDAPDB.OBJECTCLASS  WHERE LDAPDB.OBJECTCLASS.OBJECTCLASS = ? OR    "
     "    LDAPDB.OBJECTCLASS.OBJECTCLASS = ? FOR FETCH ONLY",
     {"s:ALIAS", "s:REFERRAL"}, nullptr, "4"},
    {"SELECT DISTINCT LDAPDB.CN.EID FROM LDAPDB.CN, LDAPDB.LDAP_DESC WHERE LDAPDB.CN.CN=? AND LDAPDB.LDAP_DESC.AEID "
     "= 3 AND (LDAPDB.CN.EID = LDAPDB.LDAP_DESC.DEID) ORDER BY LDAPDB.CN.EID FOR FETCH ONLY",
     {"s:BIG"}, nullptr, "4"},
    // Search statements (the filter translation's shapes).
    {"SELECT distinct E.EID FROM LDAPDB.LDAP_ENTRY AS E WHERE (E.EID=?)   ", {"i:3"}, nullptr, "3"},
    {"SELECT distinct E.EID FROM LDAPDB.LDAP_ENTRY AS E, LDAPDB.LDAP_ENTRY as pchild WHERE E.EID=pchild.EID AND "
     "pchild.PEID=?   ",
     {"i:3"}, nullptr, "4"},
    {"SELECT DISTINCT LDAPDB.CN.EID FROM LDAPDB.CN WHERE (qx7_unused = 1)", {}, "42S22", nullptr},
    {"SELECT DISTINCT EID FROM LDAPDB.CN WHERE (SOUNDEX(CN) = SOUNDEX(?))", {"s:BEEG"}, nullptr, "4"},
    {"SELECT DISTINCT A.EID , VALUE( A0.PWDCHANGEDTIME, '9999-12-31 23:59:59') AS ORDERKEY FROM LDAPDB.LDAP_ENTRY A "
     "LEFT OUTER JOIN LDAPDB.PWDCHANGEDTIME A0 ON A.EID = A0.EID ORDER BY  ORDERKEY DESC",
     {}, nullptr, nullptr},
    {"SELECT DISTINCT A.EID , VALUE( A1.CN, X'FFFFFFFF') AS ORDERKEY  FROM LDAPDB.LDAP_ENTRY A LEFT OUTER JOIN "
     "LDAPDB.CN A1 ON A.EID = A1.EID ORDER BY  ORDERKEY DESC",
     {}, nullptr, "2|\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf"},
    {"SELECT  LDAPDB.OBJECTCLASS.EID , ALIASEDOBJECT FROM LDAPDB.OBJECTCLASS, LDAPDB.ALIASEDOBJECT, "
     "LDAPDB.LDAP_DESC  WHERE LDAPDB.LDAP_DESC.AEID = ?  AND LDAPDB.LDAP_DESC.DEID = LDAPDB.OBJECTCLASS.EID AND "
     "LDAPDB.LDAP_DESC.DEID = LDAPDB.LDAP_DESC.AEID AND  ( LDAPDB.OBJECTCLASS.OBJECTCLASS = ? OR "
     "LDAPDB.OBJECTCLASS.OBJECTCLASS = ?) AND LDAPDB.OBJECTCLASS.EID = LDAPDB.ALIASEDOBJECT.EID",
     {"i:4", "s:ALIAS", "s:ALIASOBJECT"}, nullptr, "4|O=ACME"},
    {"SELECT  LDAPDB.OBJECTCLASS.EID , ALIASEDOBJECT FROM LDAPDB.OBJECTCLASS, LDAPDB.ALIASEDOBJECT, "
     "LDAPDB.LDAP_ENTRY  WHERE  LDAPDB.LDAP_ENTRY.PEID = ?  AND LDAPDB.LDAP_ENTRY.EID = LDAPDB.OBJECTCLASS.EID AND ( "
     "LDAPDB.OBJECTCLASS.OBJECTCLASS =? OR LDAPDB.OBJECTCLASS.OBJECTCLASS = ?) AND LDAPDB.OBJECTCLASS.EID = "
     "LDAPDB.ALIASEDOBJECT.EID",
     {"i:3", "s:ALIAS", "s:ALIASOBJECT"}, nullptr, "4|O=ACME"},
    {"SELECT  LDAPDB.OBJECTCLASS.EID , ALIASEDOBJECT FROM LDAPDB.OBJECTCLASS, LDAPDB.ALIASEDOBJECT, "
     "LDAPDB.LDAP_DESC WHERE LDAPDB.LDAP_DESC.AEID=?  AND LDAPDB.LDAP_DESC.DEID = LDAPDB.OBJECTCLASS.EID AND "
     "LDAPDB.LDAP_DESC.DEID <> LDAPDB.LDAP_DESC.AEID AND ( LDAPDB.OBJECTCLASS.OBJECTCLASS=? OR "
     "LDAPDB.OBJECTCLASS.OBJECTCLASS=?)  AND LDAPDB.OBJECTCLASS.EID = LDAPDB.ALIASEDOBJECT.EID",
     {"i:3", "s:ALIAS", "s:ALIASOBJECT"}, nullptr, "4|O=ACME"},
    {"DELETE FROM LDAPDB.CN WHERE EID = ? AND CN = ? AND LANG_TAG IS NULL", {"i:3", "s:NONE"}, "100", nullptr},
    {"DELETE FROM LDAPDB.CN WHERE EID = ? AND CN = ? AND LANG_TAG = ?", {"i:4", "s:BIG", "s:lang-en"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.CN WHERE EID = ? AND CN = ?", {"i:3", "s:ACME"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.UIDNUMBER WHERE EID = ? AND LANG_TAG IS NULL", {"i:4"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.UIDNUMBER WHERE EID = ? AND LANG_TAG = ?", {"i:4", "s:lang-de"}, "100", nullptr},
    {"DELETE FROM LDAPDB.UIDNUMBER WHERE EID = ?", {"i:3"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.OBJSTAT", {}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.LDAP_DESC WHERE DEID = ?", {"i:4"}, nullptr, nullptr},

    // --- Access control ------------------------------------------------------
    {"INSERT INTO LDAPDB.ACLPERM(ACLDN, ACLDNTYPE, PERMS, DENYPERMS, EID, ATTRCLASS, ATTRNAME, ACLDN_TRUNC, ACLFILTER) "
     "VALUES(?,?,?,?,?,?,?,?,?)",
     {"s:CN=ANYBODY", "i:1", "i:7", "i:0", "i:3", "i:1", "s:", "s:CN=ANYBODY", "s:"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.ACLPERM (ACLDN, ACLDNTYPE, PERMS, DENYPERMS, EID, ATTRCLASS, ATTRNAME, ACLDN_TRUNC, ACLFILTER) "
     "VALUES (?,?,?,?,?,?,?,?,?)",
     {"s:CN=THIS", "i:2", "i:1", "i:0", "i:4", "i:1", "s:cn", "s:CN=THIS", "s:(cn=*)"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.ENTRYOWNER (OWNERDN, OWNERDNTYPE, EID, OWNERDN_TRUNC) VALUES( ?, ?, ?, ?)",
     {"s:CN=ADMIN", "i:1", "i:3", "s:CN=ADMIN"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.OWNERPROP (OWNERPROP, EID) VALUES(?, ?)", {"i:1", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.OWNERPROP SET OWNERPROP = ? WHERE EID= ?", {"i:0", "i:3"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.ACLPROP(ACLPROP, EID) VALUES(?, ?)", {"i:1", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.ACLPROP SET ACLPROP = ? WHERE EID = ?", {"i:0", "i:3"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.ACLINHERIT(ACLINHERIT, EID) VALUES(?, ?)", {"i:1", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.ACLINHERIT SET ACLINHERIT = ? WHERE EID = ?", {"i:0", "i:3"}, nullptr, nullptr},
    {"SELECT ACLINHERIT FROM LDAPDB.ACLINHERIT WHERE LDAPDB.ACLINHERIT.EID = ? FOR FETCH ONLY", {"i:3"}, nullptr, "0"},
    {"INSERT INTO LDAPDB.SRC(EID, OWNSRC, ACLSRC, ACLTYPE) VALUES (?, ?, ?, ?) ", {"i:3", "i:3", "i:3", "i:1"}, nullptr,
     nullptr},
    {"INSERT INTO LDAPDB.SRC(EID, OWNSRC, ACLSRC, ACLTYPE) VALUES (?, ?, ?, ?) ", {"i:4", "i:3", "i:4", "i:1"}, nullptr,
     nullptr},
    {"SELECT OWNSRC, ACLSRC, ACLTYPE FROM LDAPDB.SRC WHERE EID = ? FOR FETCH ONLY ", {"i:3"}, nullptr, "3|3|1"},
    {"SELECT OWNSRC, ACLSRC, ACLTYPE FROM LDAPDB.SRC WHERE EID = ? FOR FETCH ONLY", {"i:2"}, nullptr, "-1|-1|1"},
    {"SELECT EID FROM LDAPDB.SRC WHERE OWNSRC<>-1 OR (ACLSRC<>-1 AND ACLSRC<>-2) FETCH FIRST 2 ROWS ONLY", {}, nullptr,
     nullptr},
    {"UPDATE LDAPDB.SRC SET OWNSRC = ?, ACLSRC = ? WHERE OWNSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM "
     "LDAPDB.LDAP_DESC WHERE (AEID= ?))",
     {"i:3", "i:3", "i:3", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.SRC SET ACLSRC = ? WHERE ACLSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM LDAPDB.LDAP_DESC "
     "WHERE (AEID= ?))",
     {"i:9", "i:99", "i:3"}, "100", nullptr},
    {"UPDATE LDAPDB.SRC SET OWNSRC = ?, ACLSRC = ? WHERE OWNSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM "
     "LDAPDB.LDAP_DESC WHERE (AEID= ?) AND (AEID = DEID))",
     {"i:3", "i:3", "i:3", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.SRC SET OWNSRC = ?, ACLSRC = ? WHERE OWNSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM "
     "LDAPDB.LDAP_DESC WHERE (AEID= ?) AND (AEID<>DEID))",
     {"i:3", "i:3", "i:3", "i:2"}, nullptr, nullptr},
    {"UPDATE LDAPDB.SRC SET ACLSRC = ? WHERE ACLSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM LDAPDB.LDAP_DESC "
     "WHERE (AEID= ?) AND (AEID = DEID))",
     {"i:3", "i:3", "i:3"}, nullptr, nullptr},
    {"UPDATE LDAPDB.SRC SET ACLSRC = ? WHERE ACLSRC = ? AND LDAPDB.SRC.EID IN (SELECT DEID FROM LDAPDB.LDAP_DESC "
     "WHERE (AEID= ?) AND (AEID<>DEID))",
     {"i:3", "i:3", "i:2"}, nullptr, nullptr},
    {"SELECT ACLPROP, ACLDN, ACLDNTYPE, ATTRCLASS, PERMS, DENYPERMS, ATTRNAME FROM LDAPDB.ACLPROP, LDAPDB.ACLPERM  "
     "WHERE LDAPDB.ACLPERM.EID = ? AND LDAPDB.ACLPROP.EID = LDAPDB.ACLPERM.EID  FOR FETCH ONLY",
     {"i:3"}, nullptr, "0|CN=ANYBODY|1|1|7|0|"},
    {"SELECT ACLDN, ACLDNTYPE, ATTRCLASS, PERMS, DENYPERMS, ATTRNAME, ACLFILTER FROM LDAPDB.ACLPERM WHERE EID = ? FOR "
     "FETCH ONLY",
     {"i:4"}, nullptr, "CN=THIS|2|1|1|0|cn|(cn=*)"},
    {"SELECT OWNERPROP, OWNERDN, OWNERDNTYPE FROM LDAPDB.OWNERPROP, LDAPDB.ENTRYOWNER WHERE LDAPDB.ENTRYOWNER.EID = ? "
     "AND LDAPDB.OWNERPROP.EID = LDAPDB.ENTRYOWNER.EID  FOR FETCH ONLY",
     {"i:3"}, nullptr, "0|CN=ADMIN|1"},
    {"DELETE FROM LDAPDB.ACLPROP WHERE EID = ? ", {"i:3"}, nullptr, nullptr},
    // The legacy ACL migration (a temporary copy of REF renamed into place).
    {"Create Table LDAPDB.TEMPREF (EID Integer NOT NULL, REF VARCHAR(1000) NOT NULL, RREF_T VARCHAR(240) NOT "
     "NULL,REF_T VARCHAR(240) NOT NULL)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.REF (EID INTEGER NOT NULL)", {}, nullptr, nullptr},
    {"Create Index LDAPDB.REFI on LDAPDB.REF(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"SELECT DISTINCT EID, ACLDN, ACLDN_TRUNC, ACLDNTYPE, ACLFILTER FROM LDAPDB.ACLPERM WHERE EID > 0 ORDER BY EID FOR "
     "FETCH ONLY",
     {}, nullptr, "3|CN=ANYBODY|CN=ANYBODY|1|"},
    {"Drop Index LDAPDB.REFI", {}, nullptr, nullptr},
    {"Drop Table LDAPDB.REF", {}, nullptr, nullptr},
    {"Rename LDAPDB.TEMPREF to REF", {}, nullptr, nullptr},
    {"Create Index LDAPDB.REFI on LDAPDB.REF(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr, nullptr},
    {"SELECT COUNT(*) FROM LDAPDB.REF ", {}, nullptr, "0"},

    // --- History, migrations, renames, widening ------------------------------
    {"INSERT INTO LDAPDB.QRLSRDBMHISTORY VALUES ('6.0', 'TABLES_CREATED', 'created by the store')", {}, nullptr,
     nullptr},
    {"SELECT RELEASE FROM LDAPDB.QRLSRDBMHISTORY FOR FETCH ONLY", {}, nullptr, "6.0"},
    {"SELECT FEATURE FROM LDAPDB.QRLSRDBMHISTORY WHERE (FEATURE = 'TABLES_CREATED' OR FEATURE = 'X') for FETCH ONLY",
     {}, nullptr, "TABLES_CREATED"},
    {"RENAME INDEX LDAPDB.RCN TO RCN_OLD", {}, nullptr, nullptr},
    {"RENAME INDEX LDAPDB.RCN_OLD TO RCN", {}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.DESCRIPTION ALTER COLUMN DESCRIPTION SET DATA TYPE VARCHAR (500)", {}, nullptr, nullptr},
    {"SELECT * FROM LDAPDB.DESCRIPTION FOR FETCH ONLY", {}, nullptr, "4|A BIGGER ONE|ENO GIB A|A big one"},
    {"CREATE TABLE LDAPDB.DESCRIPTIONNEW (EID INTEGER NOT NULL, DESCRIPTION VARCHAR(1000) NOT NULL , RDESCRIPTION "
     "VARCHAR(1000) NOT NULL , ODESCRIPTION VARCHAR(1000))",
     {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.DESCRIPTIONNEW (EID, DESCRIPTION, RDESCRIPTION , ODESCRIPTION) SELECT EID, DESCRIPTION, "
     "RDESCRIPTION , ODESCRIPTION FROM LDAPDB.DESCRIPTION",
     {}, nullptr, nullptr},
    {"DROP TABLE LDAPDB.DESCRIPTION", {}, nullptr, nullptr},
    {"RENAME TABLE LDAPDB.DESCRIPTIONNEW TO DESCRIPTION", {}, nullptr, nullptr},
    {"CREATE INDEX LDAPDB.DESCRIPTIONi ON LDAPDB.DESCRIPTION(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {}, nullptr,
     nullptr},
    {"SELECT ODESCRIPTION FROM LDAPDB.DESCRIPTION FOR FETCH ONLY", {}, nullptr, "A big one"},
    {"DROP TABLE LDAPDB.OBJSTAT", {}, nullptr, nullptr},
    {"DROP TABLE LDAPDB.OBJSTAT", {}, "42S02", nullptr},
    // Unique-attribute constraints.
    {"SELECT DCONSTNAME FROM SYSORV.SYSCONSTDEP WHERE DCONSTNAME = 'CNUA' AND BCREATOR = 'LDAPDB'", {}, "100", nullptr},
    {"ALTER TABLE LDAPDB.CN ADD CONSTRAINT CNUA UNIQUE (CN)", {}, nullptr, nullptr},
    {"SELECT DCONSTNAME FROM SYSORV.SYSCONSTDEP WHERE DCONSTNAME = 'CNUA' AND BCREATOR = 'LDAPDB'", {}, nullptr, "CNUA"},
    {"INSERT INTO LDAPDB.CN (EID, CN, RCN) VALUES ( ?, ?, ? )", {"i:5", "s:DUP", "s:PUD"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.CN (EID, CN, RCN) VALUES ( ?, ?, ? )", {"i:6", "s:DUP", "s:PUD"}, "23505", nullptr},
    {"ALTER TABLE LDAPDB.CN DROP CONSTRAINT CNUA", {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.CN (EID, CN, RCN) VALUES ( ?, ?, ? )", {"i:6", "s:DUP", "s:PUD"}, nullptr, nullptr},
    {"ALTER TABLE LDAPDB.CN ADD CONSTRAINT CNUA UNIQUE (CN)", {}, "23505", nullptr},
    {"SELECT DISTINCT a.CN FROM LDAPDB.CN a, LDAPDB.CN b WHERE (a.CN = b.CN AND a.EID <> b.EID)", {}, nullptr, "DUP"},

    // --- Statistics written by the store -----------------------------------
    {"update sysstat.tables set card=9E18 where tabname='LDAP_DESC' and card<>9E18", {}, nullptr, nullptr},

    // --- Replication tables ----------------------------------------------------
    {"CREATE TABLE LDAPDB.REPLCHANGE ( ID INTEGER NOT NULL, DN VARCHAR(1000), SUBTREEEID INTEGER NOT NULL, TYPE "
     "INTEGER NOT NULL, DATA_SIZE INTEGER NOT NULL, DATA_LONG VARCHAR(12002),  DATA_BLOB BLOB(1G) LOGGED, CONTROL_SIZE "
     "INTEGER NOT NULL, CONTROL_LONG VARCHAR(12002),  CONTROL_BLOB BLOB(1G) LOGGED, FLAGS INTEGER NOT NULL, SOURCE "
     "VARCHAR(1000), SCHEMA_LEVEL INTEGER NOT NULL, PRIMARY KEY (ID) )",
     {}, nullptr, nullptr},
    {"update sysstat.tables set card=9E18 where tabname='REPLCHANGE' and card<>9E18", {}, nullptr, nullptr},
    {"update sysstat.columns set high2key='2147483646' where tabname='REPLCHANGE' and colname='ID' and "
     "high2key<>'2147483646'",
     {}, nullptr, nullptr},
    {"update sysstat.columns set colcard=9E18 where tabname='REPLCHANGE' and colname='ID' and colcard<>9E18", {},
     nullptr, nullptr},
    {"INSERT INTO LDAPDB.REPLCHANGE VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     {"i:1", "s:CN=BIG,O=ACME", "i:3", "i:1", "i:5", "s:hello", "n", "i:0", "n", "n", "i:0", "s:srv1", "i:1"}, nullptr,
     nullptr},
    {"INSERT INTO LDAPDB.REPLCHANGE VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
     {"i:2", "s:O=ACME", "i:3", "i:2", "i:20000", "n", "b:a long change", "i:3", "n", "b:ctl", "i:0", "s:srv1", "i:1"},
     nullptr, nullptr},
    {"SELECT MAX(ID) FROM LDAPDB.REPLCHANGE FOR FETCH ONLY", {}, nullptr, "2"},
    {"SELECT ID, DATA_SIZE, CONTROL_SIZE, FLAGS, DN, TYPE, SOURCE, SCHEMA_LEVEL FROM LDAPDB.REPLCHANGE WHERE ID > ? "
     "ORDER BY ID FOR FETCH ONLY",
     {"i:0"}, nullptr, "1|5|0|0|CN=BIG,O=ACME|1|srv1|1"},
    {"SELECT COUNT (ID) FROM LDAPDB.REPLCHANGE WHERE ID > ? FOR FETCH ONLY", {"i:0"}, nullptr, "2"},
    {"SELECT DATA_BLOB, CONTROL_BLOB FROM LDAPDB.REPLCHANGE WHERE ID = ? FOR FETCH ONLY", {"i:2"}, nullptr,
     "a long change|ctl"},
    {"SELECT DATA_LONG, CONTROL_LONG FROM LDAPDB.REPLCHANGE WHERE ID = ? FOR FETCH ONLY", {"i:1"}, nullptr,
     "hello|NULL"},
    {"SELECT MIN(ID) FROM LDAPDB.REPLCHANGE FOR FETCH ONLY", {}, nullptr, "1"},
    {"DELETE FROM LDAPDB.REPLCHANGE WHERE ID <= ?", {"i:1"}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.REPLSTATUS ( EID INTEGER NOT NULL, LASTCHANGEID INTEGER NOT NULL, PRIMARY KEY(EID) )", {},
     nullptr, nullptr},
    {"INSERT INTO LDAPDB.REPLSTATUS VALUES (?,?)", {"i:7", "i:1"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.REPLSTATUS VALUES (?,?)", {"i:7", "i:1"}, "23505", nullptr},
    {"UPDATE LDAPDB.REPLSTATUS SET LASTCHANGEID=? WHERE EID=?", {"i:2", "i:7"}, nullptr, nullptr},
    {"SELECT LASTCHANGEID FROM LDAPDB.REPLSTATUS WHERE EID = ? FOR FETCH ONLY", {"i:7"}, nullptr, "2"},
    {"SELECT EID FROM LDAPDB.REPLSTATUS", {}, nullptr, "7"},
    {"DELETE FROM LDAPDB.REPLSTATUS WHERE EID = ?", {"i:7"}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.REPLMIGRATE ( EID INTEGER NOT NULL, DN VARCHAR(1000), MIGRATE_TIMESTAMP TIMESTAMP, PRIMARY "
     "KEY(EID) )",
     {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.REPLMIGRATE VALUES (?,?, NULL)", {"i:3", "s:O=ACME"}, nullptr, nullptr},
    {"UPDATE LDAPDB.REPLMIGRATE SET MIGRATE_TIMESTAMP=? WHERE DN = ?", {kTs, "s:O=ACME"}, nullptr, nullptr},
    {"SELECT MIGRATE_TIMESTAMP FROM LDAPDB.REPLMIGRATE WHERE DN = ? FOR FETCH ONLY", {"s:O=ACME"}, nullptr,
     "2026-12-21-14.30.00.000000"},
    // The legacy tables the migrations read (their layout as the Parts give it).
    {"CREATE TABLE LDAPDB.CHANGE (ID INTEGER NOT NULL, LDIF BLOB(1G), DIN VARCHAR(1000), TYPE INTEGER, ENTRYSIZE "
     "INTEGER)",
     {}, nullptr, nullptr},
    {"CREATE TABLE LDAPDB.PROGRESS (prg VARCHAR(125), srv VARCHAR(125), id INTEGER)", {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.CHANGE VALUES (1, X'6c646966', 'CN=SCHEMA', 1, 4)", {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.PROGRESS VALUES ('consumer1', 'srv', 5)", {}, nullptr, nullptr},
    {"SELECT MAX(ENTRYSIZE) FROM LDAPDB.CHANGE FOR FETCH ONLY", {}, nullptr, "4"},
    {"SELECT ID, LDIF, DIN, TYPE, ENTRYSIZE  FROM LDAPDB.CHANGE FOR FETCH ONLY", {}, nullptr, "1|ldif|CN=SCHEMA|1|4"},
    {"SELECT ID FROM LDAPDB.PROGRESS WHERE ID = (SELECT MAX(ID) FROM LDAPDB.PROGRESS WHERE PRG = ?) FOR FETCH ONLY",
     {"s:consumer1"}, nullptr, "5"},
    {"CREATE TABLE LDAPDB.REPLPENDING (  ID INTEGER NOT NULL, RESULTCODE INTEGER NOT NULL, NUMATTEMPTS INTEGER NOT "
     "NULL, RESULT_TIMESTAMP TIMESTAMP, DN VARCHAR( 1000 ), RPLAGMTEID INTEGER NOT NULL, RPLCHNGID INTEGER NOT NULL, TYPE "
     "INTEGER NOT NULL, DATA_SIZE INTEGER NOT NULL, DATA_LONG VARCHAR( 12002 ),  DATA_BLOB BLOB( 1G ) LOGGED, "
     "CONTROL_SIZE INTEGER NOT NULL, CONTROL_LONG VARCHAR( 12002 ),  CONTROL_BLOB BLOB( 1G ) LOGGED, FLAGS INTEGER NOT "
     "NULL, SOURCE VARCHAR( 1000 ), PRIMARY KEY ( ID ) )",
     {}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.REPLPENDING VALUES (  ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?  )",
     {"i:1", "i:32", "i:3", kTs, "s:O=ACME", "i:7", "i:2", "i:2", "i:5", "s:hello", "n", "i:0", "n", "n", "i:0",
      "s:srv1"},
     nullptr, nullptr},
    {"SELECT COUNT ( ID ) FROM LDAPDB.REPLPENDING WHERE ( RPLAGMTEID = ? ) FOR FETCH ONLY", {"i:7"}, nullptr, "1"},
    {"SELECT ID FROM LDAPDB.REPLPENDING WHERE (RPLAGMTEID = ? ) ORDER BY ID FETCH FIRST 10 ROWS ONLY", {"i:7"}, nullptr,
     "1"},
    {"SELECT RESULTCODE, NUMATTEMPTS, RESULT_TIMESTAMP, DN, RPLAGMTEID, RPLCHNGID, TYPE, DATA_SIZE, CONTROL_SIZE, FLAGS, "
     "SOURCE FROM LDAPDB.REPLPENDING WHERE ID = ? FOR FETCH ONLY",
     {"i:1"}, nullptr, "32|3|2026-12-21-14.30.00.000000|O=ACME|7|2|2|5|0|0|srv1"},
    {"DELETE FROM LDAPDB.REPLPENDING WHERE ID = ?", {"i:1"}, nullptr, nullptr},
    {"DELETE FROM LDAPDB.REPLPENDING WHERE RPLAGMTEID = ?", {"i:7"}, "100", nullptr},
    {"DROP TABLE LDAPDB.REPLPENDING", {}, nullptr, nullptr},
    // Change-log trimming.
    {"INSERT INTO LDAPDB.CHANGENUMBER (EID, CHANGENUMBER) VALUES (?, ?)", {"i:4", "i:10"}, nullptr, nullptr},
    {"INSERT INTO LDAPDB.CHANGETIME (EID, CHANGETIME) VALUES (?, ?)", {"i:4", kTs}, nullptr, nullptr},
    {"SELECT COUNT(CHANGENUMBER) FROM LDAPDB.CHANGENUMBER", {}, nullptr, "1"},
    {"SELECT MIN(CHANGENUMBER),MAX(CHANGENUMBER) FROM LDAPDB.CHANGENUMBER", {}, nullptr, "10|10"},
    {"SELECT LDAPDB.LDAP_ENTRY.DN, LDAPDB.LDAP_ENTRY.EID FROM LDAPDB.CHANGETIME, LDAPDB.LDAP_ENTRY WHERE "
     "LDAPDB.CHANGETIME.CHANGETIME < ? AND LDAPDB.CHANGETIME.EID = LDAPDB.LDAP_ENTRY.EID ORDER BY "
     "LDAPDB.LDAP_ENTRY.EID",
     {"t:2027-01-01-00.00.00.000000"}, nullptr, "CN=BIG,O=ACME|4"},
    {"DELETE from LDAPDB.CHANGENUMBER WHERE LDAPDB.CHANGENUMBER.CHANGENUMBER=?", {"i:10"}, nullptr, nullptr},
    {"DELETE from LDAPDB.CHANGETIME WHERE LDAPDB.CHANGETIME.EID=?", {"i:4"}, nullptr, nullptr},

    // --- Bulk loader: indexes dropped and re-created (unqualified names) -----
    {"SELECT TBSPACEID FROM SYSCAT.TABLES WHERE TABNAME = 'LDAP_ENTRY'", {}, nullptr, "3"},
    {"CREATE TABLE INDEX_INFO  (INDNAME  VARCHAR(18),TABNAME  VARCHAR(128),COLNAMES VARCHAR(320))", {}, nullptr, nullptr},
    {"INSERT INTO INDEX_INFO SELECT INDNAME, TABNAME, COLNAMES FROM SYSCAT.INDEXES WHERE  INDSCHEMA= 'LDAPDB' AND "
     "(TABNAME='LDAP_ENTRY' OR TABNAME='LDAP_DESC' OR TABNAME='SRC')",
     {}, nullptr, nullptr},
    {"INSERT INTO INDEX_INFO SELECT INDNAME, TABNAME, COLNAMES FROM SYSCAT.INDEXES WHERE DEFINER = 'LDAPDB' AND "
     "TABNAME='CN'",
     {}, nullptr, nullptr},
    {"SELECT INDNAME,TABNAME,COLNAMES FROM INDEX_INFO WHERE INDNAME = 'LDAP_ENTRY_PEID'", {}, nullptr,
     "LDAP_ENTRY_PEID|LDAP_ENTRY|+EID+PEID"},
    {"SELECT COUNT(*) FROM INDEX_INFO WHERE TABNAME = 'CN'", {}, nullptr, "3"},
    {"ALTER TABLE LDAP_ENTRY DROP PRIMARY KEY", {}, nullptr, nullptr},
    {"ALTER TABLE LDAP_ENTRY DROP PRIMARY KEY", {}, "42888", nullptr},
    {"SELECT INDNAME,TABNAME FROM INDEX_INFO", {}, nullptr, nullptr},
    {"DROP INDEX LDAP_ENTRY_PEID", {}, nullptr, nullptr},
    {"DROP INDEX LDAP_ENTRY_PKEY", {}, "S0012", nullptr},
    {"ALTER TABLE LDAP_ENTRY ADD PRIMARY KEY(EID)", {}, nullptr, nullptr},
    {"ALTER TABLE LDAP_ENTRY ADD PRIMARY KEY(EID)", {}, "42889", nullptr},
    {"SELECT COUNT(*) FROM SYSCAT.TABLES WHERE TABNAME='INDEX_INFO'", {}, nullptr, "1"},
    {"SELECT INDNAME,TABNAME,COLNAMES FROM INDEX_INFO", {}, nullptr, nullptr},
    {"CREATE INDEX LDAP_ENTRY_PEID ON LDAP_ENTRY(EID,PEID)", {}, nullptr, nullptr},
    {"CREATE INDEX LDAP_ENTRY_TRUNC ON LDAP_ENTRY(DN_TRUNC)", {}, "S0011", nullptr},
    {"DROP TABLE INDEX_INFO", {}, nullptr, nullptr},
    {"SELECT ENTRYDATA FROM LDAPDB.LDAP_ENTRY FOR FETCH ONLY", {}, nullptr, nullptr},
};

// Binds the parameters of a row; the storage lives until the next call.
struct Bound {
  // Holds the characters of text, timestamp and binary parameters, one slot per parameter; slots
  // of integers and nulls stay empty. The statement keeps the address of the characters, not a
  // copy, until it executes. A short string usually keeps its characters inside the string object
  // itself, so even moving an element would invalidate a bound address.
  std::vector<std::string> text;
  // ints holds the integer values and inds the length indicators, both by parameter index. An
  // indicator is SQL_NULL_DATA for a null, SQL_NTS for zero-terminated text or a byte count for
  // binary data; integers are bound without one. As with text, the addresses of these elements are
  // handed to the library and must stay put until execution.
  std::vector<SQLINTEGER> ints, inds;
};

// Turns the prefixed strings of a row into bound parameters of h. SQLBindParameter only records
// addresses, and the values are read at execution, so b must outlive the SQLExecute or
// SQLExecDirect call and must not be refilled before it. The function returns void because the
// ASSERT_EQ inside it needs that; a failed assertion leaves this function only, not its caller.
void bindRow(SQLHSTMT h, const Row& r, Bound& b) {
  // The three vectors get their final size before the first address is taken. Growing them inside
  // the loop, with push_back for instance, could reallocate and leave the parameters bound so far
  // pointing at freed memory. assign also clears whatever an earlier row left in b. For a row
  // without parameters they become empty and the loop does nothing.
  b.text.assign(r.params.size(), std::string());
  // Zeroes matter little for the integer parameters, which are overwritten below, but a null
  // parameter passes the address of its slot as well, and so still points at an initialised value.
  b.ints.assign(r.params.size(), 0);
  // One indicator per parameter, since the library reads each through its own address at
  // execution. A single shared variable would give all parameters the indicator set last: one null
  // at the end of the list would turn the others into nulls.
  b.inds.assign(r.params.size(), 0);
  for (size_t i = 0; i < r.params.size(); ++i) {
    const std::string& p = r.params[i];
    // The CLI counts parameters from 1 while the vectors count from 0, so entry 0 goes to marker
    // 1. With {"i:4", "s:BIG"}, marker 1 gets the integer 4 and marker 2 the text BIG.
    SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    // The whole entry is compared, not just its first character, and this comes before the prefix
    // tests. "n" has no colon and only one character, so in the last branch substr(2) would throw
    // std::out_of_range for it.
    if (p == "n") {
      // The indicator alone makes the parameter null; the value behind the buffer address is not
      // looked at. It has to be a slot of b rather than a local variable, since it is read only
      // when the statement executes.
      b.inds[i] = SQL_NULL_DATA;
      // A null is bound as VARCHAR whatever the target column is. Rows use it for character
      // columns such as LANG_TAG and also for BLOB columns such as ENTRYBLOB and DATA_BLOB, so
      // these rows also check that an untyped-looking null is accepted there. The address of
      // ints[i] serves only as a valid buffer pointer.
      rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, &b.ints[i], 0, &b.inds[i]);
    } else if (p[0] == 'i') {
      // Skips the two characters of "i:" and converts the rest, so "i:1000" gives 1000. atoi
      // reports no errors: an entry with letters after the colon would silently bind 0, which is
      // worth remembering when a new row gives an odd count.
      b.ints[i] = atoi(p.c_str() + 2);
      // The indicator pointer is null because an integer here is never null and its length follows
      // from SQL_C_LONG. Column size, scale and buffer length are 0 for the same reason: the type
      // fixes them.
      rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &b.ints[i], 0, nullptr);
    } else {
      // The value without its prefix is kept in b, so the address bound below belongs to storage
      // that lasts through execution; a temporary from substr would be gone by then. "s:" becomes
      // an empty, non-null string. The ACLPERM query shows the difference: its expected row
      // 0|CN=ANYBODY|1|1|7|0| ends in an empty ATTRNAME, where a null would have printed NULL.
      b.text[i] = p.substr(2);
      // Binary data gets its byte count, because a zero byte is allowed in it and must not end it:
      // "b:ctl" gives 3. Text and timestamps use SQL_NTS, which relies on the terminating zero
      // that std::string keeps after its characters.
      b.inds[i] = p[0] == 'b' ? static_cast<SQLINTEGER>(b.text[i].size()) : SQL_NTS;
      // A timestamp is handed over as characters, not as a timestamp structure. The difference
      // between "s:" and "t:" therefore lies only in the SQL type chosen on the next line, and the
      // conversion is left to the library and the server.
      SQLSMALLINT ctype = p[0] == 'b' ? SQL_C_BINARY : SQL_C_CHAR;
      // Read from left to right: 'b' gives a BLOB, 't' a timestamp and anything else VARCHAR. A
      // mistyped prefix such as "x:" is thus not rejected but bound as plain text, and shows up,
      // if at all, as a wrong answer or a type error of the statement.
      SQLSMALLINT stype = p[0] == 'b' ? SQL_BLOB : p[0] == 't' ? SQL_TYPE_TIMESTAMP : SQL_VARCHAR;
      // The column size of 1000 is the same for the three types and is above the length of the
      // values in the table; a row with a longer value would need a larger one. The buffer length
      // of 0 does not limit the input, whose length comes from the indicator. data() is called on
      // a non-const string since the CLI takes a non-const pointer.
      rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, ctype, stype, 1000, 0, b.text[i].data(), 0, &b.inds[i]);
    }
    // Checked once per parameter, with the statement text as the message. Going on after a failed
    // binding would report a missing parameter at execution instead of the real cause, so the
    // remaining parameters of the row are not bound.
    ASSERT_EQ(rc, SQL_SUCCESS) << r.sql;
  }
}

// Formats the row on which the cursor of h stands, in the form used by Row::first; the caller must
// have fetched it successfully. Columns are read in ascending order, each once, as text: entry
// data, id and size come out as dn: o=acme|3|12. A failure is written into the result instead of
// being asserted, so the comparison in runAll prints it next to the expected row.
std::string firstRow(SQLHSTMT h) {
  // Starts at 0 so that a call which sets no count leads to an empty result. No row of the table
  // expects an empty string, so the comparison then fails instead of reading columns that may not
  // exist.
  SQLSMALLINT cols = 0;
  SQLNumResultCols(h, &cols);
  std::string out;
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    // The longest value that can be compared is 2047 characters plus the terminating zero. A
    // longer one makes SQLGetData return SQL_SUCCESS_WITH_INFO, and the row then reads <GetData 1>
    // instead of a shortened value that might pass by chance.
    char buf[2048];
    // Declared anew for each column, so a null in one column cannot be carried over to the next if
    // a call leaves the indicator alone.
    SQLINTEGER ind = 0;
    // Columns of whatever type are asked for as SQL_C_CHAR, which lets one comparison serve
    // integers, timestamps and binary data. For BLOB columns the table expects the stored
    // characters themselves, not hexadecimal digits: the value inserted as X'6c646966' must come
    // back as ldif.
    SQLRETURN rc = SQLGetData(h, c, SQL_C_CHAR, buf, sizeof buf, &ind);
    // The separator is added before the result code is looked at. An error text thus stands in the
    // place of the column that failed: O=ACME|<GetData -1> means that the first column was read
    // and the second was not.
    if (c > 1) out += "|";
    // Only plain success is accepted; see the size of buf for the truncated case. Returning here
    // keeps the columns read so far, which helps to find the failing one in the test output.
    if (rc != SQL_SUCCESS) return out + "<GetData " + std::to_string(rc) + ">";
    // The indicator decides before buf is used, because for a null buf is not certain to hold
    // text. A null and the four letters NULL look alike in the result, so a row that must tell
    // them apart needs a condition such as IS NULL in its SQL. An empty string adds nothing
    // between the separators.
    out += ind == SQL_NULL_DATA ? "NULL" : buf;
  }
  return out;
}

// A database of its own, and the store's user LDAPDB (a role of the
// cluster, shared by the test processes).
std::unique_ptr<TestDatabase> storeDatabase(const char* tag) {
  // The returned pointer owns the database and its instance directory, and the caller must hold it
  // for as long as it uses the aliases. The two tests pass different tags, so their databases have
  // different names even within one process.
  auto db = std::make_unique<TestDatabase>(tag);
  // Refers to facts stored inside the TestDatabase object, not to a copy, so it is valid only
  // while db is. Here that covers the password put into the CREATE ROLE statement, which runAll
  // later signs on with.
  const auto& f = db->cluster();
  // Test processes run at once: one makes the role, once (changing the
  // password later would fail another process's sign-on under way).
  EXPECT_TRUE(db->psql("DO $$BEGIN CREATE ROLE ldapdb LOGIN PASSWORD '" + f.password +
                       "'; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$"));
  // This must follow the creation of the role, which it names. In PostgreSQL the CREATE right on a
  // database is what lets a role make schemas in it, and the rows need the schema LDAPDB. Roles
  // belong to the whole cluster but this right belongs to one database, so it is granted again for
  // each new one. EXPECT is used rather than ASSERT because a function that returns a value cannot
  // hold a fatal assertion.
  EXPECT_TRUE(db->psql("GRANT CREATE ON DATABASE \"" + db->dbname() + "\" TO ldapdb"));
  return db;
}

// Runs every row, prepared (as the store does) or directly, in one
// transaction per row on a connection without autocommit.
void runAll(bool prepared) {
  // Supplies the password for the sign-on below. It must be the one storeDatabase gave the role;
  // both come from the facts of the shared cluster, so neither function has to hand it to the
  // other.
  const auto& f = wevtest::PgCluster::shared();
  // The handles depend on each other: the connection is made from the environment and the
  // statements from the connection. They are released in the opposite order at the end of the
  // function.
  SQLHENV env;
  SQLHDBC dbc;
  // Setting up uses ASSERT, unlike the checks inside the loop: without an environment, a
  // connection and a sign-on no row can run, and hundreds of follow-up failures would bury the
  // cause.
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  // The alias is found through the instance files that TestDatabase wrote, so one must be alive
  // when runAll is called. Signing on as LDAPDB is part of what is tested: rows such as CREATE
  // TABLE INDEX_INFO name no schema, and one of the queries on SYSCAT.INDEXES filters on DEFINER =
  // 'LDAPDB'. Under another user those rows would create or find something else.
  ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)kTcpAlias, SQL_NTS, (SQLCHAR*)"LDAPDB", SQL_NTS, (SQLCHAR*)f.password.c_str(),
                       SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_DBC, dbc);
  // Leaves the end of the transaction to the loop. A row is executed, fetched and compared inside
  // one transaction and then committed explicitly, so the check of its first row does not depend
  // on what an automatic commit does to an open cursor.
  ASSERT_EQ(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  // Set before the first statement, when no transaction is open. PostgreSQL accepts this level but
  // treats it as read committed, so the rows do not see uncommitted data of other sessions. Two of
  // the queries also carry a WITH CS clause of their own.
  ASSERT_EQ(SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED), SQL_SUCCESS);
  // The checks of results in the loop are EXPECTs, so a wrong answer does not stop the run and the
  // remaining texts are still tried. As later rows build on earlier ones, one failure can cause
  // many: a missing table fails every row that uses it. Start with the first failure in the
  // output.
  for (const Row& r : kRows) {
    SQLHSTMT h;
    // Each row gets a new statement handle, so parameters bound for one row, its open cursor and
    // its diagnostics cannot reach the next. Failing to get one is fatal, since the remaining rows
    // would fail in the same way.
    ASSERT_EQ(SQLAllocStmt(dbc, &h), SQL_SUCCESS);
    // Declared inside the loop but before execution, so it lives until the end of the iteration.
    // That covers both the execution, when the bound addresses are read, and the dropping of the
    // statement, after which nothing refers to them.
    Bound b;
    // Parameters are bound before the text is prepared or executed, which the CLI allows: bindings
    // belong to the handle, not to the text. It lets both modes share this one call, and
    // SQLExecDirect needs it in any case, as it leaves no later moment for binding.
    bindRow(h, r, b);
    SQLRETURN rc;
    // The two modes differ only in this step; the checks below treat their results alike. A syntax
    // or name error may therefore be reported by SQLPrepare or by SQLExecute, and the row passes
    // as long as the SQLSTATE is the expected one.
    if (prepared) {
      rc = SQLPrepare(h, (SQLCHAR*)r.sql, SQL_NTS);
      // Executes only after a successful prepare. Otherwise rc and the diagnostics on h would
      // describe the attempt to execute an unprepared statement, and a row that expects 42601
      // would see a different state from the one it caused.
      if (rc == SQL_SUCCESS) rc = SQLExecute(h);
    } else {
      // Prepares and executes in one call, with the same bound parameters. Some texts may be
      // handled differently on this path, which is why the whole script is run again instead of a
      // sample.
      rc = SQLExecDirect(h, (SQLCHAR*)r.sql, SQL_NTS);
    }
    // Taken at once, because a later call on the same handle, such as the SQLFetch below, replaces
    // its diagnostics. The copy belongs to the execution and is printed with the checks that
    // follow it.
    const std::string diag = diagnostics(SQL_HANDLE_STMT, h);
    // A null pointer has to be ruled out first, since the next test builds a std::string from
    // expect. That std::string is needed for comparing the characters; comparing the pointer with
    // a literal would compare addresses.
    if (!r.expect) {
      // Exact equality means that warnings count as failures, and so does SQL_NO_DATA. An UPDATE
      // or DELETE with a null expect must therefore touch at least one row, which ties such rows
      // to the data inserted earlier in the table.
      EXPECT_EQ(rc, SQL_SUCCESS) << r.sql << "\n" << diag;
    } else if (std::string(r.expect) == "100") {
      // A query with no rows, or a searched write that touched none.
      if (rc == SQL_SUCCESS) rc = SQLFetch(h);
      // rc comes from one of two places. UPDATE ... WHERE EID = 99 already returns SQL_NO_DATA
      // when it executes, so nothing is fetched; a SELECT that finds no column named NOSUCH
      // executes with success, and the fetch then gives SQL_NO_DATA. Storing the result of the
      // fetch in rc also keeps a row that passes here out of the first-row check below.
      EXPECT_EQ(rc, SQL_NO_DATA) << r.sql << "\n" << diag;
    } else {
      // Tested apart from the state, so that a statement which unexpectedly succeeds is reported
      // as such and not merely as an empty or different SQLSTATE.
      EXPECT_EQ(rc, SQL_ERROR) << r.sql;
      // Only the first diagnostic is compared, while the message prints them all. The handle has
      // not been used for another CLI function since the failure apart from reading its
      // diagnostics, so the state still belongs to the statement. Inserting EID 3 a second time,
      // for example, must give 23505 from the primary key.
      EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), r.expect) << r.sql << "\n" << diag;
    }
    // Reached with success only by rows that executed without error. rc is tested again because a
    // mismatch above does not leave the loop, and fetching from a failed statement would add a
    // second, misleading failure.
    if (rc == SQL_SUCCESS && r.first) {
      // The first fetch on this cursor for rows with a null expect, so it yields the first row of
      // the answer. A separate variable keeps the result of the execution apart from that of the
      // fetch.
      SQLRETURN frc = SQLFetch(h);
      // The diagnostics are read anew here: diag was taken after the execution and knows nothing
      // of the fetch. The message is built only when the check fails, so the extra call costs
      // nothing otherwise.
      EXPECT_EQ(frc, SQL_SUCCESS) << r.sql << "\n" << diagnostics(SQL_HANDLE_STMT, h);
      // firstRow needs a current row. Without this guard an empty answer would be reported twice,
      // once as a failed fetch and once as a text full of errors from SQLGetData.
      if (frc == SQL_SUCCESS) {
        // Both sides are compared as strings, character by character, so number and timestamp
        // formats count as well: a timestamp must have the form 2026-12-21-14.30.00.000000, with
        // six decimals.
        EXPECT_EQ(firstRow(h), r.first) << r.sql;
      }
    }
    // SQL_DROP closes the cursor and frees the handle along with its bindings, while b still
    // exists. It comes before the commit, so no cursor is open when the transaction ends.
    SQLFreeStmt(h, SQL_DROP);
    // Runs for failed rows too. In PostgreSQL an error blocks the rest of its transaction, so
    // ending it after each row lets the row after an expected failure start clean, and a failure
    // cannot undo the tables and data of earlier rows. The commit must report success even then;
    // without the check, a lost change would appear only in a later row.
    EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS) << r.sql << "\n" << diagnostics(SQL_HANDLE_DBC, dbc);
  }
  // The CLI refuses to disconnect while a transaction is open, so this relies on the commit at the
  // end of the last iteration. It also ends the server session before the caller's TestDatabase is
  // destroyed.
  SQLDisconnect(dbc);
  // A connection handle can be freed only once it is disconnected, and the environment only once
  // it has no connections left, hence this order of the last three calls.
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

// Runs the script through SQLPrepare and SQLExecute. It needs nothing from the other test: each
// creates its own database and starts the table from the first row, so they can run alone, in
// either order or in separate processes.
TEST(SqlTexts, EveryTextRunsPrepared) {
  // db is not used again but has to be a named variable. If the returned pointer were discarded,
  // the TestDatabase would be destroyed at the end of this line, before runAll looks up the alias.
  auto db = storeDatabase("textsp");
  // The database is not passed on: runAll finds it through kTcpAlias in the instance files written
  // by the line above.
  runAll(true);
}

// The same script through SQLExecDirect. A row that fails in only one of the two tests points at
// the difference between the paths, such as parameter handling or the moment an error is reported;
// one that fails in both points at the translation of the text itself or at its expected answer.
TEST(SqlTexts, EveryTextRunsDirectly) {
  // A new database is required, not just a new tag: the rows create tables and leave many behind,
  // so in the database of the other test the first CREATE statements would fail as duplicates.
  auto db = storeDatabase("textsd");
  // false selects SQLExecDirect in runAll; binding, checks and commits stay the same, which keeps
  // the results of the two tests comparable row by row.
  runAll(false);
}

}  // namespace
