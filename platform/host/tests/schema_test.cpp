// The schema facility over schema files written from standard definitions
// (RFC 4519, 4524, 2798) and the store's records of them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <list>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/attrinfo.h"

namespace {

const char kSystemAt[] =
    "attributetypes=( 2.5.4.0 NAME 'objectClass' EQUALITY objectIdentifierMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.38 )\n"
    "attributetypes=( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch SUBSTR "
    "caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )\n"
    "attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )\n"
    "attributetypes=( 2.5.4.4 NAME ( 'sn' 'surname' ) SUP name )\n"
    "attributetypes=( 2.5.4.35 NAME 'userPassword' EQUALITY octetStringMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )\n"
    "attributetypes=( 2.5.4.31 NAME 'member' SUP distinguishedName )\n"
    "attributetypes=( 2.5.4.49 NAME 'distinguishedName' EQUALITY distinguishedNameMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )\n"
    "attributetypes=( 2.5.4.20 NAME 'telephoneNumber' EQUALITY telephoneNumberMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.50 )\n"
    "attributetypes=( 2.5.18.1 NAME 'createTimestamp' EQUALITY generalizedTimeMatch "
    "ORDERING generalizedTimeOrderingMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.24 "
    "SINGLE-VALUE NO-USER-MODIFICATION USAGE directoryOperation )\n"
    "ORVAttributetypes=( 2.5.4.0 DBNAME ( 'OBJECTCLASS' 'OBJECTCLASS' ) ACCESS-CLASS normal "
    "LENGTH 128 EQUALITY )\n"
    "ORVAttributetypes=( 2.5.4.3 DBNAME( 'CN' 'CN' ) ACCESS-CLASS normal LENGTH 256 "
    "EQUALITY ORDERING SUBSTR APPROX )\n"
    "ORVAttributetypes=( 2.5.4.35 DBNAME ( 'USERPASSWORD' 'USERPASSWORD' ) "
    "ACCESS-CLASS critical LENGTH 128 )\n";
// The proposal fixture edits this text by searching for exact phrases such as
// "'organizationalPerson' SUP person", so a change of wording or spacing here must be made there
// too. person requires sn and cn, and organizationalPerson inherits that without listing
// attributes itself.
const char kSystemOc[] =
    "objectclasses=( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )\n"
    "objectclasses=( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) "
    "MAY ( userPassword $ telephoneNumber ) )\n"
    "objectclasses=( 2.5.6.7 NAME 'organizationalPerson' SUP person STRUCTURAL )\n"
    "objectclasses=( 1.3.6.1.4.1.1466.101.120.111 NAME 'extensibleObject' SUP top AUXILIARY )\n";
// RFC 4524 and RFC 2798.
const char kUserAt[] =
    "attributetypes=( 0.9.2342.19200300.100.1.1 NAME ( 'uid' 'userid' ) EQUALITY "
    "caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{256} )\n"
    "attributetypes=( 0.9.2342.19200300.100.1.3 NAME ( 'mail' 'rfc822Mailbox' ) EQUALITY "
    "caseIgnoreIA5Match SUBSTR caseIgnoreIA5SubstringsMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.26{256} )\n"
    "attributetypes=( 2.16.840.1.113730.3.1.3 NAME 'employeeNumber' EQUALITY caseIgnoreMatch "
    "SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
    "attributetypes=( 0.9.2342.19200300.100.1.60 NAME 'jpegPhoto' "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.28 )\n"
    "attributetypes=( 1.3.6.1.4.1.99.1 NAME 'exactCode' EQUALITY caseExactMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{64} )\n"
    "attributetypes=( 1.3.6.1.4.1.99.2 NAME 'loginCount' EQUALITY integerMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 )\n";
// The superior of this class is in the system file, so the reference crosses files. Its MAY list
// names attributes by their first names, and loginCount and exactCode are there so that integer
// and case-exact values can be put to use.
const char kUserOc[] =
    "objectclasses=( 2.16.840.1.113730.3.2.2 NAME 'inetOrgPerson' SUP organizationalPerson "
    "STRUCTURAL MAY ( uid $ mail $ employeeNumber $ jpegPhoto $ loginCount $ exactCode ) )\n";
// Storage for mail, kept apart from the file that defines the type; the OID alone joins the two.
// REVERSE is why the test of records expects SYNTAX_REV beside SYNTAX_CIS for mail.
const char kOrvAt[] =
    "ORVAttributetypes=( 0.9.2342.19200300.100.1.3 DBNAME ( 'MAIL' 'MAIL' ) ACCESS-CLASS normal "
    "LENGTH 256 EQUALITY REVERSE )\n";

// The loaded schema is global to the process, so this fixture builds it anew from files in a fresh
// directory before a test and empties it afterwards. Tests may therefore add files, commit changes
// or drop the schema without disturbing the next one.
class Schema : public ::testing::Test {
 protected:
  // The order matters: the schema is emptied, the files are parsed, and completion comes last,
  // because definitions refer to others that may come later or in another file. A fatal failure
  // here keeps the test body from running, while TearDown still runs.
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/srvutil-schema-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write("V3.system.at", kSystemAt);
    write("V3.system.oc", kSystemOc);
    write("V3.user.at", kUserAt);
    write("V3.user.oc", kUserOc);
    write("V3.orv.at", kOrvAt);
    ASSERT_EQ(ldcf_api_schema_init(), 0);
    // The file names as the configuration names them.
    for (const char* f : {"V3.system.at", "V3.system.oc", "V3.user.at", "V3.user.oc", "V3.orv.at"})
      ASSERT_EQ(ldcf_api_schema_parse((dir_ + "/" + f).c_str()), 0) << f;
    ASSERT_EQ(ldcf_api_schema_complete(), 0);
  }
  // Emptying the schema and clearing the table schema undo global state that a test may have set,
  // as the test of qualified names does. The directory goes with whatever files the test added to
  // it.
  void TearDown() override {
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // parser can read the file at once. Writing a name again replaces the earlier contents.
  void write(const char* name, const char* text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // Kept without a trailing slash; users add the separator themselves.
  std::string dir_;
};

// The rows follow a value through its sources. The column length is the LENGTH of the storage
// record if there is one, else the bound in braces, else 1000: cn has 256 from its record, sn
// 32768 inherited from name, exactCode 64 from its own bound, jpegPhoto 1000. Without a DBNAME the
// table and column take the type's first name in upper case.
TEST_F(Schema, RecordsFromDefinitionsAndStoreRecords) {
  struct Case {
    // The spelling looked up: a first name, an alias, another case or an OID. The first four rows
    // reach two records this way.
    const char* name;
    // The first name in the definition, as written there, whichever spelling was looked up.
    const char* first;
    unsigned syntax;
    const char* table;
    const char* column;
    int length;
    int access;
    // userPassword has a storage record without index keywords and expects 0, while cn and mail
    // list EQUALITY and expect 1. member expects 1 although no storage record is written for it.
    int indexed;
    // Whether a column for truncated values is expected. In this table that holds for the rows
    // whose syntax includes SYNTAX_CIS, and not for the binary, case-exact, integer and time ones.
    bool trunc;
  } cases[] = {
      {"cn", "cn", SYNTAX_CIS, "CN", "CN", 256, ACCESS_NORMAL, 1, true},
      {"commonName", "cn", SYNTAX_CIS, "CN", "CN", 256, ACCESS_NORMAL, 1, true},
      {"SN", "sn", SYNTAX_CIS, "SN", "SN", 32768, ACCESS_NORMAL, 0, true},
      {"2.5.4.4", "sn", SYNTAX_CIS, "SN", "SN", 32768, ACCESS_NORMAL, 0, true},
      {"userPassword", "userPassword", SYNTAX_BIN, "USERPASSWORD", "USERPASSWORD", 128,
       ACCESS_CRITICAL, 0, false},
      {"mail", "mail", SYNTAX_CIS | SYNTAX_REV, "MAIL", "MAIL", 256, ACCESS_NORMAL, 1, true},
      {"uid", "uid", SYNTAX_CIS, "UID", "UID", 256, ACCESS_NORMAL, 0, true},
      {"jpegPhoto", "jpegPhoto", SYNTAX_BIN, "JPEGPHOTO", "JPEGPHOTO", 1000, ACCESS_NORMAL, 0,
       false},
      {"exactCode", "exactCode", SYNTAX_CES, "EXACTCODE", "EXACTCODE", 64, ACCESS_NORMAL, 0, false},
      {"loginCount", "loginCount", SYNTAX_INT, "LOGINCOUNT", "LOGINCOUNT", 1000, ACCESS_NORMAL, 0,
       false},
      {"createTimestamp", "createTimestamp", SYNTAX_TIME, "CREATETIMESTAMP", "CREATETIMESTAMP",
       1000, ACCESS_NORMAL, 0, false},
      {"member", "member", SYNTAX_CIS, "MEMBER", "MEMBER", 1000, ACCESS_NORMAL, 1, true},
  };
  for (const Case& c : cases) {
    asyntaxinfo* i = ldcf_api_attr_get_info(c.name, 0);
    ASSERT_NE(i, nullptr) << c.name;
    EXPECT_STREQ(i->asi_names[0], c.first) << c.name;
    EXPECT_EQ(i->asi_syntax, c.syntax) << c.name;
    EXPECT_STREQ(i->asi_table_name, c.table) << c.name;
    // A null column would crash the comparisons below, so this one ends the test instead of
    // letting it go on.
    ASSERT_NE(i->asi_value_column, nullptr);
    EXPECT_STREQ(i->asi_value_column->col_name, c.column) << c.name;
    EXPECT_EQ(i->asi_value_column->col_length, c.length) << c.name;
    EXPECT_EQ(i->asi_access_class, c.access) << c.name;
    EXPECT_EQ(i->asi_index_flag, c.indexed) << c.name;
    EXPECT_EQ(i->asi_trunc_column != nullptr, c.trunc) << c.name;
  }
  EXPECT_EQ(ldcf_api_attr_get_info("nosuchattr", 0), nullptr);
  // The definition of createTimestamp says USAGE directoryOperation, which the record shows as 1.
  EXPECT_EQ(ldcf_api_attr_get_info("createTimestamp", 0)->asi_usage, 1);
  EXPECT_EQ(ldcf_api_attr_get_info("objectclass", 0)->asi_wellknown, ATTR_WK_OBJECTCLASS);
  // The OID comes back as a heap string that the caller has to free, unlike the records, which
  // stay with the schema.
  char* oid = ldcf_api_attr_get_oid("surname");
  EXPECT_STREQ(oid, "2.5.4.4");
  free(oid);
}

// A type may be made unique when its values are characters kept in a
// table of its own.
TEST_F(Schema, WhichTypesMayBeUnique) {
  // objectclass is refused even though it has a storage record, and userPassword because its
  // values are binary. An unknown name and a null pointer must both answer 0 rather than fail.
  const struct {
    const char* name;
    int may;
  } cases[] = {{"cn", 1}, {"CommonName", 1}, {"mail", 1}, {"objectclass", 0}, {"userPassword", 0},
               {"nosuchattr", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(ldcf_api_is_unique_attr(c.name), c.may) << (c.name ? c.name : "null");
}

TEST_F(Schema, QualifiedNamesAfterCompletion) {
  ldcf_api_set_table_schema("ldapdb");
  ASSERT_EQ(ldcf_api_schema_complete_db_names(), 0);
  asyntaxinfo* i = ldcf_api_attr_get_info("cn", 0);
  char* q = get_qualified_table_name(i);
  EXPECT_STREQ(q, "LDAPDB.CN");
  // The qualified name is a separate string with a release function of its own.
  free_qualified_table_name(q);
  EXPECT_STREQ(i->asi_index_name, "LDAPDB.CNI");
}

// While language tags are on, a description whose options are all tags
// names its base type; any other option, or tags switched off, names none.
TEST_F(Schema, TaggedDescriptionsNameTheirType) {
  // The rows compare pointers with this record, so a tagged description must yield the very record
  // of the base type and not a copy of it.
  asyntaxinfo* cn = ldcf_api_attr_get_info("cn", 0);
  ASSERT_NE(cn, nullptr);
  const struct {
    const char* name;
    // Whether language tags are switched on for the row, and whether the look-up should then find
    // cn. "cn;lang-en-" still counts as a tag, but "cn;lang-" has nothing after the prefix and
    // "cn;" has an empty option, so both find nothing.
    bool on, found;
  } cases[] = {
      {"cn;lang-en", true, true},        {"CommonName;LANG-EN-us", true, true}, {"cn;lang-en;lang-fr", true, true},
      {"cn;lang-en-", true, true},       {"cn;binary", true, false},            {"cn;lang-en;binary", true, false},
      {"cn;lang-", true, false},         {"cn;", true, false},                  {"nosuchattr;lang-en", true, false},
      {"cn;lang-en", false, false},
  };
  for (const auto& c : cases) {
    // Set again for each row, because the last one needs the switch off for a name that the first
    // row finds with it on.
    set_g_language_tags_enabled(c.on ? 1 : 0);
    EXPECT_EQ(ldcf_api_attr_get_info(c.name, 0), c.found ? cn : nullptr) << c.name << (c.on ? "" : " (tags off)");
  }
  // The switch is global and the fixture does not reset it, so it must be off again before other
  // tests run.
  set_g_language_tags_enabled(0);
}

TEST_F(Schema, SyntaxDrivesNormalisationAndFilters) {
  // The syntax for a filter comes from the equality rule: exactCode has the same syntax OID as
  // name but uses caseExactMatch, so it is case-exact. An unknown type gives 0 rather than an
  // error.
  EXPECT_EQ(attr_syntax_for_filter("exactCode"), SYNTAX_CES);
  EXPECT_EQ(attr_syntax_for_filter("unknownType"), 0);
  // Case-exact values keep their case in DNs; case-ignore ones are upper.
  // The AVAs of a multi-valued RDN come sorted, in either order given.
  char* n = slapi_dn_normalize_v3("exactCode=AbC+cn=AbC,o=x");
  // CN sorts before EXACTCODE whatever the input order. The cn value is folded to ABC and the
  // exactCode value stays AbC. The type o is not in this schema, yet its name and value come out
  // in upper case.
  EXPECT_STREQ(n, "CN=ABC+EXACTCODE=AbC,O=X");
  free(n);
  n = slapi_dn_normalize_v3("cn=AbC+exactCode=AbC,o=x");
  EXPECT_STREQ(n, "CN=ABC+EXACTCODE=AbC,O=X");
  free(n);
  // An equality filter on a type the schema does not know is refused.
  EXPECT_EQ(slapi_str2filter("(unknownType=x)"), nullptr);
  // The entry carries one value for each kind of comparison: case-exact, integer and
  // case-ignoring.
  entry* e = str2entry("dn: uid=a,o=x\nexactCode: AbC\nloginCount: 10\ncn: x\n", 1, 0);
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* f;
    // 0 means that the entry matches and -1 that it does not. The value 10 against 9 tells
    // integers from strings: as a number 10 is greater, so ">=9" matches, whereas by characters
    // "10" would sort before "9".
    int rc;
  } cases[] = {{"(exactCode=AbC)", 0}, {"(exactCode=abc)", -1}, {"(loginCount>=9)", 0},
               {"(loginCount<=9)", -1}, {"(cn=X)", 0}};
  for (const Case& c : cases) {
    filter* f = slapi_str2filter(c.f);
    ASSERT_NE(f, nullptr) << c.f;
    EXPECT_EQ(test_filter(e, f), c.rc) << c.f;
    filter_free(f);
  }
  entry_free(e);
}

// Every name and the OID of a type name it alike in a DN: the normal form
// has the type's first name (RFC 4512 names, RFC 4514 OIDs).
TEST_F(Schema, DnTypesTakeTheFirstNameOfTheirType) {
  // One input and its two normal forms. The full form resolves type names through the schema and
  // folds values by their syntax. The light form writes the type as given, in upper case, and
  // leaves the value alone: "userid=user0001" becomes "UID=USER0001" in the one and
  // "USERID=user0001" in the other. The prefix "OID." is dropped in both.
  struct Case {
    const char* in;
    const char* full;
    const char* light;  // without the schema the type stays as written
  } cases[] = {
      {"0.9.2342.19200300.100.1.1=user0001,2.5.4.3=People", "UID=USER0001,CN=PEOPLE",
       "0.9.2342.19200300.100.1.1=user0001,2.5.4.3=People"},
      {"userid=user0001,commonName=People", "UID=USER0001,CN=PEOPLE", "USERID=user0001,COMMONNAME=People"},
      {"OID.2.5.4.4=Doe", "SN=DOE", "2.5.4.4=Doe"},
      {"surname=Doe+userid=A,cn=x", "SN=DOE+UID=A,CN=X", "SURNAME=Doe+USERID=A,CN=x"},
      // The case-exact type keeps its value's case under its OID too.
      {"1.3.6.1.4.1.99.1=AbC", "EXACTCODE=AbC", "1.3.6.1.4.1.99.1=AbC"},
      // Types the schema does not know stay as written, upper case.
      {"1.2.3.4=x,unknownType=y", "1.2.3.4=X,UNKNOWNTYPE=Y", "1.2.3.4=x,UNKNOWNTYPE=y"},
  };
  for (const Case& c : cases) {
    // Adds the input to the failure messages of the checks below, which do not name the row
    // themselves.
    SCOPED_TRACE(c.in);
    ldap_escDN* full = dn_normalize_esc(c.in);
    ldap_escDN* light = dn_normalize_light_esc(c.in);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(full->errcode, 0);
    EXPECT_STREQ(full->ndn, c.full);
    EXPECT_STREQ(light->ndn, c.light);
    // The release function takes the address of the pointer, not the pointer itself.
    free_ldap_escDN(&full);
    free_ldap_escDN(&light);
  }
  // The RDNs name the type as the normal form does: a rename taking its
  // new values from them puts them into the type the entry holds.
  ldap_escDN* d = dn_normalize_esc("userid=a+commonName=b,2.5.4.4=c");
  ASSERT_NE(d, nullptr);
  // Two RDNs, the first with two AVAs. The type of a multi-valued RDN is that of its first AVA
  // after sorting, here UID, which was also written first.
  ASSERT_EQ(d->rdn_count, 2);
  EXPECT_STREQ(d->rdns[0].type, "UID");
  EXPECT_STREQ(d->rdns[1].type, "SN");
  ASSERT_NE(d->elems, nullptr);
  ASSERT_EQ(d->elems->ava_count, 2);
  EXPECT_STREQ(d->elems->avas[0].type, "UID");
  EXPECT_STREQ(d->elems->avas[1].type, "CN");
  // The parsed AVA has the resolved type but the value as it was written: "b", where the normal
  // form of the DN would show "B".
  EXPECT_STREQ(d->elems->avas[1].value, "b");
  free_ldap_escDN(&d);
  // Two spellings of one multi-valued RDN are one RDN.
  ldapDN_elem33* a = parse_escRDN("userid=a+2.5.4.3=b");
  // The two differ in the order of the AVAs, in the case of the values and in how the types are
  // named, by alias and OID or by first name.
  ldapDN_elem33* b = parse_escRDN("cn=B+uid=A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A nonzero result means equal here, the reverse of strcmp.
  EXPECT_NE(compare_ldapDN_elem33(a, b), 0);
  free_ldapDN_elem33(a);
  free_ldapDN_elem33(b);
}

// A search request's filter keeps what the schema does not know for the
// store to treat as undefined, and reads "type:=value" as the type's
// equality match, its value normalised and a '*' in it literal.
// Routing keeps the normal form of a configured suffix; it follows the
// schema as a fresh normalisation does: "userid" names uid only while a
// schema says so.
TEST_F(Schema, ConfiguredSuffixesFollowTheSchema) {
  // Written with aliases, so it matches the normal form below only while the schema can turn
  // userid into UID and commonName into CN.
  const char* suffix = "userid=user0001,commonName=People";
  const char* below = "CN=A,UID=USER0001,CN=PEOPLE";
  // The reference answer: it normalises the suffix on every call and keeps nothing, so it follows
  // whatever schema is loaded at that moment. A failed normalisation counts as no match, and
  // freeing the null result is harmless.
  auto fresh = [&] {
    char* ns = slapi_dn_normalize_v3(suffix);
    int r = ns && dn_issuffix_norm(below, ns);
    free(ns);
    return r != 0;
  };
  size_t depth = 0;
  EXPECT_TRUE(fresh());
  EXPECT_NE(dn_issuffix_configured(below, suffix, &depth), 0);
  // The length reported is that of the normalised suffix, 22 characters, and not of the configured
  // text, which has 33.
  EXPECT_EQ(depth, strlen("UID=USER0001,CN=PEOPLE"));
  EXPECT_NE(dn_issuffix_configured(below, suffix, nullptr), 0);  // kept
  ASSERT_EQ(ldcf_api_schema_init(), 0);                            // no schema now
  EXPECT_FALSE(fresh());
  // The normal form kept by the calls above was made under the old schema. Emptying the schema has
  // to invalidate it, or this would still say that the DN lies below the suffix.
  EXPECT_EQ(dn_issuffix_configured(below, suffix, nullptr), 0);
}

TEST_F(Schema, SearchFiltersKeepUnknownTypesAndReadTypeOnlyExtensibleMatches) {
  // The exactCode value contains a real asterisk, which lets the rows tell an equality match on
  // "A*C" from a substring match.
  entry* e = str2entry("dn: uid=a,o=x\nexactCode: A*C\ncn: Babs\n", 1, 0);
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* f;
    int choice;
    const char* type;
    // The value after normalisation by the type's syntax: "babs" becomes "BABS" for cn, while
    // exactCode keeps its case. For an unknown type it stays as given.
    const char* value;
    int rc;  // test_filter on the entry
  } cases[] = {
      {"(unknownType=x)", LDAP_FILTER_EQUALITY, "unknownType", "x", -1},
      {"(unknownType>=x)", LDAP_FILTER_GE, "unknownType", "x", -1},
      {"(cn:=babs)", LDAP_FILTER_EQUALITY, "cn", "BABS", 0},
      {"(exactCode:=A*C)", LDAP_FILTER_EQUALITY, "exactCode", "A*C", 0},
      {"(exactCode:=a*c)", LDAP_FILTER_EQUALITY, "exactCode", "a*c", -1},
      {"(cn:dn:=babs)", LDAP_FILTER_EQUALITY, "cn:dn:", "babs", 0},  // kept as given: undefined
  };
  for (const Case& c : cases) {
    filter* f = slapi_str2filter_search(c.f);
    ASSERT_NE(f, nullptr) << c.f;
    EXPECT_EQ(f->f_choice, c.choice) << c.f;
    // The case of the type name is not part of what is checked, unlike the value below.
    EXPECT_STRCASEEQ(f->f_type, c.type) << c.f;
    // Built from the pointer and the length, so a wrong length fails as well as wrong text.
    EXPECT_EQ(std::string(f->f_avvalue.bv_val, f->f_avvalue.bv_len), c.value) << c.f;
    // A type that still holds a colon, such as "cn:dn:", is not evaluated here, so the last row's
    // expected result is not used.
    if (strchr(f->f_type, ':') == nullptr) {
      EXPECT_EQ(test_filter(e, f), c.rc) << c.f;
    }
    filter_free(f);
  }
  // The host's own parser still refuses them.
  EXPECT_EQ(slapi_str2filter("(unknownType=x)"), nullptr);
  // The same text is accepted by the search parser above, so callers have to choose the parser
  // that fits the source of the filter.
  EXPECT_EQ(slapi_str2filter("(cn:=babs)"), nullptr);
  entry_free(e);
}

TEST_F(Schema, ObjectClassCheck) {
  // The checking level is global and not set by the fixture, so the end of this test sets it to 1.
  // A test that relies on another level must set it itself.
  ldcf_api_set_schema_check(2);
  // A refusal also says why, from the schema catalog.
  struct Case {
    const char* text;
    int rc;
    // The full message expected, or null when the entry is accepted and no reason may be given.
    const char* why;
  } cases[] = {
      {"dn: cn=a\nobjectclass: inetOrgPerson\nobjectclass: organizationalPerson\n"
       "objectclass: person\nobjectclass: top\ncn: a\nsn: b\nmail: a@x\n",
       0, nullptr},
      {"dn: cn=a\nobjectclass: top\nobjectclass: person\ncn: a\n", 65,
       "QMZSCH003E Object class 'person' requires attribute 'sn'."},
      {"dn: cn=a\nobjectclass: person\ncn: a\nsn: b\nmail: m\n", 65,
       "QMZSCH005E Attribute 'mail' is not allowed by the object classes of the entry."},
      {"dn: cn=a\nobjectclass: person\ncn: a\nsn: b\nfooBar: m\n", 65,
       "QMZSCH004E Attribute 'fooBar' is not defined in the schema."},
      {"dn: cn=a\nobjectclass: person\nobjectclass: extensibleObject\ncn: a\nsn: b\nmail: m\n", 0, nullptr},
      {"dn: cn=a\nobjectclass: nosuchclass\ncn: a\n", 65,
       "QMZSCH002E Object class 'nosuchclass' is not defined in the schema."},
      {"dn: cn=a\ncn: a\n", 65, "QMZSCH001E The entry has no object class."},
      {"dn: cn=a\nobjectclass: person\ncommonName: a\nsurname: b\ncreateTimestamp: "
       "20240101000000Z\n",
       0, nullptr},
  };
  for (const Case& c : cases) {
    // The rows cover a missing required attribute, one that is known but not allowed, and one that
    // is unknown, each with its own message. Aliases count: commonName and surname satisfy the
    // need for cn and sn. createTimestamp passes although no class lists it, and extensibleObject
    // lets mail through.
    entry* e = str2entry(c.text, 0, 0);
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(ldcf_api_schema_check(e, nullptr, 0), c.rc) << c.text;
    // Starts as a pointer that is neither null nor valid, so the call must set it even when it
    // accepts the entry. If it left the value alone, building the string or freeing it below would
    // go wrong.
    char* why = reinterpret_cast<char*>(1);
    EXPECT_EQ(ldcf_api_schema_check_why(e, nullptr, 0, &why), c.rc) << c.text;
    EXPECT_EQ(why ? std::string(why) : "(none)", c.why ? c.why : "(none)") << c.text;
    free(why);
    entry_free(e);
  }
  ldcf_objclass* oc = ldcf_api_objectclass_get_info("inetorgperson");
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->oc_kind, LDCF_OC_STRUCTURAL);
  // The superior is kept by the name written in the definition.
  EXPECT_STREQ(oc->oc_sup[0], "organizationalPerson");
  // One back end's close leaves the classes to the others.
  free_objclass_list();
  // Two calls, as from two back ends closing. The same record must still be found afterwards, with
  // its superior readable, and an entry must still pass the check.
  free_objclass_list();
  EXPECT_EQ(ldcf_api_objectclass_get_info("inetorgperson"), oc);
  EXPECT_STREQ(oc->oc_sup[0], "organizationalPerson");
  entry* e = str2entry("dn: cn=a\nobjectclass: person\ncn: a\nsn: b\n", 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ldcf_api_schema_check(e, nullptr, 0), 0);
  entry_free(e);
  ldcf_api_set_schema_check(1);
}

// The codes separate two causes: 89 for a file name the reader does not take, and 80 for a file
// that is missing or does not parse, or a null path.
TEST_F(Schema, BadFiles) {
  // The reader leaves a diagnostics folder for a file that does not parse:
  // under the test's own folder it goes with it.
  setenv("TMPDIR", dir_.c_str(), 1);
  // This definition is well formed, so the refusal that follows comes from the file name and not
  // from the contents.
  write("other.at", "attributetypes=( 1.2.4 NAME 'other' )\n");
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/other.at").c_str()), 89);
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/V3.config.oc").c_str()), 80);  // missing
  // The closing parenthesis is missing, so the parser reaches the end of the file inside the
  // definition.
  write("V3.config.at", "attributetypes=( 1.2.3 NAME 'broken' \n");
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/V3.config.at").c_str()), 80);
  EXPECT_EQ(ldcf_api_schema_parse(nullptr), 80);
  int count = 0;
  // The callback raises the counter through its argument and, by the comma operator, returns 0. It
  // captures nothing, which lets it convert to the plain function pointer that a C interface
  // takes.
  ldcf_api_attrtype_apply([](asyntaxinfo*, void* arg) { return ++*static_cast<int*>(arg), 0; },
                          &count);
  // Nine types from the system file and six from the user file. Neither 'other' nor 'broken' may
  // have been added by the refused files, so a new type in the texts above changes this number.
  EXPECT_EQ(count, 15);
  unsetenv("TMPDIR");
}

// A new instance names the syntax and matching-rule files among its schema
// files: they are accepted and change nothing; missing, they are refused
// like any other schema file.
TEST_F(Schema, SyntaxAndMatchingRuleFilesAreAcceptedAndAddNothing) {
  int before = 0;
  ldcf_api_attrtype_apply([](asyntaxinfo*, void* arg) { return ++*static_cast<int*>(arg), 0; },
                          &before);
  // The file is not written yet, so this shows that the name alone is not enough to be accepted.
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/V3.ldapsyntaxes").c_str()), 80);
  write("V3.ldapsyntaxes", "ldapsyntaxes=( 1.3.6.1.4.1.1466.115.121.1.15 DESC 'Directory String' )\n");
  write("V3.matchingrules",
        "matchingrules=( 2.5.13.2 NAME 'caseIgnoreMatch' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n");
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/V3.ldapsyntaxes").c_str()), 0);
  EXPECT_EQ(ldcf_api_schema_parse((dir_ + "/V3.matchingrules").c_str()), 0);
  // Completing a schema that was completed before must succeed and leave its types usable.
  EXPECT_EQ(ldcf_api_schema_complete(), 0);
  int after = 0;
  ldcf_api_attrtype_apply([](asyntaxinfo*, void* arg) { return ++*static_cast<int*>(arg), 0; },
                          &after);
  EXPECT_EQ(after, before);
  EXPECT_NE(ldcf_api_attr_get_info("cn", 0), nullptr);
  // Every class once, each found again by its OID.
  std::vector<std::string> oids;
  // The callback appends each class's OID to the vector passed as its argument. Copying them into
  // a set then exposes repeats: if a class were listed twice, the set would be smaller than the
  // vector.
  ldcf_api_objclass_apply(
      [](ldcf_objclass* c, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->push_back(c->oc_oid);
        return 0;
      },
      &oids);
  ASSERT_FALSE(oids.empty());
  std::set<std::string> unique(oids.begin(), oids.end());
  EXPECT_EQ(unique.size(), oids.size());
  for (const std::string& o : oids) EXPECT_NE(ldcf_api_objectclass_get_info(o.c_str()), nullptr) << o;
  EXPECT_NE(unique.count("2.5.6.6"), 0u);  // person
}

TEST_F(Schema, AttributeTypeRecords) {
  // An alias and the OID must lead to one and the same record, which the next comparison checks by
  // pointer.
  ldcf_attrtype* cn = ldcf_api_get_attrtype_from_schema_g("commonName");
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(cn, ldcf_api_get_attrtype_from_schema_g("2.5.4.3"));
  EXPECT_STREQ(cn->at_name, "cn");
  EXPECT_STREQ(cn->at_sup, "name");
  EXPECT_EQ(cn->at_syntax_written, nullptr);  // inherited, not written
  // The inherited syntax is stored as a bare OID. Its bound {32768}, also inherited from name, is
  // kept apart in at_max_length, and the storage length 256 is a third, independent value.
  EXPECT_STREQ(cn->at_syntax_oid, "1.3.6.1.4.1.1466.115.121.1.15");
  EXPECT_EQ(cn->at_max_length, 32768);
  EXPECT_EQ(cn->at_db_length, 256);
  EXPECT_STREQ(cn->at_db_table, "CN");
  EXPECT_STREQ(cn->at_db_column, "CN");
  // One flag for each kind of index. The storage record of cn lists EQUALITY, ORDERING, SUBSTR and
  // APPROX but not REVERSE, hence four ones and a zero.
  const unsigned char cnIndex[5] = {1, 1, 1, 1, 0};
  EXPECT_EQ(memcmp(cn->at_index, cnIndex, 5), 0);
  EXPECT_EQ(ldcf_api_get_attrtype_from_schema_g("mail")->at_index[LDCF_INDEX_REVERSE], 1);
  ldcf_attrtype* name = ldcf_api_get_attrtype_from_schema_g("name");
  ASSERT_NE(name, nullptr);
  // The reverse of at_sup: a type lists those that name it as superior, by OID. cn and sn are
  // there, and objectClass, which has no superior, is not.
  EXPECT_EQ(charray_inlist(name->at_subtypes, "2.5.4.3"), 1);
  EXPECT_EQ(charray_inlist(name->at_subtypes, "2.5.4.4"), 1);
  EXPECT_EQ(charray_inlist(name->at_subtypes, "2.5.4.0"), 0);
  ldcf_attrtype* uid = ldcf_api_get_attrtype_from_schema_g("uid");
  // What the definition wrote is kept whole, bound included, beside the parsed length 256.
  EXPECT_STREQ(uid->at_syntax_written, "1.3.6.1.4.1.1466.115.121.1.15{256}");
  EXPECT_EQ(uid->at_max_length, 256);
  EXPECT_EQ(uid->at_db_table, nullptr);  // no store record
  EXPECT_EQ(ldcf_api_get_attrtype_from_schema_g("nosuch"), nullptr);
  EXPECT_NE(ldcf_api_get_objclass_from_schema_g("2.5.6.6"), nullptr);
}

// A proposed schema: the files of the changed schema in a directory of
// their own, read beside the loaded one.
class SchemaProposal : public Schema {
 protected:
  // The base fixture loads the unchanged schema first. The proposal then differs from it in known
  // places: a new type, a longer uid and four altered classes. The files go to a directory of
  // their own, so the loaded schema's files stay untouched.
  void SetUp() override {
    Schema::SetUp();
    char tmpl[] = "/tmp/srvutil-proposal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    pdir_ = tmpl;
    std::string at = std::string(kUserAt) +
                     "attributetypes=( 1.3.6.1.4.1.99.3 NAME 'proposedOnly' "
                     "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";
    // The first bound of this form belongs to uid, since uid comes first in the text. mail has the
    // same bound further on and must not be touched, so a type with {256} placed before uid would
    // be altered instead. Five characters are replaced, the length of "{256}".
    size_t at256 = at.find("{256} )\n");  // uid grows to 512
    at.replace(at256, 5, "{512}");
    std::string oc = kSystemOc;
    // For person this moves telephoneNumber from allowed to required, drops userPassword, adds
    // name, and adds surname, which is only another name of the required sn. The test of
    // differences depends on each of these.
    replace(oc, "MUST ( sn $ cn ) MAY ( userPassword $ telephoneNumber )",
            "MUST ( sn $ cn $ telephoneNumber ) MAY ( name $ surname )");
    replace(oc, "'organizationalPerson' SUP person", "'organizationalPerson' SUP top");
    replace(oc, "'extensibleObject' SUP top AUXILIARY", "'extensibleObject' SUP top STRUCTURAL");
    replace(oc, "'top' ABSTRACT MUST objectClass", "'top' ABSTRACT MAY objectClass");
    writeTo(pdir_, "V3.system.at", kSystemAt);
    writeTo(pdir_, "V3.system.oc", oc.c_str());
    writeTo(pdir_, "V3.user.at", at.c_str());
    writeTo(pdir_, "V3.user.oc", kUserOc);
    writeTo(pdir_, "V3.orv.at", kOrvAt);
  }
  void TearDown() override {
    Schema::TearDown();
    std::string cmd = "rm -rf '" + pdir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces the first occurrence. A phrase that is not found fails the test, since otherwise a
  // reworded base text would silently give a proposal without the intended difference.
  static void replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  }
  static void writeTo(const std::string& dir, const char* name, const char* text) {
    std::ofstream(dir + "/" + name) << text;
  }
  // Opens the proposal and then reads the same five file names from the proposal's directory. No
  // completion call is made: the tests look records up, or commit, directly after this.
  void propose() {
    ASSERT_EQ(ldcf_api_proposed_schema_begin(), 0);
    for (const char* f : {"V3.system.at", "V3.system.oc", "V3.user.at", "V3.user.oc", "V3.orv.at"})
      ASSERT_EQ(ldcf_api_proposed_schema_parse((pdir_ + "/" + f).c_str()), 0) << f;
  }
  std::string pdir_;
};

TEST_F(SchemaProposal, LookUpsAnswerFromTheirOwnSchema) {
  // With no proposal open the look-ups must answer null and not fall back on the loaded schema,
  // which does know uid.
  EXPECT_EQ(ldcf_api_proposed_schema_open(), 0);
  EXPECT_EQ(ldcf_api_attr_get_info_from_proposed_schema("uid"), nullptr);  // none open
  EXPECT_EQ(ldcf_api_get_attrtype_from_proposed_schema_g("uid"), nullptr);
  propose();
  EXPECT_EQ(ldcf_api_proposed_schema_open(), 1);
  asyntaxinfo* loaded = ldcf_api_attr_get_info("uid", 0);
  asyntaxinfo* proposed = ldcf_api_attr_get_info_from_proposed_schema("uid");
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(proposed, nullptr);
  // The two schemas hold separate records for one type, so a change in the proposal cannot show
  // through a pointer taken from the loaded one.
  EXPECT_NE(loaded, proposed);
  EXPECT_EQ(loaded->asi_value_column->col_length, 256);
  EXPECT_EQ(proposed->asi_value_column->col_length, 512);
  // The next two functions differ from the one above in spelling alone and must give the same
  // record. Callers use these exact names, so they are not to be corrected.
  EXPECT_EQ(ldcf_api_attr_get_info_from_proposed_schmema("uid"), proposed);
  EXPECT_EQ(ldcf_api_attr_get_info_fromproposed_schema("userid"), proposed);
  EXPECT_EQ(ldcf_api_get_attrtype_from_proposed_schema_g("0.9.2342.19200300.100.1.1")->at_max_length, 512);
  EXPECT_EQ(ldcf_api_get_attrtype_from_schema_g("0.9.2342.19200300.100.1.1")->at_max_length, 256);
  EXPECT_EQ(ldcf_api_attr_get_info("proposedOnly", 0), nullptr);
  EXPECT_NE(ldcf_api_attr_get_info_from_proposed_schema("proposedOnly"), nullptr);
  // Discarding leaves the loaded schema as it was.
  ldcf_api_proposed_schema_discard();
  EXPECT_EQ(ldcf_api_proposed_schema_open(), 0);
  // The same pointer as before, not merely an equal record: discarding must not rebuild the loaded
  // schema.
  EXPECT_EQ(ldcf_api_attr_get_info("uid", 0), loaded);
  // Nothing is left to commit after a discard, so the call is refused.
  EXPECT_EQ(ldcf_api_proposed_schema_commit(), 80);
}

TEST_F(SchemaProposal, CommitKeepsOldRecordsValid) {
  entry* e = str2entry("dn: uid=a,o=x\nobjectclass: inetOrgPerson\nuid: a\n", 0, 0);
  ASSERT_NE(e, nullptr);
  // The entry holds a pointer into the schema that was loaded when it was parsed. A commit must
  // therefore not release the old records while entries may still refer to them.
  asyntaxinfo* before = attr_find(e, "uid", 0, nullptr)->a_info;
  ASSERT_NE(before, nullptr);
  propose();
  ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  EXPECT_EQ(ldcf_api_proposed_schema_open(), 0);
  EXPECT_EQ(ldcf_api_attr_get_info("uid", 0)->asi_value_column->col_length, 512);
  EXPECT_NE(ldcf_api_attr_get_info("proposedOnly", 0), nullptr);
  // The entry's record is the old schema's, still readable (ASan checks).
  EXPECT_EQ(before->asi_value_column->col_length, 256);
  entry_free(e);
}

TEST_F(SchemaProposal, ObjectClassDifferences) {
  // This record comes from the loaded schema. The comparisons further down take the proposal's
  // record and find its loaded counterpart themselves.
  ldcf_objclass* person = ldcf_api_get_objclass_from_schema_g("person");
  ASSERT_NE(person, nullptr);
  EXPECT_NE(ldcf_api_compare_SUP(person), 0);  // no proposal: not comparable
  EXPECT_EQ(ldcf_api_get_diff_info(person), nullptr);
  propose();
  struct Case {
    const char* cls;
    // Whether the superior and the kind of the class are expected to differ. Only whether the
    // result is zero is compared, not its value.
    int sup, type;
  } cases[] = {{"person", 0, 0}, {"organizationalPerson", 1, 0}, {"extensibleObject", 0, 1},
               {"inetOrgPerson", 0, 0}};
  for (const Case& c : cases) {
    ldcf_objclass* p = ldcf_api_get_objclass_from_proposed_schema_g(c.cls);
    ASSERT_NE(p, nullptr) << c.cls;
    EXPECT_EQ(ldcf_api_compare_SUP(p) != 0, c.sup != 0) << c.cls;
    EXPECT_EQ(ldcf_api_compare_type(p) != 0, c.type != 0) << c.cls;
  }
  ldcf_diff_info* d = ldcf_api_get_diff_info(ldcf_api_get_objclass_from_proposed_schema_g("person"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->changed, 1);
  std::string seen;
  // Written out as name and state so that one comparison covers members, states and order:
  // attributes of the proposed lists come first, then those that were removed.
  for (ldcf_diff_node* n = d->list; n; n = n->next) seen += std::string(n->name) + ":" + std::to_string(n->state) + " ";
  // telephoneNumber became required, name is new, userPassword is gone;
  // surname is sn, which stays required, so it is no change.
  EXPECT_EQ(seen, "telephoneNumber:7 name:4 userPassword:5 ");
  // Releases the nodes and sets the list to null but leaves the structure itself, which the caller
  // frees separately.
  ldcf_api_list_diff_info_delete(d);
  EXPECT_EQ(d->list, nullptr);
  free(d);
  d = ldcf_api_get_diff_info(ldcf_api_get_objclass_from_proposed_schema_g("top"));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->list, nullptr);
  EXPECT_STREQ(d->list->name, "objectClass");
  // The proposal moves objectClass from MUST to MAY in top, the opposite direction to
  // telephoneNumber in person.
  EXPECT_EQ(d->list->state, LDCF_DIFF_MUST_TO_MAY);
  EXPECT_EQ(d->list->next, nullptr);
  ldcf_api_list_diff_info_delete(d);
  free(d);
  d = ldcf_api_get_diff_info(ldcf_api_get_objclass_from_proposed_schema_g("inetOrgPerson"));
  ASSERT_NE(d, nullptr);
  // The class's own lists are the same in both schemas. The changes to its superiors
  // organizationalPerson and person do not count as changes of inetOrgPerson.
  EXPECT_EQ(d->changed, 0);
  ldcf_api_list_diff_info_delete(d);
  free(d);
}



// Modifications of the subschema entry: the proposal they open over the
// loaded schema and its additions file, and that file's life.
class SchemaModification : public Schema {
 protected:
  // The additions file is read last, after the five shipped ones, and holds a comment and no
  // definition. Its place at the end lets its definitions take precedence when the files are read
  // again.
  void SetUp() override {
    Schema::SetUp();
    write("V3.modifiedschema", "# changes made over LDAP\n");
    ASSERT_EQ(ldcf_api_schema_parse((dir_ + "/V3.modifiedschema").c_str()), 0);
  }
  // The discard comes first, while the schema directory still exists, because a discard may have
  // to put the old additions file back there. The modifications are freed here; their value texts
  // are not, since texts_ owns them.
  void TearDown() override {
    ldcf_api_proposed_schema_discard();
    for (LDAPMod* m : mods_) {
      for (struct berval** v = m->mod_bvalues; v && *v; ++v) free(*v);
      free(m->mod_bvalues);
      free(m);
    }
    Schema::TearDown();
  }
  // A chain of modifications: {op, type, values}; values point into texts_.
  struct Mod {
    int op;
    const char* type;
    std::vector<std::string> values;
  };
  // Builds the linked list that the C interface takes, in the order given. The result stays valid
  // until TearDown and callers must not free it.
  LDAPMod* chain(const std::vector<Mod>& mods) {
    LDAPMod* head = nullptr;
    // Points at the link to fill next: first the head, then the mod_next of the last element. The
    // first element so needs no special case, and an empty input returns null.
    LDAPMod** tail = &head;
    for (const Mod& m : mods) {
      auto* lm = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
      lm->mod_op = m.op | LDAP_MOD_BVALUES;
      lm->mod_type = const_cast<char*>(m.type);
      // One slot more than there are values, zeroed by calloc, forms the terminating null. A
      // modification without values thus has an array holding just that null.
      lm->mod_bvalues = static_cast<struct berval**>(calloc(m.values.size() + 1, sizeof(struct berval*)));
      for (size_t i = 0; i < m.values.size(); ++i) {
        texts_.push_back(m.values[i]);
        auto* bv = static_cast<struct berval*>(calloc(1, sizeof(struct berval)));
        bv->bv_val = const_cast<char*>(texts_.back().c_str());
        // The length leaves out the terminating null and counts embedded newlines, which the row
        // with a smuggled second definition relies on.
        bv->bv_len = texts_.back().size();
        lm->mod_bvalues[i] = bv;
      }
      mods_.push_back(lm);
      *tail = lm;
      tail = &lm->mod_next;
    }
    return head;
  }
  int propose(const std::vector<Mod>& mods, std::string* why = nullptr) {
    // Cleared first, so the reason reads as empty if the call writes none. The refusal test
    // depends on that when it demands a text.
    char text[512] = {0};
    int rc = ldcf_api_propose_modification(chain(mods), text, sizeof text);
    if (why) *why = text;
    return rc;
  }
  std::string additions() {
    std::ifstream in(dir_ + "/V3.modifiedschema");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names in the schema directory (scratch directories show up here).
  std::set<std::string> names() {
    std::set<std::string> out;
    // The option -A includes names that begin with a dot, so hidden leftovers are seen too.
    FILE* p = popen(("ls -A '" + dir_ + "'").c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) {
      std::string n = buf;
      if (!n.empty() && n.back() == '\n') n.pop_back();
      out.insert(n);
    }
    if (p) pclose(p);
    return out;
  }
  // The array ends with a null and belongs to the caller, so the names are copied out before it is
  // released.
  std::vector<std::string> fileList() {
    std::vector<std::string> out;
    char** files = ldcf_api_schema_files();
    for (char** f = files; f && *f; ++f) out.push_back(*f);
    charray_free(files);
    return out;
  }
  // A list, not a vector: the modifications keep pointers to the characters of these strings, and
  // a vector would move short strings when it grows and leave those pointers dangling.
  std::list<std::string> texts_;
  std::vector<LDAPMod*> mods_;
};

const char kNewType[] = "( 1.3.6.1.4.1.99.10 NAME 'badgeNumber' EQUALITY caseIgnoreMatch "
                        "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32} )";
// The table is BADGE and not BADGENUMBER, the name the type would get by default, so a test can
// see whether this record was applied.
const char kNewStorage[] = "( 1.3.6.1.4.1.99.10 DBNAME ( 'BADGE' 'BADGE' ) ACCESS-CLASS normal LENGTH 32 EQUALITY )";
// Names badgeNumber, so it is refused unless the type is already known or is added in the same
// request.
const char kNewClass[] = "( 1.3.6.1.4.1.99.20 NAME 'badged' SUP top AUXILIARY MAY badgeNumber )";

// The codes group the refusals. 21 is for a value that is no usable definition, 20 for an OID or
// name already taken, 16 for a change to an element that is not there, 53 for a request that is
// not carried out, and 80 for a schema left with a reference to something unknown.
TEST_F(SchemaModification, RefusedModificationsChangeNothing) {
  const std::string before = additions();
  std::set<std::string> entries = names();
  // The list was taken before the directory below is made, so its name is added by hand.
  entries.insert("tmp");
  // The values are parsed in scratch directories, and the parser writes
  // its diagnostics there too: nothing of them may stay.
  const std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const char* savedTmp = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned. Afterwards that pointer
  // serves only to tell whether the variable was set at all.
  const std::string restore = savedTmp ? savedTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const struct {
    const char* what;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"another attribute of the entry", {{LDAP_MOD_REPLACE, "cn", {"schema"}}}, 53},
      {"a replace without values", {{LDAP_MOD_REPLACE, "objectclasses", {}}}, 53},
      {"a delete without values", {{LDAP_MOD_DELETE, "attributetypes", {}}}, 53},
      {"no definition", {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.11 NAME"}}}, 21},
      {"a new type without a name", {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.16 )"}}}, 21},
      {"a second definition smuggled in",
       {{LDAP_MOD_ADD, "attributetypes", {std::string(kNewType) + "\nobjectclasses=" + kNewClass}}}, 21},
      {"a name for an OID", {{LDAP_MOD_ADD, "objectclasses", {"( badOid NAME 'x' SUP top )"}}}, 21},
      {"a name with a quote in it", {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.17 NAME 'a\"b' )"}}}, 21},
      {"a table name with a quote",
       {{LDAP_MOD_ADD, "attributetypes", {kNewType}},
        {LDAP_MOD_ADD, "ORVAttributetypes", {"( 1.3.6.1.4.1.99.10 DBNAME ( 'B\"X' 'B' ) LENGTH 32 )"}}}, 21},
      {"an OID taken by a type", {{LDAP_MOD_ADD, "attributetypes", {"( 2.5.4.3 NAME 'other' )"}}}, 20},
      {"an OID taken by a class", {{LDAP_MOD_ADD, "attributetypes", {"( 2.5.6.6 NAME 'other' )"}}}, 20},
      {"a name taken", {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.12 NAME 'surname' )"}}}, 20},
      {"added twice", {{LDAP_MOD_ADD, "attributetypes", {kNewType, kNewType}}}, 20},
      {"two new types of one name",
       {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.30 NAME 'twin' )", "( 1.3.6.1.4.1.99.31 NAME 'Twin' )"}}},
       20},
      {"a type's OID replaced as a class",
       {{LDAP_MOD_REPLACE, "objectclasses", {"( 2.5.4.3 NAME 'cnClass' SUP top )"}}}, 16},
      {"replace of nothing", {{LDAP_MOD_REPLACE, "objectclasses", {kNewClass}}}, 16},
      {"delete of nothing", {{LDAP_MOD_DELETE, "attributetypes", {kNewType}}}, 16},
      {"delete of a shipped type", {{LDAP_MOD_DELETE, "attributetypes", {"( 2.5.4.20 NAME 'telephoneNumber' )"}}},
       53},
      {"a class naming an unknown type", {{LDAP_MOD_ADD, "objectclasses", {kNewClass}}}, 80},
      {"a class naming an unknown superior",
       {{LDAP_MOD_ADD, "objectclasses", {"( 1.3.6.1.4.1.99.21 NAME 'lost' SUP nowhere STRUCTURAL )"}}}, 80},
      {"a type naming an unknown superior",
       {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.13 NAME 'lostType' SUP nowhere )"}}}, 80},
      {"a table named after a name that is no table name",
       {{LDAP_MOD_ADD, "attributetypes", {"( 1.3.6.1.4.1.99.18 NAME 'a-hyphenated-name' )"}}}, 53},
      {"a storage record of no type",
       {{LDAP_MOD_ADD, "ORVAttributetypes", {"( 1.3.6.1.4.1.99.14 DBNAME ( 'X' 'X' ) LENGTH 3 )"}}}, 80},
  };
  // The rows share one loaded schema, so each must leave no open proposal, no pending changes and
  // no new file, or the next row would start from a different state.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(propose(c.mods, &why), c.rc) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(ldcf_api_proposed_schema_open(), 0) << c.what;
    EXPECT_EQ(ldcf_api_proposed_changes(), nullptr) << c.what;
    EXPECT_EQ(names(), entries) << c.what;
  }
  if (savedTmp) setenv("TMPDIR", restore.c_str(), 1);
  else unsetenv("TMPDIR");
  // rmdir succeeds only on an empty directory, so this is also the check that no scratch files are
  // left in it.
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "scratch left in " << tmp;
  EXPECT_EQ(additions(), before);
  // Without an additions file among the schema files nothing is changed.
  ldcf_api_schema_init();
  // Only one of the files is loaded again, so there is no additions file to receive a change, and
  // a request that succeeds in other tests is refused with 53.
  ASSERT_EQ(ldcf_api_schema_parse((dir_ + "/V3.system.at").c_str()), 0);
  EXPECT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType}}}), 53);
}

TEST_F(SchemaModification, TypesAndClassesThatOthersNameStay) {
  // Added together, then the class keeps its type and the type its subtype.
  ASSERT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType, "( 1.3.6.1.4.1.99.15 NAME 'badgeAlias' SUP badgeNumber )"}},
                     {LDAP_MOD_ADD, "objectclasses", {kNewClass, "( 1.3.6.1.4.1.99.22 NAME 'subBadged' SUP badged AUXILIARY )"}}}),
            0);
  // An accepted change takes these three steps in this order: stage writes the new additions file
  // beside the old one, install puts it in its place, and commit makes the proposal the loaded
  // schema.
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  // Each row leaves one reference dangling or none. The second deletes both classes so that
  // badgeAlias, which has badgeNumber as superior, is the only obstacle left. Renaming is refused
  // while the old name is in use and accepted when that name stays as an alias. A delete may give
  // the bare OID, as in "( 1.3.6.1.4.1.99.22 )".
  const struct {
    const char* what;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"a type a class names", {{LDAP_MOD_DELETE, "attributetypes", {kNewType}}}, 80},
      {"a type another names as superior",
       {{LDAP_MOD_DELETE, "objectclasses", {"( 1.3.6.1.4.1.99.22 )", kNewClass}},
        {LDAP_MOD_DELETE, "attributetypes", {kNewType}}},
       80},
      {"a class another names as superior", {{LDAP_MOD_DELETE, "objectclasses", {kNewClass}}}, 80},
      {"a type renamed away from a class's name for it",
       {{LDAP_MOD_REPLACE, "attributetypes", {"( 1.3.6.1.4.1.99.10 NAME 'badgeNo' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32} )"}}},
       80},
      {"a class renamed away from its subclass's name for it",
       {{LDAP_MOD_REPLACE, "objectclasses", {"( 1.3.6.1.4.1.99.20 NAME 'badge' SUP top AUXILIARY MAY badgeNumber )"}}},
       80},
      {"a type renamed, keeping the name in use as an alias",
       {{LDAP_MOD_REPLACE, "attributetypes",
         {"( 1.3.6.1.4.1.99.10 NAME ( 'badgeNo' 'badgeNumber' ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32} )"}}},
       0},
      {"the class with its subclass", {{LDAP_MOD_DELETE, "objectclasses", {"( 1.3.6.1.4.1.99.22 )", kNewClass}}}, 0},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(propose(c.mods, &why), c.rc) << c.what << ": " << why;
    // Drops the accepted proposals of the last two rows as well, so that each row is judged
    // against the committed schema and not against an earlier one.
    ldcf_api_proposed_schema_discard();
  }
}

TEST_F(SchemaModification, AcceptedChangesAreReadBackFromTheAdditionsFile) {
  // Changes a type that came with the shipped files: the bound grows from 256 to 512. The shipped
  // file is not rewritten; the new definition goes to the additions file.
  const std::string uid = "( 0.9.2342.19200300.100.1.1 NAME ( 'uid' 'userid' ) EQUALITY caseIgnoreMatch "
                          "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{512} )";
  ASSERT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType}},
                     {LDAP_MOD_ADD, "ORVAttributetypes", {kNewStorage}},
                     {LDAP_MOD_ADD, "objectclasses", {kNewClass}},
                     {LDAP_MOD_REPLACE, "attributetypes", {uid}},
                     // The storage record of a shipped type: its type is
                     // copied along, as the files keep them together.
                     {LDAP_MOD_REPLACE, "ORVAttributetypes",
                      {"( 0.9.2342.19200300.100.1.3 DBNAME ( 'MAIL' 'MAIL' ) ACCESS-CLASS normal LENGTH 300 )"}}}),
            0);
  // The proposal answers; the loaded schema does not know yet.
  EXPECT_EQ(ldcf_api_attr_get_info("badgeNumber", 0), nullptr);
  asyntaxinfo* badge = ldcf_api_attr_get_info_from_proposed_schema("badgeNumber");
  ASSERT_NE(badge, nullptr);
  EXPECT_STREQ(badge->asi_table_name, "BADGE");
  EXPECT_EQ(ldcf_api_get_attrtype_from_proposed_schema_g("uid")->at_max_length, 512);
  EXPECT_EQ(ldcf_api_get_attrtype_from_schema_g("uid")->at_max_length, 256);
  // The request replaces only the storage record of mail, and its LENGTH 300 is what decides the
  // column length here.
  EXPECT_EQ(ldcf_api_attr_get_info_from_proposed_schema("mail")->asi_value_column->col_length, 300);
  // Once per element, types first; the records are the proposal's.
  std::vector<std::string> seen;
  for (const ldcf_schema_change* c = ldcf_api_proposed_changes(); c; c = c->next) {
    // The element is an untyped pointer, and this field alone tells which record type it may be
    // cast to.
    if (c->element_kind == LDCF_ELEMENT_ATTRTYPE) {
      auto* t = static_cast<ldcf_attrtype*>(c->element);
      EXPECT_EQ(t, ldcf_api_get_attrtype_from_proposed_schema_g(t->at_oid));
      seen.push_back(std::string("at ") + t->at_name + " " + std::to_string(c->change));
    } else {
      auto* o = static_cast<ldcf_objclass*>(c->element);
      EXPECT_EQ(o, ldcf_api_get_objclass_from_proposed_schema_g(o->oc_oid));
      seen.push_back(std::string("oc ") + o->oc_names[0] + " " + std::to_string(c->change));
    }
  }
  // The order is not that of the request: the replaced uid and mail precede the added badgeNumber,
  // and classes follow types. 3 marks a replaced element and 1 an added one. badgeNumber appears
  // once although its definition and its storage came as two modifications.
  EXPECT_EQ(seen, (std::vector<std::string>{"at uid 3", "at mail 3", "at badgeNumber 1", "oc badged 1"}));
  const std::string before = additions();
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  EXPECT_EQ(additions(), before);  // staged beside, not in place yet
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  // Exactly the five shipped files and the additions file: nothing written by staging or
  // installing may remain after the commit.
  EXPECT_EQ(names(), (std::set<std::string>{"V3.modifiedschema", "V3.orv.at", "V3.system.at", "V3.system.oc",
                                            "V3.user.at", "V3.user.oc"}));
  const std::string written = additions();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(written.rfind("# File generated by", 0), 0u) << written;
  EXPECT_NE(written.find("SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{512}"), std::string::npos) << written;
  EXPECT_NE(ldcf_api_attr_get_info("badgeNumber", 0), nullptr);
  const std::vector<std::string> files = fileList();
  EXPECT_EQ(files.back(), dir_ + "/V3.modifiedschema");

  // A restart: the same files read again give the same schema, the
  // additions file's definitions in the place of the shipped ones.
  ldcf_api_schema_init();
  // The files are read in the reported order, which has the additions file last. That is what lets
  // its uid and mail override the shipped definitions.
  for (const std::string& f : files) ASSERT_EQ(ldcf_api_schema_parse(f.c_str()), 0) << f;
  ASSERT_EQ(ldcf_api_schema_complete(), 0);
  EXPECT_EQ(ldcf_api_get_attrtype_from_schema_g("userid")->at_max_length, 512);
  EXPECT_EQ(ldcf_api_attr_get_info("uid", 0)->asi_value_column->col_length, 512);
  EXPECT_EQ(ldcf_api_attr_get_info("mail", 0)->asi_value_column->col_length, 300);
  EXPECT_STREQ(ldcf_api_attr_get_info("badgeNumber", 0)->asi_table_name, "BADGE");
  ASSERT_NE(ldcf_api_get_objclass_from_schema_g("badged"), nullptr);
  int n = 0;
  ldcf_api_objclass_apply([](ldcf_objclass* c, void* arg) {
    if (strcmp(c->oc_oid, "2.16.840.1.113730.3.2.2") == 0) ++*static_cast<int*>(arg);
    return 0;
  }, &n);
  // inetOrgPerson was not part of the change and must be listed once after the reload, not
  // doubled.
  EXPECT_EQ(n, 1);
  // Deleting what was added over LDAP takes it out of the file again.
  ASSERT_EQ(propose({{LDAP_MOD_DELETE, "objectclasses", {kNewClass}}, {LDAP_MOD_DELETE, "attributetypes", {kNewType}}}), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  // The search is for the OID, which the storage record shares with its type, so this also shows
  // that the record went with the type although the request did not name it.
  EXPECT_EQ(additions().find("1.3.6.1.4.1.99.10"), std::string::npos) << additions();
  EXPECT_EQ(ldcf_api_attr_get_info("badgeNumber", 0), nullptr);
  // The replaced uid stays as changed; deleting the other additions must not bring back the
  // shipped length.
  EXPECT_EQ(ldcf_api_attr_get_info("uid", 0)->asi_value_column->col_length, 512);
}

// A back end that cannot commit: the old file goes back, the loaded
// schema stays, nothing of the modification is left beside the file.
TEST_F(SchemaModification, UninstallPutsTheOldFileBack) {
  const std::string before = additions();
  const std::set<std::string> entries = names();
  ASSERT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType}}}), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  // Between install and commit the file already holds the change, while the loaded schema does
  // not.
  EXPECT_NE(additions().find("badgeNumber"), std::string::npos);
  ASSERT_EQ(ldcf_api_proposed_schema_uninstall(), 0);
  EXPECT_EQ(additions(), before);
  // Uninstalling restores the file but the proposal still has to be discarded before a new one is
  // made.
  ldcf_api_proposed_schema_discard();
  EXPECT_EQ(names(), entries);
  EXPECT_EQ(ldcf_api_attr_get_info("badgeNumber", 0), nullptr);
  // Installed and then discarded: the old file comes back as well.
  ASSERT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType}}}), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  // No uninstall comes before this, so the discard has to notice the installed file and put the
  // old one back itself.
  ldcf_api_proposed_schema_discard();
  EXPECT_EQ(additions(), before);
  EXPECT_EQ(names(), entries);
  // Out of order: refused.
  EXPECT_EQ(ldcf_api_proposed_schema_stage(), 80);
  EXPECT_EQ(ldcf_api_proposed_schema_install(), 80);
  // The discard above left no proposal, so each of the three steps is refused with 80.
  EXPECT_EQ(ldcf_api_proposed_schema_uninstall(), 80);
}

}  // namespace

namespace {

// What a back end keeps on a record stays with the type across a change
// that leaves its table, and not when its table is another one.
TEST_F(SchemaModification, BackEndStatesFollowTheTypesWhoseTableStays) {
  // Two types get the same state by hand: cn, which the change leaves alone, and uid, whose table
  // it changes.
  for (const char* name : {"cn", "uid"}) {
    asyntaxinfo* r = ldcf_api_attr_get_info(name, 0);
    auto* b = static_cast<backendAttrStruct*>(calloc(1, sizeof(backendAttrStruct)));
    snprintf(b->name_buf, sizeof b->name_buf, "%s", "LDAPDB");
    // The name points into the structure's own buffer. A bytewise copy would leave it pointing
    // into the original, so a copy has to set it anew, which is checked after the commit.
    b->name = b->name_buf;
    b->table_state = 1;
    b->langtag_state = 2;
    b->reserved = 1;
    r->asi_backend_states = b;
  }
  // uid had no storage record and so used the table UID. The added record moves it to UIDNEW,
  // which is what makes its kept state out of date.
  ASSERT_EQ(propose({{LDAP_MOD_ADD, "attributetypes", {kNewType}},
                     {LDAP_MOD_REPLACE, "attributetypes",
                      {"( 0.9.2342.19200300.100.1.1 NAME ( 'uid' 'userid' ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{64} )"}},
                     {LDAP_MOD_ADD, "ORVAttributetypes",
                      {"( 0.9.2342.19200300.100.1.1 DBNAME ( 'UIDNEW' 'UIDNEW' ) LENGTH 64 )"}}}),
            0);
  ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
  ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
  // Taken before the commit, so that the new record and its state can be compared with the old
  // ones.
  asyntaxinfo* oldCn = ldcf_api_attr_get_info("cn", 0);
  ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  asyntaxinfo* cn = ldcf_api_attr_get_info("cn", 0);
  // The commit gives even an unchanged type a new record, so state that was attached to the old
  // one has to be carried over.
  ASSERT_NE(cn, oldCn);
  ASSERT_NE(cn->asi_backend_states, nullptr);
  // A copy and not a shared pointer: the old record stays readable after the commit with a state
  // of its own.
  EXPECT_NE(cn->asi_backend_states, oldCn->asi_backend_states);
  EXPECT_STREQ(cn->asi_backend_states->name, "LDAPDB");
  // Compares addresses, not text: the copied name must point into the copy's own buffer.
  EXPECT_EQ(cn->asi_backend_states->name, cn->asi_backend_states->name_buf);
  EXPECT_EQ(cn->asi_backend_states->table_state, 1);
  EXPECT_EQ(cn->asi_backend_states->langtag_state, 2);
  EXPECT_EQ(cn->asi_backend_states->reserved, 1);
  EXPECT_STREQ(ldcf_api_attr_get_info("uid", 0)->asi_table_name, "UIDNEW");
  // The state described the table UID, and nothing is known yet about UIDNEW, so it starts without
  // one.
  EXPECT_EQ(ldcf_api_attr_get_info("uid", 0)->asi_backend_states, nullptr);
  EXPECT_EQ(ldcf_api_attr_get_info("badgeNumber", 0)->asi_backend_states, nullptr);
}

}  // namespace

namespace {

// Operations look types up while modifications are committed: every
// type is found at every moment, none half gone.
TEST_F(SchemaModification, LookUpsDuringCommitsAlwaysFindTheTypes) {
  // Atomic, as are the counters, because the reader thread uses them while this thread writes or
  // reads them.
  std::atomic<bool> stop{false};
  std::atomic<long> misses{0}, looks{0};
  std::thread reader([&] {
    while (!stop) {
      // None of these types is changed by the commits, so a null answer at any moment is a miss.
      for (const char* n : {"cn", "objectClass", "uid", "mail"})
        if (!ldcf_api_attr_get_info(n, 0)) ++misses;
      ++looks;
    }
  });
  const std::string on = "( 1.3.6.1.4.1.99.10 NAME 'badgeNumber' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32} )";
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    // Even rounds add the type and odd rounds delete it, so each request is valid for the state
    // the last one left. After 200 rounds the type is gone again.
    const int op = i % 2 == 0 ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
    ASSERT_EQ(propose({{op, "attributetypes", {on}}}), 0) << i;
    ASSERT_EQ(ldcf_api_proposed_schema_stage(), 0);
    ASSERT_EQ(ldcf_api_proposed_schema_install(), 0);
    ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  }
  stop = true;
  reader.join();
  // Guards against an empty success: had the reader never completed a pass, zero misses would
  // prove nothing.
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(misses.load(), 0);
}

// A thread keeps the records it looked up by name; a record registered
// again under that name is what its next look-up finds, on this thread and
// on one that looked it up before.
TEST(AttrInfo, ALookUpFindsTheRecordRegisteredLast) {
  // Static: the records stay registered after the test.
  static char name[] = "memoTestAttr";
  // Both records share this array, so they compete for the same name and a look-up can be told
  // apart only by which record it returns.
  static char* names[] = {name, nullptr};
  static asyntaxinfo first{}, second{};
  first.asi_names = second.asi_names = names;
  srvutil::registerAttrInfo(&first);
  EXPECT_EQ(srvutil::attrInfo("memotestattr"), &first);
  // The repeated look-up may be answered from what the thread kept, and must give the same record
  // as the first.
  EXPECT_EQ(srvutil::attrInfo("memotestattr"), &first);
  // Orders the two threads: 1 says that the other thread has looked up the first record, 2 that
  // the second has been registered. Without it the other thread might make its first look-up too
  // late and never hold an outdated record.
  std::atomic<int> step{0};
  asyntaxinfo* seen = nullptr;
  std::thread other([&] {
    EXPECT_EQ(srvutil::attrInfo("MEMOTESTATTR"), &first);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    seen = srvutil::attrInfo("MEMOTESTATTR");
  });
  while (step.load() != 1) std::this_thread::yield();
  // By now both threads have looked the name up, so both have to notice that what they kept is no
  // longer current.
  srvutil::registerAttrInfo(&second);
  step = 2;
  other.join();
  // Read after the join, which makes the other thread's plain write to this variable visible here.
  EXPECT_EQ(seen, &second);
  EXPECT_EQ(srvutil::attrInfo("memotestattr"), &second);
  // One character longer than the registered name: a match on the beginning alone is not enough.
  EXPECT_EQ(srvutil::attrInfo("memoTestAttrX"), nullptr);
}

}  // namespace
