// Operational attributes: from the request, from the control, and the
// time and UUID texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <tuple>
#include <vector>

#include "client/include/ber.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"

namespace {

bool isNowish(const char* t) {
  if (!t || strlen(t) != 15 || t[14] != 'Z') return false;
  char* now = nullptr;
  getCurrentGMTTime(&now);
  // The same minute (the test does not straddle many seconds).
  bool same = strncmp(now, t, 12) == 0;
  free(now);
  return same;
}

TEST(OpAttrs, AddWithoutBoundDnIsAnybodyNow) {
  Operation op;
  ASSERT_EQ(setOpAttribsInOperation(&op, OP_TAG_ADD), 0);
  EXPECT_STREQ(op.o_creators_name, "CN=ANYBODY");
  EXPECT_STREQ(op.o_modifiers_name, "CN=ANYBODY");
  EXPECT_TRUE(isNowish(op.o_create_timestamp)) << op.o_create_timestamp;
  EXPECT_STREQ(op.o_create_timestamp, op.o_modify_timestamp);
}

TEST(OpAttrs, ModifySetsOnlyModifierAndTime) {
  Operation op;
  op.o_dn = strdup("CN=ME,O=X");
  ASSERT_EQ(setOpAttribsInOperation(&op, OP_TAG_MODIFY), 0);
  EXPECT_STREQ(op.o_modifiers_name, "CN=ME,O=X");
  EXPECT_TRUE(isNowish(op.o_modify_timestamp));
  EXPECT_EQ(op.o_creators_name, nullptr);
  EXPECT_EQ(op.o_create_timestamp, nullptr);
  EXPECT_EQ(setOpAttribsInOperation(&op, OP_TAG_SEARCH), 1);
  EXPECT_EQ(setOpAttribsInOperation(nullptr, OP_TAG_ADD), 1);
}

// A control value: a sequence of {operation, {type, {values}}}.
std::string controlValue(const std::vector<std::tuple<int, const char*, const char*>>& mods) {
  BerElement* ber = ber_alloc_t(1);
  ber_printf(ber, "{");
  for (auto& [op, type, value] : mods) ber_printf(ber, "{i{s[s]}}", op, type, value);
  ber_printf(ber, "}");
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

TEST(OpAttrs, ControlValuesWinAndTheRestComeFromTheRequest) {
  Operation op;
  op.o_dn = strdup("CN=ME,O=X");
  std::string v = controlValue({{0, "creatorsName", "CN=ORIGIN,O=X"}, {2, "modifyTimestamp", "20200102030405Z"},
                                {0, "description", "ignored"}});
  LDAPControl c = {const_cast<char*>(RDBM_OPATTRS_CONTROL), {static_cast<ber_len_t>(v.size()), v.data()}, 0};
  ASSERT_EQ(setOpAttribsInOperationFromControls(&op, &c), 0);
  EXPECT_STREQ(op.o_creators_name, "CN=ORIGIN,O=X");
  EXPECT_STREQ(op.o_modify_timestamp, "20200102030405Z");
  EXPECT_EQ(op.o_modifiers_name, nullptr);
  ASSERT_EQ(setOpAttribsInOperation(&op, OP_TAG_ADD), 0);
  EXPECT_STREQ(op.o_creators_name, "CN=ORIGIN,O=X");
  EXPECT_STREQ(op.o_modify_timestamp, "20200102030405Z");
  EXPECT_STREQ(op.o_modifiers_name, "CN=ME,O=X");
  EXPECT_TRUE(isNowish(op.o_create_timestamp));

  // A delete among the modifications, and a value that is no BER at all.
  Operation bad;
  std::string d = controlValue({{1, "creatorsName", "CN=X"}});
  LDAPControl dc = {const_cast<char*>(RDBM_OPATTRS_CONTROL), {static_cast<ber_len_t>(d.size()), d.data()}, 0};
  EXPECT_EQ(setOpAttribsInOperationFromControls(&bad, &dc), 2);
  EXPECT_EQ(bad.o_creators_name, nullptr);
  std::string junk = "\x30\x10\x30\x0e\x02";
  LDAPControl jc = {const_cast<char*>(RDBM_OPATTRS_CONTROL), {static_cast<ber_len_t>(junk.size()), junk.data()}, 0};
  EXPECT_NE(setOpAttribsInOperationFromControls(&bad, &jc), 0);
  EXPECT_EQ(setOpAttribsInOperationFromControls(&bad, nullptr), 1);
  std::string empty = controlValue({});
  LDAPControl ec = {const_cast<char*>(RDBM_OPATTRS_CONTROL), {static_cast<ber_len_t>(empty.size()), empty.data()}, 0};
  EXPECT_EQ(setOpAttribsInOperationFromControls(&bad, &ec), 0);
}

TEST(OpAttrs, TimeFormats) {
  char db[] = "2026-12-27-06.15.01.123456";
  char out[23];
  int len = 0;
  ASSERT_EQ(removeDashesFromTimeFormat(db, out, &len), 0);
  EXPECT_STREQ(out, "20261227061501.123456Z");
  EXPECT_EQ(len, 22);
  char* back = addDashesToTimeFormat(out);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, db);
  free(back);
  ASSERT_EQ(removeDashesFromTimeFormat(db, nullptr, nullptr), 0);  // in place
  EXPECT_STREQ(db, "20261227061501.123456Z");
  EXPECT_EQ(removeDashesFromTimeFormat(nullptr, out, &len), 1);
  EXPECT_EQ(addDashesToTimeFormat("20261227061501Z"), nullptr);
}

TEST(OpAttrs, EntryUuidAndBooleans) {
  const std::pair<std::string, int> uuids[] = {
      {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", 0}, {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 0},
      {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg", 21}, {"0a1b2c3d4e5f-6071-8293-a4b5c6d7e8f9-", 21},
      {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f", 21},  {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f90", 21}};
  for (auto& [u, rc] : uuids) EXPECT_EQ(validate_entryUUID(u.c_str(), static_cast<int>(u.size())), rc) << u;
  entry* e = str2entry("dn: cn=u,o=x\ncn: u\n", 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(AddMergeEntryUUID("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", e, 1), 0);
  EXPECT_EQ(AddMergeEntryUUID(nullptr, e, 1), 0);
  attr* a = attr_find(e, "orv-entryuuid", 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a->a_vals[0]->bv_val, a->a_vals[0]->bv_len), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  entry_free(e);

  int out = 9;
  EXPECT_EQ(ConvertBool(&out, "TrUe"), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(ConvertBool(&out, "fALSE"), 0);
  EXPECT_EQ(ConvertBool(&out, "yes"), -1);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(BoolCompare(1, "true"), 0);
  EXPECT_EQ(BoolCompare(0, "whatever"), 0);
  EXPECT_EQ(BoolCompare(0, "TRUE"), 1);
  EXPECT_EQ(BoolCompare(1, "false"), 1);
}

// Without a schema that marks the naming attribute, no DN names the
// capabilities subentry; a DN that does not parse gives its error.
TEST(OpAttrs, CapabilitiesRdnNeedsItsAttribute) {
  ldap_escDN* esc = nullptr;
  int result = 7;
  EXPECT_EQ(is_capabilities_rdn(&esc, "cn=orv-capabilities,cn=localhost", &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(esc, nullptr);
  EXPECT_EQ(is_capabilities_rdn(&esc, "cn=orv-capabilities,cn=localhost", &result, 1), 0);
  ASSERT_NE(esc, nullptr);
  free_ldap_escDN(&esc);
  EXPECT_EQ(is_capabilities_rdn(&esc, "not a dn", &result, 0), 34);
  EXPECT_EQ(result, 0);
}

}  // namespace
