// The registries: administration groups, proxy groups, group search
// limits and unique attributes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

namespace {

TEST(AdminGroup, AddFindDestroy) {
  EXPECT_EQ(add_admin_group_member("cn=Admin1, cn=Configuration", "pw", nullptr, "admin1",
                                   nullptr, 0, 0),
            0);
  EXPECT_EQ(add_admin_group_member("CN=ADMIN1,CN=CONFIGURATION", "x", nullptr, nullptr, nullptr, 0, 0),
            68);
  _Admin_group_member* m = find_admin_group_member("cn=admin1,cn=configuration");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->pw, "pw");
  EXPECT_EQ(find_digest_admin_group_member("admin1"), m);
  EXPECT_EQ(find_digest_admin_group_member("nobody"), nullptr);
  destroy_admin_group_members();
  EXPECT_EQ(find_admin_group_member("cn=admin1,cn=configuration"), nullptr);
}

TEST(GlobalAdminGroup, FindByAnyForm) {
  _Global_admin_group_member m{};
  m.dn = strdup("CN=BOSS,O=ACME");
  m.length = static_cast<int>(strlen(m.dn));
  g_GlobalAdminGroupMembers = &m;
  EXPECT_EQ(find_global_admin_group_member("cn=boss, o=Acme"), &m);
  EXPECT_EQ(find_global_admin_group_member("cn=other,o=acme"), nullptr);
  g_GlobalAdminGroupMembers = nullptr;
  free(m.dn);
}

TEST(ProxyGroup, MembersRightsAndTargets) {
  ASSERT_EQ(initProxyGroup(), 0);
  char* values[] = {const_cast<char*>("cn=proxy1,o=acme"), nullptr};
  EXPECT_EQ(proxy_set_list_from_values(1, values), 0);
  entry* e = str2entry("dn: cn=proxygroup,cn=orvpolicies\nmember: cn=Proxy2, o=Acme\n", 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(AddProxyList(e, 2), 0);
  entry_free(e);
  EXPECT_EQ(validate_proxy_right("CN=PROXY1,O=ACME"), 0);
  EXPECT_EQ(validate_proxy_right("cn=proxy2,o=acme"), 0);
  EXPECT_EQ(validate_proxy_right("cn=user,o=acme"), 50);
  EXPECT_EQ(delete_proxy_group_member("cn=proxy2,o=acme", 1), SRV_NOT_A_MEMBER);
  EXPECT_EQ(delete_proxy_group_member("cn=proxy2,o=acme", 2), 0);
  EXPECT_EQ(validate_proxy_right("cn=proxy2,o=acme"), 50);

  char* add[] = {const_cast<char*>("cn=p3,o=acme"), nullptr};
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_ADD;
  mod.mod_type = const_cast<char*>("member");
  mod.mod_values = add;
  LDAPMod* mods[] = {&mod, nullptr};
  EXPECT_EQ(updateProxyGroup(mods, 1), 0);
  EXPECT_EQ(validate_proxy_right("cn=p3,o=acme"), 0);
  mod.mod_op = LDAP_MOD_REPLACE;
  EXPECT_EQ(updateProxyGroup(mods, 1), 0);
  EXPECT_EQ(validate_proxy_right("cn=proxy1,o=acme"), 50);  // replaced

  _Backend be{};
  be.be_root_dn = const_cast<char*>("cn=root");
  add_admin_group_member("cn=admin,cn=configuration", nullptr, nullptr, nullptr, nullptr, 0, 0);
  struct Case {
    const char* target;
    int requester, rc;
  } cases[] = {{"cn=user,o=acme", 3, 0},   {"cn=user,o=acme", 12, 0}, {"CN=ROOT", 12, 50},
               {"cn=admin,cn=configuration", 3, 50}, {"cn=p3,o=acme", 3, 50},
               {"cn=p3,o=acme", 12, 0},    {"not a dn", 3, 49}};
  for (const Case& c : cases)
    EXPECT_EQ(proxyCanProxyAs(c.target, &be, c.requester, 0), c.rc) << c.target << c.requester;
  destroy_admin_group_members();
  EXPECT_EQ(delete_proxy_group_by_type(1), 0);
  EXPECT_EQ(validate_proxy_right("cn=p3,o=acme"), 50);
}

// Who may change the proxy-group entries.
TEST(ProxyGroup, RootAdministratorModifications) {
  struct Case {
    int userType, internal, repl;
    be_callers caller;
    int rc;
  } cases[] = {
      {0xC, 0, 0, BE_CALLER_SERVER, 0},   // root administrator
      {0x14, 0, 0, BE_CALLER_SERVER, 50}, // administration-group member
      {0x24, 0, 0, BE_CALLER_SERVER, 50}, // global administration group
      {0x4, 0, 0, BE_CALLER_SERVER, 50},  // administrator bit alone
      {0x1, 0, 0, BE_CALLER_SERVER, 50},  // ordinary user
      {0x3, 0, 0, BE_CALLER_SERVER, 50},  // anonymous
      {0x3, 1, 0, BE_CALLER_SERVER, 0},   // the host's own request
      {0x3, 2, 0, BE_CALLER_SERVER, 50},  // not the trusted mark
      {0x1, 0, 1, BE_CALLER_SERVER, 0},   // replicated
      {0x1, 0, 0, BE_CALLER_LDIF_IMPORT, 0},
      {0x1, 0, 0, BE_CALLER_BULKLOAD, 0},
  };
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_ADD;
  mod.mod_type = const_cast<char*>("member");
  for (const Case& c : cases) {
    Operation op;
    op.o_user_type = c.userType;
    op.o_internal = c.internal;
    op.o_repl = c.repl;
    _Backend be{};
    be.be_caller = c.caller;
    EXPECT_EQ(is_root_admin_mods(&mod, &op, &be), c.rc)
        << c.userType << " " << c.internal << " " << c.repl << " " << c.caller;
  }
  Operation root;
  root.o_user_type = 0xC;
  EXPECT_EQ(is_root_admin_mods(&mod, &root, nullptr), 0);
  Operation user;
  user.o_user_type = 0x1;
  EXPECT_EQ(is_root_admin_mods(&mod, &user, nullptr), 50);
  EXPECT_EQ(is_root_admin_mods(&mod, nullptr, nullptr), 89);
}

TEST(GroupSearchLimits, RecordsAndLargestLimit) {
  GSLInfoCB* cb = createGSLInfoCB();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(getGSLInfoCB(), cb);
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {"dn: cn=g1,cn=localhost\norv-searchTimeLimit: 30\norv-searchSizeLimit: 100\n", 0},
      {"dn: cn=g2,cn=localhost\norv-searchTimeLimit: 60\norv-searchSizeLimit: 0\n", 0},
      {"dn: cn=g3,cn=orvpolicies\norv-searchTimeLimit: 5\n", 0},
      {"dn: cn=g4,o=elsewhere\norv-searchTimeLimit: 5\n", 53},
      {"dn: cn=g5,cn=localhost\norv-searchTimeLimit: soon\n", 53},
      {"dn: cn=g6,cn=localhost\ncn: g6\n", 53},
  };
  for (const Case& c : cases) {
    entry* e = str2entry(c.text, 1, 0);
    ASSERT_NE(e, nullptr);
    int rc = -5;
    GSLEntry* g = createGSLEntry(e, &rc);
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(g != nullptr, c.rc == 0) << c.text;
    if (g) {
      pthread_mutex_lock(&cb->mutex);
      EXPECT_EQ(insertGSLEntry(g), 0);
      pthread_mutex_unlock(&cb->mutex);
    }
    entry_free(e);
  }
  char* groups[] = {const_cast<char*>("CN=G1,CN=LOCALHOST"), const_cast<char*>("CN=G2,CN=LOCALHOST"),
                    const_cast<char*>("CN=G3,CN=ORVPOLICIES"), nullptr};
  int size = 7, time = 7;
  getMaxGSLEntryLimits(groups, 1, &size, &time);
  EXPECT_EQ(size, 0);  // unlimited wins
  EXPECT_EQ(time, 60);
  getMaxGSLEntryLimits(groups, 2, &size, &time);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(time, 5);
  char* none[] = {const_cast<char*>("CN=OTHER"), nullptr};
  getMaxGSLEntryLimits(none, 1, &size, &time);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(time, -1);
  EXPECT_EQ(deleteGSLEntry("CN=G2,CN=LOCALHOST"), 0);
  EXPECT_EQ(deleteGSLEntry("CN=G2,CN=LOCALHOST"), 1);
  getMaxGSLEntryLimits(groups, 1, &size, &time);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(time, 30);
  freeGSLEntryList(cb->localhost);
  freeGSLEntryList(cb->policies);
  cb->localhost = cb->policies = nullptr;
}

TEST(GroupSearchLimits, ServerDefaults) {
  _Backend be{};
  be.be_size_limit = 500;
  be.be_time_limit = 3600;
  Operation op;
  struct Case {
    int userType, tin, sin, tout, sout;
  } cases[] = {{0, 0, 0, 3600, 500}, {0, 10, 20, 10, 20}, {0, 9999, 9999, 3600, 500},
               {0x4, 0, 0, 0, 0},    {0xC, 9999, 9999, 9999, 9999}};
  for (const Case& c : cases) {
    op.o_user_type = c.userType;
    int t = c.tin, s = c.sin;
    time_t stop = -1;
    EXPECT_EQ(determine_tlimit_slimit(&be, &op, &t, &s, &stop), 0);
    EXPECT_EQ(t, c.tout);
    EXPECT_EQ(s, c.sout);
    EXPECT_EQ(stop == 0, c.tout == 0);
  }
}

TEST(UniqueAttributes, Lists) {
  UAInfoCB* cb = createUAInfoCB();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(addToUAList(0, "mail"), 0);
  EXPECT_EQ(addToUAList(0, "MAIL"), 68);
  EXPECT_EQ(addToUAList(1, "employeeNumber"), 0);
  EXPECT_EQ(addToUAList(2, "x"), 21);
  auto listed = [&](int which, const char* name) {
    for (UAList* u = cb->lists[which]; u; u = u->next)
      if (strcasecmp(u->attrType, name) == 0) return true;
    return false;
  };
  EXPECT_TRUE(listed(0, "Mail"));
  EXPECT_TRUE(listed(1, "employeenumber"));
  EXPECT_FALSE(listed(0, "cn") || listed(1, "cn"));
  EXPECT_EQ(setUAFailedList("uid"), 0);
  EXPECT_STREQ(cb->failed->attrType, "uid");
  EXPECT_EQ(deleteUAList(0, "mail"), 0);
  EXPECT_EQ(deleteUAList(0, "mail"), 1);
  freeUALists();
  EXPECT_FALSE(listed(1, "employeeNumber"));
}

}  // namespace
