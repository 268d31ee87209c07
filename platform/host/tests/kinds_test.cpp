// Attribute kinds, controls as text, the operational-attribute control
// and entries from the configuration file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/host_operation.h"

namespace {

// Each type is asked about three ways: in an LDAPMod, in an attr and as a bare string. Case and an
// option after the semicolon make no difference, so "USERPASSWORD;binary" gives 22 like
// "userPassword", but the whole name has to match: "userPasswordX" gives 0.
TEST(AttrKinds, PasswordTypesWithoutSchema) {
  struct Case {
    const char* type;
    int code;
    int sensitive;
  } cases[] = {{"userPassword", 22, 1},          {"USERPASSWORD;binary", 22, 1},
               {"secretkey", 23, 1},             {"replicaCredentials", -21, 1},
               {"orv-replicacredentials", -21, 1}, {"orv-replicakeypwd", -22, 1},
               {"userPasswordX", 0, 0},          {"cn", 0, 0},
               {"", 0, 0}};
  for (const Case& c : cases) {
    LDAPMod m{};
    m.mod_type = const_cast<char*>(c.type);
    EXPECT_EQ(getModPasswordType(&m), c.code) << c.type;
    attr a{};
    a.a_type = const_cast<char*>(c.type);
    EXPECT_EQ(getAttrPasswordType(&a), c.code) << c.type;
    EXPECT_EQ(isEncryptedOrSensitiveAttrType(c.type), c.sensitive) << c.type;
  }
  asyntaxinfo info{};
  // With a schema record the kind comes from asi_wellknown alone; the zeroed record has no names,
  // yet it gives the same 23 as the name "secretkey".
  info.asi_wellknown = ATTR_WK_SECRETKEY;
  EXPECT_EQ(getAttrinfoPasswordType(&info), 23);
  info.asi_wellknown = ATTR_WK_MEMBER;
  EXPECT_EQ(getAttrinfoPasswordType(&info), 0);
  // Null counts as "not a password" and gives 0, so callers need no check of their own.
  EXPECT_EQ(getAttrinfoPasswordType(nullptr), 0);
  EXPECT_EQ(getModPasswordType(nullptr), 0);
}

TEST(AttrKinds, VerifyAndOrder) {
  entry* e = str2entry("dn: cn=a,o=x\nobjectclass: top\nobjectclass: orv-replicationContext\n", 0, 0);
  ASSERT_NE(e, nullptr);
  // The match is with the second objectclass value, so the search has to go past the first.
  // SYNTAX_CIS ignores case and finds it, while SYNTAX_CES compares exactly and does not.
  EXPECT_EQ(verify_attribute(e, "objectclass", "ORV-REPLICATIONCONTEXT", SYNTAX_CIS), 1);
  EXPECT_EQ(verify_attribute(e, "objectclass", "ORV-REPLICATIONCONTEXT", SYNTAX_CES), 0);
  EXPECT_EQ(verify_attribute(e, "objectclass", "person", 0), 0);
  EXPECT_EQ(verify_attribute(e, "cn", "a", 0), 0);  // the RDN value is not an attribute here
  entry_free(e);

  struct Case {
    const char *a, *b;
    // Compared for equality, so the function has to return exactly -1, 0 or 1 and not just a
    // number of the right sign.
    int sign;
  } cases[] = {{"cn", "CN", 0}, {"cn", "sn", -1}, {"sn", "cn", 1}, {"cn;lang-en", "cn", 1},
               {"cn;lang-en", "CN;LANG-EN", 0}, {"cn;binary", "cn;lang-en", -1}};
  // Without records the type texts themselves are compared, ignoring case but including options:
  // "cn;lang-en" sorts after "cn", and "cn;binary" before "cn;lang-en".
  for (const Case& c : cases)
    EXPECT_EQ(compare_asyntaxinfo(nullptr, nullptr, c.a, c.b), c.sign) << c.a << " " << c.b;
  // With records the canonical names decide: commonName sorts as cn.
  char* cnNames[] = {const_cast<char*>("cn"), const_cast<char*>("commonName"), nullptr};
  asyntaxinfo cn{};
  cn.asi_names = cnNames;
  // Only the first side has a record. Its first name, "cn", stands in for "commonName", so the two
  // are equal although the texts differ.
  EXPECT_EQ(compare_asyntaxinfo(&cn, nullptr, "commonName", "cn"), 0);
  EXPECT_EQ(convertAttrLowerCase(), 1);
  setConvertAttrLowerCase(0);
  EXPECT_EQ(convertAttrLowerCase(), 0);
  // The setting outlives the test. Left at 0, it would reach later tests and fail the first check
  // above on a repeated run.
  setConvertAttrLowerCase(1);
}

TEST(ControlText, ReadForms) {
  struct Case {
    const char* text;
    const char* oid;  // null: refused
    int critical;
    const char* value;  // null: no value
    // The length is given because a value may hold zero bytes: AAEC decodes to 00 01 02, which
    // strlen would measure as 0.
    size_t len;
  } cases[] = {
      {"1.2.3", "1.2.3", 0, nullptr, 0},
      {"1.2.3 true", "1.2.3", 1, nullptr, 0},
      {" 1.2.3 false", "1.2.3", 0, nullptr, 0},
      {"1.2.3 true: abc", "1.2.3", 1, "abc", 3},
      {"1.2.3: abc", "1.2.3", 0, "abc", 3},
      {"1.2.3 true:: AAEC", "1.2.3", 1, "\x00\x01\x02", 3},
      {"1.2.3::", "1.2.3", 0, "", 0},
      {"1.2.3 true:: A", nullptr, 0, nullptr, 0},   // bad base64
      {"1.2.3 maybe", nullptr, 0, nullptr, 0},
      {"1.2.3true", nullptr, 0, nullptr, 0},
      {"1.2.3 true:< file:///etc/passwd", nullptr, 0, nullptr, 0},
      {"a.b", nullptr, 0, nullptr, 0},
      {"1..2", nullptr, 0, nullptr, 0},
      {".1", nullptr, 0, nullptr, 0},
      {"", nullptr, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    LDAPControl* ctrl = string2control(c.text);
    // A refused text gives a null control, with no partly filled one to clean up. EXPECT lets the
    // loop go on to the remaining rows.
    if (!c.oid) {
      EXPECT_EQ(ctrl, nullptr) << c.text;
      free(ctrl);
      continue;
    }
    ASSERT_NE(ctrl, nullptr) << c.text;
    EXPECT_STREQ(ctrl->ldctl_oid, c.oid);
    EXPECT_EQ(ctrl->ldctl_iscritical, c.critical) << c.text;
    // No value and an empty value are different results: "1.2.3" leaves bv_val null, while
    // "1.2.3::" sets it to a non-null pointer with length 0.
    if (c.value) {
      ASSERT_NE(ctrl->ldctl_value.bv_val, nullptr) << c.text;
      EXPECT_EQ(std::string(ctrl->ldctl_value.bv_val, ctrl->ldctl_value.bv_len), std::string(c.value, c.len))
          << c.text;
    } else {
      EXPECT_EQ(ctrl->ldctl_value.bv_val, nullptr) << c.text;
    }
    // The OID, the value and the control are separate heap blocks, so the members go first, while
    // the struct can still be read.
    free(ctrl->ldctl_oid);
    free(ctrl->ldctl_value.bv_val);
    free(ctrl);
  }
}

// Frees a null-terminated list whose controls, OIDs and values are all on the heap. A null list is
// accepted. Controls built on the stack, like those in the next test, must not be passed here.
void freeControls(LDAPControl** a) {
  for (LDAPControl** c = a; c && *c; ++c) {
    free((*c)->ldctl_oid);
    free((*c)->ldctl_value.bv_val);
    free(*c);
  }
  free(a);
}

TEST(ControlText, WrittenTextReadsBack) {
  LDAPControl a{}, b{};
  a.ldctl_oid = const_cast<char*>("1.3.6.1.4.1.42.2.27.8.5.1");
  b.ldctl_oid = const_cast<char*>("2.16.840.1.113730.3.4.2");
  b.ldctl_iscritical = 1;
  // The explicit length of 7 is needed because the string begins with a zero byte. The bytes
  // include a newline and "::", which would break the line format if they were written as they
  // are.
  std::string bytes("\x00\xff\n:: x", 7);
  a.ldctl_value.bv_val = bytes.data();
  a.ldctl_value.bv_len = bytes.size();
  LDAPControl* list[] = {&a, &b, nullptr};
  char* text = nullptr;
  int len = 0;
  ASSERT_EQ(control2stringarray(list, &text, &len), 0);
  // The length leaves out the terminator. That it equals strlen also shows that the zero byte of
  // the value was encoded.
  EXPECT_EQ(static_cast<size_t>(len), strlen(text));
  // The first newline in the text ends the line of the first control, so what follows is the whole
  // line of the second: critical, and with no colon after "true" because it has no value.
  EXPECT_STREQ(strchr(text, '\n') + 1, "control: 2.16.840.1.113730.3.4.2 true\n");
  // Read back onto a list that already holds one control.
  LDAPControl** start = static_cast<LDAPControl**>(calloc(2, sizeof(LDAPControl*)));
  // The list has two slots, for this control and the null. The result needs four, so it has to
  // grow, and from here on only the returned pointer is used.
  start[0] = string2control("1.2.3");
  LDAPControl** got = string2controlarray(start, text);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got[1], nullptr);
  ASSERT_NE(got[2], nullptr);
  EXPECT_EQ(got[3], nullptr);
  EXPECT_STREQ(got[1]->ldctl_oid, a.ldctl_oid);
  EXPECT_EQ(std::string(got[1]->ldctl_value.bv_val, got[1]->ldctl_value.bv_len), bytes);
  EXPECT_EQ(got[2]->ldctl_iscritical, 1);
  EXPECT_EQ(got[2]->ldctl_value.bv_val, nullptr);
  free(text);
  // A malformed line leaves the list as it was.
  LDAPControl** same = string2controlarray(got, "control: 1.2.4\nnot a control\n");
  EXPECT_EQ(same, nullptr);
  // The first of the two lines is well formed, so a parser that appended as it went would have
  // left 1.2.4 in this slot. After a failure the caller still owns the old list.
  EXPECT_EQ(got[3], nullptr);
  freeControls(got);
  // A null list still gives an allocated empty string, which the caller frees like any other.
  ASSERT_EQ(control2stringarray(nullptr, &text, &len), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(len, 0);
  free(text);
  // Empty text is no failure: the result is a list holding just its terminator, because a null
  // return means the text was refused.
  LDAPControl** empty = string2controlarray(nullptr, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  free(empty);
}

TEST(OpAttribControl, CarriesTheSetValues) {
  Operation op;
  op.o_creators_name = strdup("cn=admin");
  op.o_create_timestamp = strdup("20240101000000.000000Z");
  // An argument of 1 is refused with 89; 2 and, further down, 0 are accepted.
  EXPECT_EQ(createOpAttribControl(&op, 1), 89);
  ASSERT_EQ(createOpAttribControl(&op, 2), 0);
  ASSERT_NE(op.o_ctrls, nullptr);
  ASSERT_NE(op.o_ctrls[0], nullptr);
  EXPECT_EQ(op.o_ctrls[1], nullptr);
  EXPECT_STREQ(op.o_ctrls[0]->ldctl_oid, OP_ATTRIB_CONTROL_OID);
  // The value is the encoding of the modifications of the set values.
  char* creators[] = {op.o_creators_name, nullptr};
  char* created[] = {op.o_create_timestamp, nullptr};
  LDAPMod m1{}, m2{};
  // The expected bytes are built by hand from the two fields set so far. The encodings are
  // compared byte for byte, so the operation, the spelling of the types and their order all have
  // to agree.
  m1.mod_op = m2.mod_op = LDAP_MOD_REPLACE;
  m1.mod_type = const_cast<char*>("creatorsName");
  m1.mod_values = creators;
  m2.mod_type = const_cast<char*>("createTimestamp");
  m2.mod_values = created;
  LDAPMod* mods[] = {&m1, &m2, nullptr};
  BerElement* ber = nullptr;
  ASSERT_EQ(createBerFromMods(mods, &ber), 0);
  struct berval* want = nullptr;
  // Flattening copies the encoding into a berval of its own, which is why ber can be freed before
  // the comparison.
  ASSERT_EQ(ber_flatten(ber, &want), 0);
  ber_free(ber, 1);
  EXPECT_EQ(std::string(op.o_ctrls[0]->ldctl_value.bv_val, op.o_ctrls[0]->ldctl_value.bv_len),
            std::string(want->bv_val, want->bv_len));
  ber_bvfree(want);
  // A second call replaces the control.
  op.o_modifiers_name = strdup("cn=other");
  ASSERT_EQ(createOpAttribControl(&op, 0), 0);
  // The slot after the first is still null, so the new control took the place of the old one and
  // was not appended.
  EXPECT_EQ(op.o_ctrls[1], nullptr);
  EXPECT_GT(op.o_ctrls[0]->ldctl_value.bv_len, 40u);
}

TEST(ConfigEntry, FromTheConfigurationFile) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/srvutil-cfg-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/orvslapd.conf";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before it is read below.
  std::ofstream(path) << "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\n"
                         "orv-slapdPort: 389\norv-slapdReferral: ldap://a/\n"
                         "orv-slapdReferral: ldap://b/\n\n";
  CFG* h = cfg_init();
  ASSERT_NE(h, nullptr);
  // The file is named on the handle before the bind, so that the bind and the search work from the
  // temporary file.
  ASSERT_EQ(cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str()), 0);
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 0x80), 0);
  CFGMessage* res = nullptr;
  ASSERT_EQ(cfg_search_s(h, "cn=Configuration", 0, "(objectclass=*)", nullptr, 0, &res), 0);
  // The entry is separate from the search result: it is released with entry_free, and the message
  // later with cfg_msgfree.
  entry* e = CFGMessage2Entry(h, cfg_first_entry(h, res));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->e_dn, "cn=Configuration");
  // e_dn keeps the spelling of the file, while e_ndn holds the upper-case form.
  EXPECT_STREQ(e->e_ndn, "CN=CONFIGURATION");
  attr* ref = attr_find(e, "orv-slapdReferral", 0, nullptr);
  ASSERT_NE(ref, nullptr);
  // The two referral lines become one attribute with two values in file order. The slot is checked
  // first because a shorter list would end in null here.
  ASSERT_NE(ref->a_vals[1], nullptr);
  EXPECT_STREQ(ref->a_vals[1]->bv_val, "ldap://b/");
  EXPECT_NE(attr_find(e, "orv-slapdPort", 0, nullptr), nullptr);
  entry_free(e);
  EXPECT_EQ(CFGMessage2Entry(h, nullptr), nullptr);
  cfg_msgfree(res);
  cfg_unbind(h);
  // rmdir removes only an empty directory, so the file has to go first.
  unlink(path.c_str());
  rmdir(tmpl);
}

}  // namespace
