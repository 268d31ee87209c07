// Tests of the directory's own controls and extended-request values: each
// value byte for byte, the persistent-search arguments, the entry-change
// parser, and proxied authorisation always critical with the RFC 4370
// value.
#include "client/include/ldap_dircontrols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each test builds a value through the library and compares it with bytes put together
// independently by the small helpers here. The helpers nest the way the encoding does: texts are
// joined and the result is wrapped in a sequence. Controls are released one at a time through a
// temporary list, and request values with ber_bvfree. The entry-change parser is driven from a
// table instead, with hand-made controls that the test keeps on the stack.
Bytes bytesOf(const struct berval *bv) {
  auto *p = reinterpret_cast<const unsigned char *>(bv->bv_val);
  return Bytes(p, p + bv->bv_len);
}

// Puts the control into a list of one, whose second, zeroed slot ends it. The array must come from
// the heap because ldap_controls_free releases it together with the control.
void drop(LDAPControl *c) {
  auto **list = static_cast<LDAPControl **>(std::calloc(2, sizeof(LDAPControl *)));
  list[0] = c;
  ldap_controls_free(list);
}

// Unbinding in the destructor also covers a test that a failed ASSERT leaves early.
struct Session {
  LDAP *ld = ldap_init("127.0.0.1", 389);
  ~Session() { ldap_unbind(ld); }
};

// The fast encoder closes sequences with four length octets.
Bytes seq(const Bytes &contents) {
  // Only the last length octet is filled, so the contents must stay below 256 bytes.
  Bytes out{0x30, 0x84, 0, 0, 0, static_cast<unsigned char>(contents.size())};
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Uses the one-octet short length form, so the text may have at most 127 bytes.
Bytes str(const std::string &s) {
  Bytes out{0x04, static_cast<unsigned char>(s.size())};
  for (char c : s)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PersistentSearch, RequestValueAndArguments) {
  Session s;
  LDAPControl *c = nullptr;
  // 15 is 1 + 2 + 4 + 8, which asks for all four change types at once.
  ASSERT_EQ(ldap_create_persistentsearch_control(s.ld, 15, 1, 1, 'F', &c), 0);
  EXPECT_STREQ(c->ldctl_oid, "2.16.840.1.113730.3.4.3");
  EXPECT_NE(c->ldctl_iscritical, 0);
  // Three integers of three bytes each make nine content bytes, so the value starts 30 84 00 00 00
  // 09.
  EXPECT_EQ(bytesOf(&c->ldctl_value), seq({0x02, 0x01, 0x0F, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}));
  drop(c);
  ASSERT_EQ(ldap_create_persistentsearch_control(s.ld, 4, 0, 0, 0, &c), 0);
  EXPECT_EQ(c->ldctl_iscritical, 0);
  drop(c);
  // 3 would combine two change types, and only a single type or 15 is accepted.
  EXPECT_EQ(ldap_create_persistentsearch_control(s.ld, 3, 0, 0, 'T', &c), 89);
  EXPECT_EQ(ldap_create_persistentsearch_control(s.ld, 1, 2, 0, 'T', &c), 89);
  EXPECT_EQ(ldap_create_persistentsearch_control(nullptr, 1, 0, 0, 'T', &c), 89);
}

TEST(PersistentSearch, EntryChangeNotifications) {
  Session s;
  // A type, present or number of -1 and a null prev mean that the parser must leave that output
  // alone. The third row shows a plain INTEGER taken as the change type, and a number that follows
  // without a previous DN.
  struct Case {
    Bytes value;
    const char *oid;
    int rc, type;
    const char *prev;
    int present, number;
  } cases[] = {
      {cat({{0x30, 0x03}, {0x0A, 0x01, 0x01}}), LDAP_CONTROL_ENTRYCHANGE, 0, 1, nullptr, -1, -1},
      {cat({{0x30, 0x0B}, {0x0A, 0x01, 0x08}, str("cn=a"), {0x02, 0x01, 0x2A}}), LDAP_CONTROL_ENTRYCHANGE, 0, 8,
       "cn=a", 1, 42},
      {cat({{0x30, 0x06}, {0x02, 0x01, 0x04}, {0x02, 0x01, 0x07}}), LDAP_CONTROL_ENTRYCHANGE, 0, 4, nullptr, 1, 7},
      {{}, LDAP_CONTROL_ENTRYCHANGE, 84, -1, nullptr, -1, -1},
      {{0x31, 0x00}, LDAP_CONTROL_ENTRYCHANGE, 84, -1, nullptr, -1, -1},
      {cat({{0x30, 0x03}, {0x0A, 0x01, 0x01}}), "1.2.840.113556.1.4.474", 93, -1, nullptr, -1, -1},
  };
  for (const Case &k : cases) {
    // The control borrows the OID and value from the table, so it must not be passed to a free
    // function.
    LDAPControl ctl = {const_cast<char *>(k.oid),
                       {static_cast<ber_len_t>(k.value.size()),
                        reinterpret_cast<char *>(const_cast<unsigned char *>(k.value.data()))},
                       0};
    LDAPControl *list[] = {&ctl, nullptr};
    int type = -1, present = -1, number = -1;
    char *prev = nullptr;
    EXPECT_EQ(ldap_parse_entrychange_control(s.ld, list, &type, &prev, &present, &number), k.rc);
    EXPECT_EQ(type, k.type);
    if (k.prev)
      EXPECT_STREQ(prev, k.prev);
    else
      EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(present, k.present);
    EXPECT_EQ(number, k.number);
    // The parser hands the DN text over to the caller; freeing null in the other cases does
    // nothing.
    std::free(prev);
  }
  LDAPControl *empty[] = {nullptr};
  // With an empty list nothing is parsed, so the call succeeds even without a single output
  // pointer.
  EXPECT_EQ(ldap_parse_entrychange_control(s.ld, empty, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ldap_parse_entrychange_control(s.ld, nullptr, nullptr, nullptr, nullptr, nullptr), 89);
}

TEST(ProxiedAuthorisation, AlwaysCriticalWithTheIdentityAsValue) {
  LDAPControl *c = nullptr;
  // No session is needed, and the criticality of 5 is stored as 1. Zero is refused below, so the
  // control cannot be made non-critical.
  ASSERT_EQ(ldap_create_proxyauth_control(nullptr, "dn:cn=a", 5, &c), 0);
  EXPECT_STREQ(c->ldctl_oid, "2.16.840.1.113730.3.4.18");
  EXPECT_EQ(c->ldctl_iscritical, 1);
  EXPECT_EQ(std::string(c->ldctl_value.bv_val, c->ldctl_value.bv_len), "dn:cn=a");
  EXPECT_EQ(c->ldctl_value.bv_val[7], 0); // readers of a C text see the same identity
  drop(c);
  EXPECT_EQ(ldap_create_proxyauth_control(nullptr, "dn:cn=a", 0, &c), 89);
  EXPECT_EQ(ldap_create_proxyauth_control(nullptr, nullptr, 1, &c), 89);

  char *text = nullptr;
  // The prefix is recognised in any case and kept as written; it is added only where it is
  // missing, so it never appears twice.
  ASSERT_EQ(ldap_proxy_dn_prefix(&text, "DN:cn=a"), 0);
  EXPECT_STREQ(text, "DN:cn=a");
  std::free(text);
  ASSERT_EQ(ldap_proxy_dn_prefix(&text, "cn=a"), 0);
  EXPECT_STREQ(text, "dn:cn=a");
  std::free(text);
  EXPECT_EQ(ldap_proxy_dn_prefix(nullptr, "cn=a"), 89);

  LDAPControl **list = nullptr;
  // Starts the list when it is null and appends on the next call. The prefixed text is a separate
  // allocation that the caller frees, which has to happen before text is reused.
  ASSERT_EQ(ldap_proxy_control(&text, "cn=a", &list), 0);
  EXPECT_STREQ(text, "dn:cn=a");
  std::free(text);
  ASSERT_EQ(ldap_proxy_control(&text, "dn:cn=b", &list), 0);
  std::free(text);
  ASSERT_NE(list[0], nullptr);
  ASSERT_NE(list[1], nullptr);
  EXPECT_EQ(list[2], nullptr);
  EXPECT_EQ(list[0]->ldctl_iscritical, 1); // an ignoring server must not run it with the proxy's rights
  EXPECT_EQ(std::string(list[1]->ldctl_value.bv_val, list[1]->ldctl_value.bv_len), "dn:cn=b");
  ldap_controls_free(list);
}

TEST(DirectoryControls, ValuesAndCriticality) {
  char g1[] = "cn=g1", g2[] = "cn=g2";
  char *groups[] = {g1, g2, nullptr};
  LDAPControl *c = ldap_create_group_control_from_list(groups, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ldctl_oid, "1.3.6.1.4.1.32473.1.10.21");
  EXPECT_EQ(c->ldctl_iscritical, 1);
  // Each name takes 7 bytes, so the inner sequence holds 14 and takes 20 with its header. With the
  // three bytes of the enumerated value the outer length is 23. The enumerated value follows the
  // second argument, 1 here and 0 below.
  EXPECT_EQ(bytesOf(&c->ldctl_value), seq(cat({{0x0A, 0x01, 0x01}, seq(cat({str("cn=g1"), str("cn=g2")}))})));
  drop(c);
  c = ldap_create_group_control_from_list(nullptr, 0);
  // A null group list still writes the inner sequence, only empty.
  EXPECT_EQ(bytesOf(&c->ldctl_value), seq(cat({{0x0A, 0x01, 0x00}, seq({})})));
  drop(c);
  EXPECT_EQ(ldap_create_group_control_from_list(groups, 2), nullptr);

  struct berval bv = {3, const_cast<char *>("abc")};
  c = ldap_create_group_control(&bv);
  // The given bytes become the value as they are, with no sequence around them.
  EXPECT_EQ(bytesOf(&c->ldctl_value), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(c->ldctl_value.bv_val[3], 0);
  drop(c);
  EXPECT_EQ(ldap_create_group_control(nullptr), nullptr);

  char id1[] = "op1";
  char *ids[] = {id1, nullptr};
  c = ldap_create_chaining_audit_control(ids, "via proxy", 0);
  EXPECT_STREQ(c->ldctl_oid, "1.3.6.1.4.1.32473.1.10.22");
  EXPECT_EQ(c->ldctl_iscritical, 0);
  // The identifiers sit in a sequence of their own, and the reason text follows it inside the
  // outer one.
  EXPECT_EQ(bytesOf(&c->ldctl_value), seq(cat({seq(str("op1")), str("via proxy")})));
  drop(c);
  EXPECT_EQ(ldap_create_chaining_audit_control(nullptr, "x", 1), nullptr);

  ASSERT_EQ(ldap_create_modify_groups_only_control(nullptr, &c), 0);
  EXPECT_STREQ(c->ldctl_oid, "1.3.6.1.4.1.32473.1.10.25");
  EXPECT_EQ(c->ldctl_iscritical, 1);
  // The control carries no value; its OID alone makes the request.
  EXPECT_EQ(c->ldctl_value.bv_len, 0u);
  drop(c);
  ASSERT_EQ(ldap_create_omit_group_referential_integrity_control(nullptr, &c), 0);
  EXPECT_STREQ(c->ldctl_oid, "1.3.6.1.4.1.32473.1.10.26");
  drop(c);
  EXPECT_EQ(ldap_create_modify_groups_only_control(nullptr, nullptr), 89);

  c = ldap_create_transaction_control("42");
  EXPECT_STREQ(c->ldctl_oid, "1.3.6.1.4.1.32473.1.10.5");
  EXPECT_EQ(c->ldctl_iscritical, 1);
  // The identifier is sent as its characters, 34 32 for "42", not as an encoded integer.
  EXPECT_EQ(bytesOf(&c->ldctl_value), (Bytes{0x34, 0x32}));
  drop(c);
  EXPECT_EQ(ldap_create_transaction_control(nullptr), nullptr);
}

TEST(ExtendedRequestValues, Bytes) {
  // The server commits on a non-zero first byte.
  struct berval *v = ldap_create_commit_transaction_request("42");
  // The first byte tells commit (01) from abort (00), and the identifier follows without a length
  // or terminator.
  EXPECT_EQ(bytesOf(v), (Bytes{0x01, 0x34, 0x32}));
  ber_bvfree(v);
  v = ldap_create_abort_transaction_request("42");
  EXPECT_EQ(bytesOf(v), (Bytes{0x00, 0x34, 0x32}));
  ber_bvfree(v);
  EXPECT_EQ(ldap_create_end_transaction_request(nullptr, 0), nullptr);
  v = ldap_create_group_eval_request("cn=u", nullptr);
  // Without attributes the inner sequence is left out altogether, unlike the group control above,
  // which writes an empty one for a null list.
  EXPECT_EQ(bytesOf(v), seq(str("cn=u")));
  ber_bvfree(v);
  char a1[] = "member", a2[] = "uid";
  char *attrs[] = {a1, a2, nullptr};
  v = ldap_create_group_eval_request("cn=u", attrs);
  // The attribute names take 8 and 5 bytes, so their sequence takes 19 with its header, and with
  // the 6 bytes of the DN the outer length is 25.
  EXPECT_EQ(bytesOf(v), seq(cat({str("cn=u"), seq(cat({str("member"), str("uid")}))})));
  ber_bvfree(v);
  EXPECT_EQ(ldap_create_group_eval_request(nullptr, attrs), nullptr);
  v = ldap_create_account_status_request("cn=u");
  EXPECT_EQ(bytesOf(v), seq(str("cn=u")));
  ber_bvfree(v);
  EXPECT_EQ(ldap_create_account_status_request(nullptr), nullptr);
  v = ldap_create_user_type_request();
  // Success is a present struct of length zero, so callers must test the pointer and not the
  // length.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->bv_len, 0u);
  ber_bvfree(v);
}

} // namespace
