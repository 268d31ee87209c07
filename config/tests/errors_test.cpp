// errors_test.cpp - the two message tables row by row, the lookup's
// fall-backs, and the two report forms of LDIF_Exception.
#include "config/include/cfg_errors.h"
#include "config/model/attr_type.h"
#include "config/model/ldif_exception.h"
#include "config/model/message_tables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Row {
  int code;
  const char *text;
};

const Row kCfgRows[] = {
    {1000, "Unexpected error in cfg32 API"},
    {1001, "Configuration filename is not valid."},
    {1002, "Configuration file format is not valid."},
    {1003, "Configuration file not found."},
    {1004, "Configuration file cannot be opened."},
    {1005, "Value is not valid."},
    {1006, "Attribute may not have multiple values."},
    {1007, "Attribute is not a member of object class."},
    {1008, "No binary representation is defined for attribute."},
    {1009, "No string representation is defined for attribute."},
    {1010, "Unknown operation in LDAPMod."},
    {1011, "DN is not valid (missing attribute name)."},
    {1012, "Attribute name in DN is not valid."},
    {1013, "DN is not valid (missing attribute value)."},
    {1014, "Attribute value in DN is not valid."},
    {1015, "Integer value is not within allowable range."},
    {1016, "Value is not a valid integer."},
    {1017, "Enumerated value is not one of allowable values."},
    {1018, "Length of value is not within allowable range."},
    {1019, "Bitfield value is not within allowable bitmask."},
    {1020, "Value is not a valid OID."},
    {1021, "Value is not a valid tcp/ip domain component."},
    {1022, "Value is not a valid URL."},
    {1023, "URL protocol is not one of allowable values."},
    {1024, "Value is not a valid kerberos DN."},
    {1025, "Value is not a valid environment string."},
    {1026, "Value is not a valid filesystem path."},
    {1027, "One or more directories in path not found."},
    {1028, "Directory access denied."},
    {1029, "Value is not a valid file name."},
    {1030, "File not found."},
    {1031, "File access denied."},
    {1032, "Error in plugin directive."},
    {1033, "Plugin library not found."},
    {1034, "Plugin library could not be loaded."},
    {1035, "Could not load init function from plugin library."},
};

const Row kLdapRows[] = {
    {0, "Success"},
    {1, "Operations error"},
    {2, "Protocol error"},
    {3, "Timelimit exceeded"},
    {4, "Sizelimit exceeded"},
    {5, "Compare false"},
    {6, "Compare true"},
    {7, "Strong authentication not supported"},
    {8, "Strong authentication required"},
    {9, "Partial results and referral received"},
    {16, "No such attribute"},
    {17, "Undefined attribute type"},
    {18, "Inappropriate matching"},
    {19, "Constraint violation"},
    {20, "Type or value exists"},
    {21, "Invalid syntax"},
    {32, "No such object"},
    {33, "Alias problem"},
    {34, "Invalid DN syntax"},
    {35, "Object is a leaf"},
    {36, "Alias dereferencing problem"},
    {48, "Inappropriate authentication"},
    {49, "Invalid credentials"},
    {50, "Insufficient access"},
    {51, "DSA is busy"},
    {52, "DSA is unavailable"},
    {53, "DSA is unwilling to perform"},
    {54, "Loop detected"},
    {64, "Naming violation"},
    {65, "Object class violation"},
    {66, "Operation not allowed on nonleaf"},
    {67, "Operation not allowed on RDN"},
    {68, "Already exists"},
    {69, "Cannot modify object class"},
    {70, "Results too large"},
    {80, "Unknown error"},
    {81, "Can't contact LDAP server"},
    {82, "Local error"},
    {83, "Encoding error"},
    {84, "Decoding error"},
    {85, "Timed out"},
    {86, "Unknown authentication method"},
    {87, "Bad search filter"},
    {88, "User cancelled operation"},
    {89, "Bad parameter to an ldap routine"},
    {90, "Out of memory"},
    {91, "Connection error"},
    {92, "Not Supported"},
    {93, "Control not found"},
    {94, "No results returned"},
    {95, "More result to return"},
    {96, "URL doesn't begin with ldap://"},
    {97, "URL has no DN (required)"},
    {98, "URL scope string is invalid"},
    {99, "can't allocate memory space"},
    {100, "Client loop"},
    {101, "Referral limit exceeded"},
    {112, "ldap_ssl_client_init successfully called previously in this process."},
    {113, "SSL initialization call failed"},
    {114, "Call ldap_ssl_client_init before attempting to use an ssl connection"},
    {115, "An invalid ssl parameter was previously specified."},
    {116, "Failed to connect to ssl server."},
    {117, "Failed to identify the maximum SSL encryption level for this host."},
    {118, "The SSL library cannot be loaded."},
    {119, "SSL Keyring file not found"},
    {120, "SSL password not specified"},
    {128, "No explicit owner found"},
    {129, "Could not obtain lock"},
    {133, "LDAP servers found"},
    {134, "Truncated DNS results"},
    {135, "Invalid DNS data"},
    {136, "Can't resolve system domain or nameserver"},
    {137, "DNS Configuration file error"},
    {160, "Output buffer overflow"},
    {161, "Input buffer truncated"},
    {162, "Unusable input character"},
    {163, "No codeset point to map to"},
    {176, "NT Registry file not found"},
    {177, "Cannot open NT Registry"},
    {178, "Cannot find NT Registry entry"},
    {192, "Plugin configuration file not opened"},
    {193, "Plugin library not loaded"},
    {194, "Plugin function not resolved"},
    {195, "Plugin library not initialized"},
    {196, "Plugin function could not bind"},
    {208, "gss_init_sec_context failed"},
};

template <size_t N> void expectTable(const cfgerror *table, const Row (&rows)[N], int endCode) {
  for (size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(table[i].code, rows[i].code) << "row " << i;
    EXPECT_STREQ(table[i].text, rows[i].text);
    EXPECT_STREQ(cfg_err2string(rows[i].code), rows[i].text);
  }
  EXPECT_EQ(table[N].code, endCode) << "the terminator follows the last row";
}

TEST(MessageTables, ConfigurationCodesInOrderWithTheirTexts) {
  expectTable(cfg_errlist, kCfgRows, 0);
  EXPECT_STREQ(cfg_errlist[36].text, "Unknown error");
}

TEST(MessageTables, LdapCodesInOrderWithTheirTexts) {
  ASSERT_EQ(sizeof kLdapRows / sizeof kLdapRows[0], 86u);
  expectTable(ldif_private::ldap_errlist, kLdapRows, -1);
  EXPECT_EQ(ldif_private::ldap_errlist[86].text, nullptr);
}

TEST(MessageTables, CodesInNeitherTableAreUnknownErrors) {
  for (int code : {10, 11, 12, 13, 14, 71, -1, -100, 209, 999, 1036, 5000})
    EXPECT_STREQ(cfg_err2string(code), "Unknown error") << code;
}

// ---- reports ----

class ExceptionReports : public ::testing::Test {
protected:
  void SetUp() override {
    showSource = LDIF_Exception::showSource;
    showStack = LDIF_Exception::showStack;
  }
  void TearDown() override {
    LDIF_Exception::showSource = showSource;
    LDIF_Exception::showStack = showStack;
  }
  bool showSource = false, showStack = true;
};

TEST_F(ExceptionReports, FlagsStartWithStackOnSourceOff) {
  EXPECT_FALSE(LDIF_Exception::showSource);
  EXPECT_TRUE(LDIF_Exception::showStack);
}

TEST_F(ExceptionReports, FileStrShowsTheLastPathPart) {
  struct {
    const char *file;
    const char *expected;
  } cases[] = {
      {"/src/config/model/values.cpp", "values.cpp:7"},
      {"C:\\build\\config\\attr.cpp", "attr.cpp:7"},
      {"plain.cpp", "plain.cpp:7"},
      {"", "file?"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LDIF_Exception(c.file, 7, 21, 1018, "m").fileStr(), c.expected) << c.file;
}

TEST_F(ExceptionReports, StrFollowsTheChainOnlyWithShowStack) {
  LDIF_Exception inner("a/inner.cpp", 10, 21, 1015, "inner");
  LDIF_Exception middle("a/middle.cpp", 20, inner);
  middle.msg = "middle";
  LDIF_Exception outer("a/outer.cpp", 30, middle);
  outer.msg = "outer";

  EXPECT_EQ(outer.str(), "outer\nmiddle\ninner\n");
  LDIF_Exception::showStack = false;
  EXPECT_EQ(outer.str(), "outer\n");
  LDIF_Exception::showSource = true;
  outer.sysErrno = 2;
  EXPECT_EQ(outer.str(), "[outer.cpp:30] 2: outer\n");
}

TEST_F(ExceptionReports, ReRaiseCopiesTheDetailsAndDeepCopiesTheCause) {
  LDIF_Exception inner("inner.cpp", 1, 34, 1013, "Missing RDN value: cn");
  inner.attrValue = "cn";
  inner.cfgFile = "/etc/x.conf";
  inner.cfgLine = 4;
  auto outer = std::make_unique<LDIF_Exception>("outer.cpp", 2, inner);
  EXPECT_EQ(outer->msg, inner.msg);
  EXPECT_EQ(outer->ldapErr, 34);
  EXPECT_EQ(outer->extErr, 1013);
  EXPECT_EQ(outer->attrValue, "cn");
  EXPECT_EQ(outer->cfgLine, 4);
  ASSERT_NE(outer->cause, nullptr);
  EXPECT_EQ(outer->cause->srcFile, "inner.cpp");

  LDIF_Exception copy = *outer;
  outer.reset();
  ASSERT_NE(copy.cause, nullptr);
  EXPECT_EQ(copy.cause->msg, "Missing RDN value: cn");
  LDIF_Exception assigned("x", 0, 0, 0, "");
  assigned = copy;
  EXPECT_EQ(assigned.cause->srcFile, "inner.cpp");
}

TEST_F(ExceptionReports, DumpHasEveryPartInOrder) {
  LDIF_Exception e("/src/config/syntax.cpp", 42, 21, 1015, "Integer value out of range");
  e.sysErrno = ENOENT;
  e.cfgFile = "/etc/orvslapd.conf";
  e.cfgLine = 12;
  e.entryDn = "cn=Configuration";
  e.attrName = "orv-slapdPort";
  e.attrValue = "70000";
  e.attrType = getAttrType("orv-slapdPort");
  const std::string expected =
      std::string("[/src/config/syntax.cpp:42]\nmsg     Integer value out of range") +
      "\nerrno 2: " + std::strerror(ENOENT) +
      "\nldapErr 21: Invalid syntax"
      "\nextErr 1015: Integer value is not within allowable range."
      "\nLine 12 of /etc/orvslapd.conf"
      "\nentry dn: cn=Configuration"
      "\nattribute: orv-slapdPort"
      "\nvalue: 70000"
      "\nConstraints for orv-slapdPort"
      "\n  Single-valued"
      "\n  min: 1"
      "\n  max: 65535"
      "\n";
  EXPECT_EQ(e.dump(), expected);
}

TEST_F(ExceptionReports, DumpVariants) {
  // Equal codes: no extErr line; a file without line number.
  LDIF_Exception oom("m.cpp", 1, 90, 90, "Allocation failed");
  oom.cfgFile = "/etc/a.conf";
  EXPECT_EQ(oom.dump(), "[m.cpp:1]\nmsg     Allocation failed\nldapErr 90: Out of memory"
                        "\nConfig file: /etc/a.conf\n");

  // Bit mask, enumeration, multi-valued and a nameless type.
  _AttrType masked = *getAttrType("orv-slapdSslCipherSpecs");
  masked.bitmask = 0x3F;
  LDIF_Exception bits("b.cpp", 2, 21, 1019, "");
  bits.attrType = &masked;
  EXPECT_EQ(bits.dump(), "[b.cpp:2\nldapErr 21: Invalid syntax\nextErr 1019: Bitfield value is not "
                         "within allowable bitmask.\nConstraints for orv-slapdSslCipherSpecs"
                         "\n  Single-valued\n  bit mask: 0x3F\n");

  LDIF_Exception en("e.cpp", 3, 21, 1017, "x");
  en.attrType = getAttrType("orv-slapdSslAuth");
  EXPECT_NE(en.dump().find("\n  enumeration: { ServerAuth, ServerClientAuth }\n"),
            std::string::npos)
      << en.dump();

  LDIF_Exception anon("u.cpp", 4, 21, 1018, "x");
  anon.attrType = getAttrType("no-such-attribute");
  EXPECT_NE(anon.dump().find("\nConstraints for UNKNOWN ATTRIBUTE TYPE\n  Multi-valued\n"),
            std::string::npos)
      << anon.dump();
}

TEST_F(ExceptionReports, DumpFollowsTheChainOnlyWithShowStack) {
  LDIF_Exception inner("i.cpp", 1, 34, 1011, "Missing RDN attribute");
  LDIF_Exception outer("o.cpp", 2, inner);
  const std::string own = "[o.cpp:2]\nmsg     Missing RDN attribute\nldapErr 34: Invalid DN syntax"
                          "\nextErr 1011: DN is not valid (missing attribute name).\n";
  EXPECT_EQ(outer.dump(), own + "\n" + inner.dump());
  LDIF_Exception::showStack = false;
  EXPECT_EQ(outer.dump(), own);
}

} // namespace
