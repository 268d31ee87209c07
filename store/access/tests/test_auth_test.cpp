// The access test hook on the real tables: write and add-below decisions
// by requester, its refusals, and that it leaves the caller's update
// connection and the database as they were.
#include <gtest/gtest.h>

#include "platform/host/include/plugapi.h"
#include "store/access/tests/acl_env.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_slots.h"

namespace {

using acltest::Values;

class TestAuth : public acltest::AclEnv {
 protected:
  TestAuth() {
    Values top = {{"aclEntry", "group:CN=ANYBODY:normal:rsc"},
                  {"aclEntry", "access-id:CN=WRITER,O=X:normal:rwsc:object:a"}};
    EXPECT_EQ(put(1, -1, "O=X", {"organization"}, "o: x\n", top), 0);
    EXPECT_EQ(put(2, 1, "CN=WRITER,O=X", {"person"}, "sn: w\n"), 0);
    EXPECT_EQ(put(3, 1, "OU=OPEN,O=X", {"organizationalUnit"}, "ou: open\n",
                  {{"aclEntry", "group:CN=ANYBODY:object:a:normal:rsc"}}),
              0);
  }
  int ask(const char* who, const char* dn, int kind, std::vector<const char*> attrs = {}) {
    Operation op;
    std::string bound = who ? who : "";
    op.o_dn = who ? bound.data() : nullptr;
    op.o_tag = OP_TAG_EXTENDED;
    std::vector<char*> list;
    for (const char* a : attrs) list.push_back(const_cast<char*>(a));
    list.push_back(nullptr);
    int rc = rdbm_test_auth(be_.be(), &conn_, &op, dn, kind, attrs.empty() ? nullptr : list.data());
    op.o_dn = nullptr;
    return rc;
  }
};

TEST_F(TestAuth, DecisionsAndRefusals) {
  const struct {
    const char* who;
    const char* dn;
    int kind;
    std::vector<const char*> attrs;
    int rc;
  } cases[] = {
      {"CN=WRITER,O=X", "o=x", 8, {"description"}, 0},
      {"CN=OTHER,O=X", "o=x", 8, {"description"}, 50},
      {nullptr, "o=x", 8, {"description"}, 50},           // anonymous is CN=ANYBODY
      {nullptr, "ou=open,o=x", 16, {}, 0},                 // anybody may add below
      {nullptr, "o=x", 16, {}, 50},
      {"CN=WRITER,O=X", "o=x", 16, {}, 0},
      {"CN=OTHER,O=X", "o=x", 8, {"noSuchAttributeType"}, 0},  // only unknown names: no list
      {"CN=ADMIN", "o=x", 8, {"description"}, 0},
      {"CN=WRITER,O=X", "cn=missing,o=x", 8, {"description"}, 32},
      {"CN=WRITER,O=X", "o=x", 4, {"description"}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ask(c.who, c.dn, c.kind, c.attrs), c.rc) << (c.who ? c.who : "anonymous") << " " << c.dn << " " << c.kind;
}

TEST_F(TestAuth, LeavesTheCallersUpdateAndTheTablesAlone) {
  // An update in progress on the client connection.
  conn_.hdbc_entry = conn(0);
  ASSERT_TRUE(dbx_ok(rdbm_exec_direct(conn(0)->hdbc, "INSERT INTO LDAPS.LDAP_DESC (DEID, AEID) VALUES (77, 77)")));
  const std::string before = rows("SELECT count(*) FROM ldaps.src")[0][0];
  EXPECT_EQ(ask("CN=WRITER,O=X", "o=x", 16), 0);
  EXPECT_EQ(ask("CN=WRITER,O=X", "o=x", 8, {"description"}), 0);
  EXPECT_EQ(conn_.hdbc_entry, conn(0));
  commit();
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.ldap_desc WHERE deid = 77")[0][0], "1");
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.src")[0][0], before);
  for (int i = 0; i < ri()->nconnections; ++i) EXPECT_EQ(conn(i)->in_use, 0) << i;
  conn_.hdbc_entry = nullptr;
}

// The back end the host loads carries the hook in its slot (not the
// stand-in that refuses every request with 53).
TEST(TestAuthSlot, TheLoadedStoreRegistersTheHook) {
  const char* dir = getenv("WEV_BUILD_LIB");
  const std::string lib = std::string(dir ? dir : ".") + "/libsqlstore.so";
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_DATABASE, lib.c_str(), "rdbm_backend_init", 0, nullptr);
  ASSERT_NE(p, nullptr) << lib;
  void* fn = nullptr;
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, -87, &fn), 0);
  ASSERT_NE(fn, nullptr);
  auto hook = reinterpret_cast<int (*)(_Backend*, Connection*, Operation*, const char*, int, char**)>(fn);
  EXPECT_EQ(hook(nullptr, nullptr, nullptr, "o=x", 4, nullptr), 1);  // an unsupported type
  slapi_plugin_free(p);
}

}  // namespace
