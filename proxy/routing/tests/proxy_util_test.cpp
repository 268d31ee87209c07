// The proxy's DN helpers, and the step that makes the host's connection
// carry the DN of the operation's block.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "proxy/routing/include/proxy_util.h"
#include "platform/host/include/host_operation.h"

namespace {

using namespace ProxyBackend;

// Checks the DN helpers on plain strings and on parsed DNs, then follows processConnectionDN as it
// moves the DN in a parameter block onto a connection and an operation. The helpers that return
// text give it to the caller, so the tests pass it through text, which copies and frees it. The
// connection test is one sequence in which each step starts from the state the previous one left,
// so its steps cannot be reordered.
std::string text(char* s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

// Owns the parsed DN for the length of a scope. It must not be copied, because both copies would
// free the same esc.
struct Parsed {
  explicit Parsed(const char* dn) : esc(dn_normalize_esc(dn)) {}
  ~Parsed() { free_ldap_escDN(&esc); }
  ldap_escDN* esc;
};

TEST(ProxyUtil, DnDepthAndParents) {
  EXPECT_EQ(getDnCount(nullptr), 0u);
  EXPECT_EQ(getDnCount("not a dn"), 0u);
  EXPECT_EQ(getDnCount("o=a"), 1u);
  // Counts RDNs, not attribute values: cn=a+sn=b is one RDN, so the total is 3.
  EXPECT_EQ(getDnCount("cn=a+sn=b,o=c,c=us"), 3u);

  Parsed multi("cn=a+sn=b,o=c,c=us");
  ASSERT_NE(multi.esc, nullptr);
  std::string parent = text(getParentDn(multi.esc));
  // getParentDn keeps a trailing comma, so callers cannot use its text as a DN unchanged. The
  // upper-case variant below has none and equals the normalized form, with the space after the
  // comma gone.
  EXPECT_EQ(parent.back(), ',') << parent;
  EXPECT_EQ(strcasecmp(parent.c_str(), "o=c,c=us,"), 0) << parent;
  Parsed upperOf("cn=a,ou=B, o=c");
  std::string upper = text(getParentDnUpper(upperOf.esc));
  Parsed expected("ou=B,o=c");
  EXPECT_EQ(upper, expected.esc->ndn);

  Parsed top("o=c");
  // A DN with a single RDN has no parent, and the answer is null, not an empty string.
  EXPECT_EQ(getParentDn(top.esc), nullptr);
  EXPECT_EQ(getParentDnUpper(top.esc), nullptr);
  EXPECT_EQ(getParentDn(nullptr), nullptr);
}

TEST(ProxyUtil, AncestorsAsText) {
  struct Case {
    const char* suffix;
    const char* dn;
    bool parent;
  };
  // The comparison is on raw text and ignores case only. A suffix must be the whole DN or follow a
  // comma directly: "xo=a" fails for lack of one, and "ou=x, o=a" fails because a space stands
  // before the suffix. Callers need to normalize spacing first.
  for (const Case& c : {Case{"o=a", "O=A", true}, Case{"o=a", "cn=x,o=a", true}, Case{"o=a", "xo=a", false},
                        Case{"cn=x,o=a", "o=a", false}, Case{"o=a", "ou=x, o=a", false},
                        Case{"o=a", "ou=x,O=a", true}, Case{nullptr, "o=a", false}, Case{"o=a", nullptr, false}}) {
    // Nulls are replaced here because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.suffix ? c.suffix : "null") + " / " + (c.dn ? c.dn : "null"));
    EXPECT_EQ(isParent(c.suffix, c.dn), c.parent);
  }
  EXPECT_TRUE(isSameSubtree("o=a", "cn=x,o=a"));
  EXPECT_TRUE(isSameSubtree("cn=x,o=a", "o=a"));
  EXPECT_FALSE(isSameSubtree("o=a", "o=b"));
}

TEST(ProxyUtil, CapabilitiesRdnArguments) {
  Parsed dn("cn=orv-capabilities,o=a");
  // A value the function would not be expected to write, so finding 7 afterwards shows that the
  // calls with a null argument left the flag alone.
  int flag = 7;
  EXPECT_EQ(is_capabilities_rdn(dn.esc, "cn=orv-capabilities,o=a", nullptr), 1);
  EXPECT_EQ(is_capabilities_rdn(nullptr, "cn=x", &flag), 1);
  EXPECT_EQ(is_capabilities_rdn(dn.esc, nullptr, &flag), 1);
  EXPECT_EQ(flag, 7);
}

TEST(ProxyUtil, GroupListsGoTheGroupsStay) {
  auto* group = reinterpret_cast<ServerGroup*>(0x1000);  // never dereferenced
  Ldap::Vector<Ldap::Vector<ServerGroup*>*> list;
  for (int i = 0; i < 3; ++i) {
    // The inner lists are handed over to cleanupGroupListList, which frees them but not the groups
    // inside. The made-up group address would make a mistaken delete show up.
    auto* inner = new Ldap::Vector<ServerGroup*>();
    inner->add(group);
    list.add(inner);
  }
  list.add(nullptr);
  cleanupGroupListList(list);
  EXPECT_EQ(list.size(), 0u);
}

// A connection with a cached identity: groups, limits, local user.
void cacheIdentity(Connection& conn) {
  // All pointers come from malloc or strdup, because processConnectionDN drops them from the
  // connection. The numbers differ from the reset values, so a field that was not reset is
  // noticed.
  auto* node = static_cast<ConnListNode*>(malloc(sizeof(ConnListNode)));
  node->item = strdup("cn=g1,o=a");
  node->next = nullptr;
  conn.c_groupList = node;
  conn.c_groupListStale = 0;
  conn.c_local_user = strdup("local");
  conn.c_user_type = CONN_USER_ADMIN;
  conn.c_gsl_size = 10;
  conn.c_gsl_time = 20;
  conn.c_gsl_set = 1;
  conn.c_dn_alt = strdup("cn=alt");
}

TEST(ProxyUtil, ConnectionTakesTheBlocksDn) {
  std::unique_ptr<slapi_pblock, void (*)(slapi_pblock*)> pb(slapi_pblock_new(), slapi_pblock_destroy);
  Ldap::RefPtr<Connection> conn(new Connection);
  Operation op;

  EXPECT_EQ(processConnectionDN(nullptr, conn.get(), &op), 80);
  EXPECT_EQ(processConnectionDN(pb.get(), nullptr, &op), 80);
  EXPECT_EQ(processConnectionDN(pb.get(), conn.get(), nullptr), 80);

  // Internal requests keep their identity.
  op.o_internal = 1;
  // The block has no DN yet, and for an internal operation none is filled in: the connection's DN
  // stays null.
  EXPECT_EQ(processConnectionDN(pb.get(), conn.get(), &op), 0);
  EXPECT_EQ(conn->c_dn, nullptr);
  op.o_internal = 0;

  // An empty slot: anybody; the first DN stays the original one.
  conn->c_dn = strdup("cn=first");
  op.o_dn = strdup("cn=first");
  cacheIdentity(*conn.get());
  // With an empty slot, CN=ANYBODY is written to the block and copied to the connection and the
  // operation, and the DN each had before moves to its original field.
  ASSERT_EQ(processConnectionDN(pb.get(), conn.get(), &op), 0);
  char* slot = nullptr;
  ASSERT_EQ(slapi_pblock_get(pb.get(), SLAPI_CONN_DN, &slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot, "CN=ANYBODY");
  EXPECT_STREQ(conn->c_dn, "CN=ANYBODY");
  EXPECT_NE(conn->c_dn, slot) << "the connection must keep its own copy";
  EXPECT_STREQ(conn->c_original_dn, "cn=first");
  EXPECT_STREQ(op.o_dn, "CN=ANYBODY");
  EXPECT_STREQ(op.o_original_dn, "cn=first");
  // What was cached belonged to the old DN, so all of it is reset. Groups or limits left behind
  // would apply to the new identity.
  EXPECT_EQ(conn->c_groupList, nullptr);
  EXPECT_EQ(conn->c_groupListStale, 1);
  EXPECT_EQ(conn->c_local_user, nullptr);
  EXPECT_EQ(conn->c_user_type, CONN_USER_NEW);
  EXPECT_EQ(conn->c_gsl_size, -1);
  EXPECT_EQ(conn->c_gsl_time, -1);
  EXPECT_EQ(conn->c_gsl_set, 0);
  EXPECT_EQ(conn->c_dn_alt, nullptr);

  // The same DN again changes nothing.
  cacheIdentity(*conn.get());
  char* before = conn->c_dn;
  EXPECT_EQ(processConnectionDN(pb.get(), conn.get(), &op), 0);
  // The pointer itself is compared, which shows that the DN was not even reallocated. The cached
  // groups and limits survive as well.
  EXPECT_EQ(conn->c_dn, before);
  EXPECT_NE(conn->c_groupList, nullptr);
  EXPECT_EQ(conn->c_gsl_set, 1);

  // Another DN replaces it; the original stays the first one.
  char* other = strdup("cn=other,o=a");
  // The block stores this pointer without copying it, so the test still has to free the text
  // itself, after taking it out of the block.
  ASSERT_EQ(slapi_pblock_set(pb.get(), SLAPI_CONN_DN, other), 0);
  free(slot);  // the block's earlier text, which nothing else holds
  EXPECT_EQ(processConnectionDN(pb.get(), conn.get(), &op), 0);
  EXPECT_STREQ(conn->c_dn, "cn=other,o=a");
  EXPECT_NE(conn->c_dn, other);
  EXPECT_STREQ(conn->c_original_dn, "cn=first");
  EXPECT_STREQ(op.o_original_dn, "cn=first");
  EXPECT_EQ(conn->c_groupList, nullptr);
  // The block's text is still the block's: freeing it leaves the
  // connection's DN intact (a sanitizer build sees a double free).
  slapi_pblock_set(pb.get(), SLAPI_CONN_DN, nullptr);
  free(other);
  EXPECT_STREQ(conn->c_dn, "cn=other,o=a");
}

}  // namespace
