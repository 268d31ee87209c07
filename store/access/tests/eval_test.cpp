// The access decision on a directory on the real tables: administrator
// table, then owners, then the ACL in force, with static, nested and
// dynamic groups; every rule next to a requester just outside it.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <tuple>
#include <vector>

#include "store/access/include/acl_eval.h"
#include "store/access/tests/acl_env.h"
#include "platform/host/include/host_operation.h"
#include "store/search/include/entry_cache.h"

namespace {

using acltest::Values;

constexpr const char* U1 = "CN=U1,O=X";
constexpr const char* U2 = "CN=U2,O=X";
constexpr const char* U3 = "CN=U3,O=X";
constexpr const char* U4 = "CN=U4,O=X";
constexpr const char* U5 = "CN=U5,O=X";
constexpr const char* OWNER = "CN=OWNER,O=X";
constexpr const char* ADMIN = "CN=ADMIN";
constexpr const char* ANON = nullptr;

// Pseudo access type of the table: attributes returned with values, the
// answer read from the attribute's denied mark.
constexpr int READ = ACL_OP_READ;

class Decisions : public acltest::AclEnv {
 protected:
  Decisions() {
    auto acl = [](std::initializer_list<const char*> values) {
      Values v;
      for (const char* s : values) v.emplace_back("aclEntry", s);
      return v;
    };
    Values top = acl({"group:CN=ANYBODY:normal:rsc"});
    top.emplace_back("entryOwner", "access-id:CN=OWNER,O=X");
    EXPECT_EQ(put(1, -1, "O=X", {"organization"}, "o: x\n", top), 0);
    for (auto [eid, dn, sn] : {std::tuple{2u, U1, "one"}, {3u, U2, "two"}, {4u, U3, "three"}, {7u, U4, "four"}})
      EXPECT_EQ(put(eid, 1, dn, {"person"}, std::string("sn: ") + sn + "\n"), 0);
    EXPECT_EQ(put(5, 1, OWNER, {"person"}, "sn: owner\n"), 0);
    // The entry itself may delete itself; anybody may add below it.
    EXPECT_EQ(put(6, 1, U5, {"person"}, "sn: five\n",
                  acl({"access-id:CN=THIS:object:d", "group:CN=ANYBODY:object:a:normal:rsc"})),
              0);
    EXPECT_EQ(put(10, 1, "CN=G1,O=X", {"groupOfNames"}, "member: cn=u1,o=x\nmember: cn=u4,o=x\n"), 0);
    EXPECT_EQ(put(11, 1, "CN=G2,O=X", {"groupOfUniqueNames"}, "uniquemember: cn=u2,o=x\n"), 0);
    EXPECT_EQ(put(12, 1, "CN=NEST,O=X", {"orv-nestedGroup"}), 0);
    EXPECT_EQ(link(12, 10), 0);
    EXPECT_EQ(put(13, 1, "CN=DYN,O=X", {"groupOfURLs"}, "memberurl: ldap:///o=x??sub?(sn=three)\n"), 0);
    const struct {
      unsigned eid;
      const char* dn;
      Values restricted;
    } units[] = {
        {20, "OU=A,O=X", acl({"group:CN=G1,O=X:object:d"})},
        {21, "OU=B,O=X", acl({"group:CN=G2,O=X:object:a"})},
        {22, "OU=C,O=X", acl({"group:CN=NEST,O=X:object:d"})},
        {23, "OU=D,O=X", acl({"group:CN=DYN,O=X:object:d"})},
        {24, "OU=E,O=X", acl({"access-id:CN=U1,O=X:object:a", "group:CN=G1,O=X:object:d"})},
        {25, "OU=F,O=X", acl({"group:CN=G1,O=X:object:d", "group:CN=AUTHENTICATED:object:deny:d"})},
        {26, "OU=G,O=X", acl({"group:CN=ANYBODY:object:a", "group:CN=AUTHENTICATED:object:d"})},
        {27, "OU=H,O=X", {{"entryOwner", "group:CN=G2,O=X"}}},
        {28, "OU=P,O=X",
         acl({"access-id:CN=U1,O=X:at.cn:rs:at.ou:rs", "group:CN=AUTHENTICATED:normal:rsc",
              "group:CN=G1,O=X:at.sn:deny:r"})},
        {29, "OU=Q,O=X", acl({"access-id:CN=U1,O=X:normal:rs", "group:CN=G1,O=X:normal:rwsc:sensitive:rsc"})},
        {30, "OU=S,O=X", acl({"group:CN=ANYBODY:normal:rsc:at.cn:deny:s"})},
        {40, "OU=J,O=X", {{"orv-filterAclEntry", "group:CN=G1,O=X:(ou=j1):object:d"}}},
    };
    for (const auto& u : units) {
      std::string ou = u.dn;
      ou = ou.substr(3, ou.find(',') - 3);
      EXPECT_EQ(put(u.eid, 1, u.dn, {"organizationalUnit"}, "ou: " + ou + "\n", u.restricted), 0) << u.dn;
    }
    EXPECT_EQ(put(31, 30, "CN=HIDDEN,OU=S,O=X", {"person"}, "sn: hidden\n"), 0);
    EXPECT_EQ(put(41, 40, "OU=J1,OU=J,O=X", {"organizationalUnit"}, "ou: j1\n"), 0);
    EXPECT_EQ(put(42, 40, "OU=J2,OU=J,O=X", {"organizationalUnit"}, "ou: j2\n"), 0);
    commit();
    EXPECT_EQ(dyn_.dyn_grps_initialize(be_.be(), conn(1)), 0);
  }


  // The record of who (null: anonymous) asking about target on pooled
  // connection 0, with target's entry taken from the entry cache; for an
  // add, about a new entry below target (0: the root).
  class Asking {
   public:
    Asking(Decisions& env, const char* who, unsigned target, bool add = false, int lock = ENTRY_READ_LOCK)
        : env_(env), target_(target), bound_(who ? who : ""), dn_(target ? env.dns_[target] : "") {
      op_.o_dn = who ? bound_.data() : nullptr;
      r_ = env.req(0, &op_);
      EXPECT_EQ(CreateAccessRequestStruct(&ari), 0);
      EXPECT_EQ(set_access_req_info_vals(ari, &op_), 0);
      ari->req = &r_;
      ari->targetdn = target ? dn_.data() : nullptr;
      if (add) {
        ari->targeteid = 900;
        ari->parenteid = target ? static_cast<int>(target) : -1;
      } else {
        ari->targeteid = static_cast<int>(target);
        ari->parenteid = env.parents_[target];
        EXPECT_EQ(entry_cache_get_entry(target, &r_, &e, lock), 0);
      }
    }
    ~Asking() {
      if (e) entry_cache_release_entry_lock(env_.ri(), target_, &e, 0);
      FreeAccessRequestInfoStruct(ari);
      op_.o_dn = nullptr;
      env_.rollback();
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;
    accessrequestinfo* ari = nullptr;
    entry* e = nullptr;

   private:
    Decisions& env_;
    unsigned target_;
    std::string bound_, dn_;
    Operation op_;
    _RDBMRequest r_{};
  };

  // The answer for who asking for op on target (as Asking) and, for
  // attribute access, attr. For READ 0 or 50 from the attribute's denied
  // mark.
  int decide(const char* who, int op, unsigned target, const char* attr = nullptr) {
    unbind();  // one requester per connection
    Asking q(*this, who, target, op == ACL_OP_ADD);
    attrstruct* a = attr ? attrs({{attr, ""}}, 0) : nullptr;
    int rc = op == ACL_OP_SEARCH ? ProcessAcls(q.ari, op, a, nullptr, q.e)
             : op == READ || op == ACL_OP_COMPARE ? ProcessAcls(q.ari, op, nullptr, a, q.e)
                                                 : ProcessAcls(q.ari, op, a, nullptr, q.e);
    if (rc == 0 && op == READ && a) rc = a->denied == 0 ? 0 : 50;
    FreeAttrStruct(a);
    return rc;
  }
};

TEST_F(Decisions, EveryRuleBesideARequesterJustOutsideIt) {
  const struct {
    const char* who;
    int op;
    unsigned target;
    const char* attr;
    int want;
  } cases[] = {
      // The administrator table decides first.
      {ADMIN, ACL_OP_DELETE, 20, nullptr, 0},
      {ADMIN, ACL_OP_ADD, 0, nullptr, 0},
      {ADMIN, READ, 28, "userPassword", 0},
      {U1, ACL_OP_ADD, 0, nullptr, 50},  // below the root: the root's ACL, no object rights
      // Owners (inherited from O=X) come next.
      {OWNER, ACL_OP_DELETE, 20, nullptr, 0},
      {U2, ACL_OP_DELETE, 20, nullptr, 50},
      // An owner named as a group.
      {U2, ACL_OP_DELETE, 27, nullptr, 0},
      {U1, ACL_OP_DELETE, 27, nullptr, 50},
      // Static group through member, uniquemember; nested; dynamic.
      {U1, ACL_OP_DELETE, 20, nullptr, 0},
      {U4, ACL_OP_DELETE, 20, nullptr, 0},
      {U3, ACL_OP_DELETE, 20, nullptr, 50},
      {U2, ACL_OP_ADD, 21, nullptr, 0},
      {U1, ACL_OP_ADD, 21, nullptr, 50},
      {U1, ACL_OP_DELETE, 22, nullptr, 0},
      {U2, ACL_OP_DELETE, 22, nullptr, 50},
      {U3, ACL_OP_DELETE, 23, nullptr, 0},
      {U2, ACL_OP_DELETE, 23, nullptr, 50},
      // An access-id subject replaces the requester's group rights ...
      {U1, ACL_OP_DELETE, 24, nullptr, 50},
      {U1, ACL_OP_ADD, 24, nullptr, 0},
      // ... of that requester only.
      {U4, ACL_OP_DELETE, 24, nullptr, 0},
      {U4, ACL_OP_ADD, 24, nullptr, 50},
      // A deny within the group set beats a grant of another subject.
      {U1, ACL_OP_DELETE, 25, nullptr, 50},
      // Anonymous matches CN=ANYBODY only.
      {ANON, ACL_OP_ADD, 26, nullptr, 0},
      {ANON, ACL_OP_DELETE, 26, nullptr, 50},
      {U2, ACL_OP_DELETE, 26, nullptr, 0},
      // CN=THIS: the entry itself joins those rights to its group set.
      {U5, ACL_OP_DELETE, 6, nullptr, 0},
      {U5, ACL_OP_ADD, 6, nullptr, 0},
      {U1, ACL_OP_DELETE, 6, nullptr, 50},
      {U1, ACL_OP_ADD, 6, nullptr, 0},
      // Attributes: the single attribute of an access-id subject first.
      {U1, READ, 28, "cn", 0},
      {U1, READ, 28, "sn", 50},  // a specific ACL leaves the group levels out
      {U4, READ, 28, "sn", 50},  // group single-attribute deny
      {U4, READ, 28, "cn", 0},   // group class grant
      {U2, READ, 28, "sn", 0},
      {U2, READ, 28, "homePhone", 50},  // no grant for the sensitive class
      {U2, READ, 28, "modifyTimestamp", 0},  // system attributes are readable by default
      {U2, ACL_OP_MODIFY, 28, "modifyTimestamp", 50},
      {ANON, READ, 28, "cn", 50},
      {U2, ACL_OP_COMPARE, 28, "sn", 0},
      // An access-id class grant makes the requester's groups irrelevant.
      {U1, READ, 29, "cn", 0},
      {U1, ACL_OP_MODIFY, 29, "cn", 50},
      {U4, ACL_OP_MODIFY, 29, "cn", 0},
      {U1, READ, 29, "homePhone", 50},
      {U4, READ, 29, "homePhone", 0},
      // Search: filter attributes, the entry's name, the attributes asked.
      {U2, ACL_OP_SEARCH, 30, "userPassword", 50},
      {U2, ACL_OP_SEARCH, 30, "description", 0},
      {U2, ACL_OP_COMPARE, 30, "userPassword", 16},
      {U2, READ, 30, "userPassword", 50},
      {U2, READ, 31, "sn", 50},             // cn of the name may not be searched
      {U2, ACL_OP_COMPARE, 31, "sn", 32},   // ... so the entry is not there
      {U2, ACL_OP_SEARCH, 31, "sn", 50},
      // Filter ACLs apply to the entries their filter selects.
      {U1, ACL_OP_DELETE, 41, nullptr, 0},
      {U1, ACL_OP_DELETE, 42, nullptr, 50},
      {U2, ACL_OP_DELETE, 41, nullptr, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.who ? c.who : "anonymous") << " op " << c.op << " on " << c.target << " "
                                    << (c.attr ? c.attr : ""));
    EXPECT_EQ(decide(c.who, c.op, c.target, c.attr), c.want);
  }
}

// What the restricted attributes show of the ACL and owners in force.
TEST_F(Decisions, RestrictedAttributesShowWhatIsInForce) {
  ASSERT_EQ(put(90, -1, "O=Y", {"organization"}, "o: y\n"), 0);
  auto shown = [&](const char* who, unsigned target, std::initializer_list<const char*> names) {
    Asking q(*this, who, target);
    Values asked;
    for (const char* n : names) asked.emplace_back(n, "");
    attrstruct* list = attrs(asked, 0);
    EXPECT_EQ(GetRestrictedAttribute(q.ari, &list, 0, q.e), 0);
    std::vector<std::string> out;
    for (attrstruct* a = list; a; a = a->next) out.push_back(std::string(a->name) + "=" + (a->value ? a->value : ""));
    std::sort(out.begin(), out.end());
    FreeAttrStruct(list);
    return out;
  };
  using Shown = std::vector<std::string>;
  const std::initializer_list<const char*> all = {"aclEntry", "aclPropagate", "aclSource", "entryOwner",
                                                  "ownerSource", "ownerPropagate"};
  EXPECT_EQ(shown(ADMIN, 20, all),
            (Shown{"aclEntry=group:CN=G1,O=X:object:d", "aclPropagate=TRUE", "aclSource=OU=A,O=X",
                   "entryOwner=access-id:CN=OWNER,O=X", "ownerPropagate=TRUE", "ownerSource=O=X"}));
  // Under a filter ACL there is no aclEntry; the effective ACL is the
  // merged subjects without their filters.
  EXPECT_EQ(shown(ADMIN, 41, {"aclEntry", "orv-filterAclEntry", "orv-effectiveAcl", "aclSource"}),
            (Shown{"aclSource=OU=J,O=X", "orv-effectiveAcl=group:CN=G1,O=X:object:d"}));
  EXPECT_EQ(shown(ADMIN, 40, {"orv-filterAclEntry", "orv-filterAclInherit"}),
            (Shown{"orv-filterAclEntry=group:CN=G1,O=X:(ou=j1):object:d", "orv-filterAclInherit=TRUE"}));
  // Without owners anywhere the administrator owns the entry.
  EXPECT_EQ(shown(ADMIN, 90, {"entryOwner"}), (Shown{"entryOwner=access-id:CN=ADMIN"}));
  // A requester sees only what it may search: here the sources, system
  // attributes readable by default.
  EXPECT_EQ(shown(U2, 20, all), (Shown{"aclSource=OU=A,O=X", "ownerSource=O=X"}));
}

TEST_F(Decisions, SplitLevelEntriesNeedTheirOwnPropagatingAclAndOwners) {
  char suffix[] = "O=X";
  char* suffixes[] = {suffix, nullptr};
  be_.be()->be_suffix = suffixes;
  const std::string split = "objectclass: orv-splitlevelParent\n";
  const std::string own = "aclentry: group:cn=anybody:normal:rsc\nentryowner: access-id:cn=u1,o=x\n";
  const struct {
    std::string ldif;
    int rc;
    bool marked;
  } cases[] = {
      {"dn: ou=p,o=x\nobjectclass: organizationalUnit\n", 0, false},
      {"dn: o=x\n" + split, 0, true},
      {"dn: ou=p,o=x\n" + split + own, 0, true},
      {"dn: ou=p,o=x\n" + split + own + "aclpropagate: TRUE\nownerpropagate: true\n", 0, true},
      {"dn: ou=p,o=x\n" + split + "orv-filteraclinherit: FALSE\n", 0, true},
      {"dn: ou=p,o=x\n" + split + "orv-filteraclinherit: true\n", 53, false},
      {"dn: ou=p,o=x\n" + split + own + "aclpropagate: false\n", 53, false},
      {"dn: ou=p,o=x\n" + split + own + "ownerpropagate: FALSE\n", 53, false},
      {"dn: ou=p,o=x\n" + split + "entryowner: access-id:cn=u1,o=x\n", 53, false},
      {"dn: ou=p,o=x\n" + split + "aclentry: group:cn=anybody:normal:rsc\n", 53, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ldif);
    entry* e = str2entry(c.ldif.c_str(), 1, 0);
    ASSERT_NE(e, nullptr);
    Operation op;
    EXPECT_EQ(checkForSplitAclsOnAdd(be_.be(), &op, e), c.rc);
    EXPECT_EQ(op.o_flags[1] != 0, c.marked);
    entry_free(e);
  }
  Operation op;
  EXPECT_EQ(checkForSplitAclsOnAdd(be_.be(), &op, nullptr), 1);
  be_.be()->be_suffix = nullptr;
}

// The request holds the group entry it changes; gathering the requester's
// groups must not lock it a second time.
TEST_F(Decisions, AGroupChangedByItsOwnMemberIsNotLockedTwice) {
  ASSERT_EQ(put(14, 1, "CN=G5,O=X", {"groupOfNames"}, "member: cn=u1,o=x\n",
                {{"aclEntry", "group:CN=G5,O=X:normal:rwsc"}}),
            0);
  unbind();
  Asking q(*this, U1, 14, false, ENTRY_WRITE_LOCK);
  attrstruct* a = attrs({{"description", ""}}, 0);
  EXPECT_EQ(ProcessAcls(q.ari, ACL_OP_MODIFY, a, nullptr, q.e), 0);
  FreeAttrStruct(a);
}

TEST(DecisionHelpers, DnCompareAndClassPermissions) {
  const struct {
    const char *a, *b;
    int rc;
  } dns[] = {{nullptr, "o=x", 2}, {"o=x", nullptr, 2}, {"cn=A, o=X", "CN=a,O=x", 0}, {"cn=a,o=x", "cn=b,o=x", 3},
             {"not a dn", "cn=b,o=x", 1}};
  for (const auto& c : dns) EXPECT_EQ(DnCompare(c.a, c.b), c.rc) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
  permstruct system{ACL_CLASS_SYSTEM, nullptr, ACL_PERM_R, 0, nullptr};
  permstruct normal{ACL_CLASS_NORMAL, nullptr, ACL_PERM_R | ACL_PERM_W, 0, &system};
  int granted = 0;
  EXPECT_EQ(EvalClassPerms(&normal, ACL_CLASS_NORMAL | ACL_CLASS_SYSTEM, ACL_PERM_R, &granted, nullptr), 0);
  EXPECT_EQ(granted, ACL_CLASS_NORMAL | ACL_CLASS_SYSTEM);
  granted = 0;
  EXPECT_EQ(EvalClassPerms(&normal, ACL_CLASS_NORMAL | ACL_CLASS_SYSTEM, ACL_PERM_W, &granted, nullptr), 50);
  EXPECT_EQ(granted, ACL_CLASS_NORMAL);
  permstruct unnamed{ACL_CLASS_ATTR, nullptr, ACL_PERM_R, 0, nullptr};
  EXPECT_EQ(EvalClassPerms(&unnamed, ACL_CLASS_ATTR, ACL_PERM_R, &granted, nullptr), 89);
  EXPECT_EQ(GetOpPermission(9), -1);
}

}  // namespace
