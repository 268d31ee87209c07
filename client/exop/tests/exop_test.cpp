// Extended operations against a private slapd: who-am-I and password
// modify with their response values, an unknown request name, the
// parameter checks, and the request bytes of extended requests and of the
// transaction calls, read from the request row after sending.
#include "client/exop/exop_internal.h"
#include "client/include/ldap_controls.h"
#include "tests/support/slapd_session_suite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kRoot[] = "cn=admin,dc=example,dc=com";
const char kWhoAmI[] = "1.3.6.1.4.1.4203.1.11.3";
const char kPasswordModify[] = "1.3.6.1.4.1.4203.1.11.1";

using Bytes = std::vector<unsigned char>;

// Copies by bv_len, so zero bytes inside a value take part in the comparison. v is dereferenced
// unchecked; the tests assert that it is not null before calling this.
Bytes bytesOf(const struct berval *v) {
  return Bytes(reinterpret_cast<unsigned char *>(v->bv_val),
               reinterpret_cast<unsigned char *>(v->bv_val) + v->bv_len);
}

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes of a request the session sent, from its request row.
Bytes sentRequest(LDAP *ld, int id) {
  LDAPMsgTable *t = ld->ld_defconn->lconn_msgtable;
  // Rows are indexed by message id with no range check, so id must come from a send that
  // succeeded. Each caller reads the row after sending and before it collects the response with
  // ldap_result.
  LDAPMessage *req = t->mt_rows[id].row_request;
  if (!req || !req->lm_ber)
    return {};
  return Bytes(reinterpret_cast<unsigned char *>(req->lm_ber->buf),
               reinterpret_cast<unsigned char *>(req->lm_ber->ptr));
}

// An LDAPMessage holding an extended request, as the encoder writes it:
// four-octet long-form lengths for the sequences, short ones for strings.
Bytes extendedRequest(int id, const char *oid, const Bytes *value) {
  // The name's length, the value's length and the message id each get a single octet, so this
  // helper holds only for sizes and ids below 128: from there on BER needs a long-form length, and
  // a one-octet INTEGER would read as negative.
  Bytes name = cat({{0x80, static_cast<unsigned char>(std::strlen(oid))}, text(oid)});
  Bytes op = name;
  // A null value leaves the 0x81 element out altogether, while an empty one still writes 0x81
  // 0x00.
  if (value)
    op = cat({op, {0x81, static_cast<unsigned char>(value->size())}, *value});
  // 0x84 announces four length octets; only the low two are computed, enough for contents up to
  // 65535 bytes.
  auto longLen = [](size_t n) {
    return Bytes{0x84, 0, 0, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  };
  // Worked through for who-am-I without a value: the 23-character name makes an op of 25 bytes;
  // the body is 3 for the id, 1 for the 0x77 tag, 5 for the length and 25 for op, so 34; the whole
  // message is 1 + 5 + 34 = 40 bytes.
  Bytes body = cat({{0x02, 0x01, static_cast<unsigned char>(id)}, {0x77}, longLen(op.size()), op});
  return cat({{0x30}, longLen(body.size()), body});
}

class Exop : public wevtest::SlapdSessionSuite<Exop> {
protected:
  friend class wevtest::SlapdSuite<Exop>;
  static std::string seedLdif() {
    return "dn: cn=user,dc=example,dc=com\nobjectClass: person\ncn: user\nsn: U\n"
           "userPassword: old\n";
  }
  // Sends a simple bind as kRoot and waits for its answer. Returns the server's result code, 0 on
  // success, or -1 when the request could not be sent or the answer was not a bind response.
  int bindRoot() {
    int id = 0;
    // The callback yields true only when encoding failed. In its format, i writes the protocol
    // version, s the DN, and t gives the string after it the tag 0x80, which marks a simple
    // password.
    if (dirclient::sendRequest(
            ld_, 0x60,
            [](BerElement *b) { return fber_printf(b, "{ists}", 3, kRoot, 0x80, "secret") == -1; },
            &id) != 0)
      return -1;
    LDAPMessage *res = nullptr;
    if (ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res) != LDAP_RES_BIND)
      return -1;
    int code = -1;
    // The final 1 makes the parse free res, so no ldap_msgfree follows; the
    // ldap_parse_extended_result calls in the tests below rely on the same flag.
    ldap_parse_result(ld_, res, &code, nullptr, nullptr, nullptr, nullptr, 1);
    return code;
  }
};

TEST_F(Exop, WhoAmIAnonymousAndBound) {
  // A non-null start value, so the null check below proves that the call itself cleared the
  // pointer.
  char *oid = reinterpret_cast<char *>(1);
  struct berval *value = nullptr;
  ASSERT_EQ(ldap_extended_operation_s(ld_, kWhoAmI, nullptr, nullptr, nullptr, &oid, &value), 0);
  EXPECT_EQ(oid, nullptr); // who-am-I answers without a response name
  if (value) {
    EXPECT_EQ(value->bv_len, 0u);
  }
  ber_bvfree(value);
  EXPECT_EQ(ldap_get_errno(ld_), 0);

  ASSERT_EQ(bindRoot(), 0);
  // The old value has just been freed; clearing the pointer keeps the assertion below from passing
  // on a stale one.
  value = nullptr;
  ASSERT_EQ(ldap_extended_operation_s(ld_, kWhoAmI, nullptr, nullptr, nullptr, nullptr, &value), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value->bv_val, value->bv_len), std::string("dn:") + kRoot);
  ber_bvfree(value);

  // The asynchronous form: the response is waited for by the caller.
  int id = -1;
  ASSERT_EQ(ldap_extended_operation(ld_, kWhoAmI, nullptr, nullptr, nullptr, &id), 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(sentRequest(ld_, id), extendedRequest(id, kWhoAmI, nullptr));
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_EXTENDED);
  EXPECT_EQ(ldap_parse_extended_result(ld_, res, nullptr, &value, 1), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value->bv_val, value->bv_len), std::string("dn:") + kRoot);
  ber_bvfree(value);
}

TEST_F(Exop, PasswordModifyCarriesItsValueAndAnswersWithOne) {
  ASSERT_EQ(bindRoot(), 0);
  // PasswdModifyRequestValue ::= SEQUENCE { userIdentity [0] }: the server
  // generates the new password and sends it back as genPasswd [0].
  BerElement *ber = fber_alloc();
  ASSERT_EQ(fber_printf(ber, "{ts}", 0x80, "cn=user,dc=example,dc=com"), 0);
  struct berval *reqval = nullptr;
  ASSERT_EQ(fber_flatten(ber, &reqval), 0);
  fber_free(ber);
  struct berval *value = nullptr;
  EXPECT_EQ(ldap_extended_operation_s(ld_, kPasswordModify, reqval, nullptr, nullptr, nullptr,
                                      &value),
            0);
  ber_bvfree(reqval);
  ASSERT_NE(value, nullptr);
  BerElement *dec = fber_init2(value);
  ASSERT_NE(dec, nullptr);
  ber_len_t len = 0;
  char *generated = nullptr;
  ASSERT_NE(fber_scanf(dec, "{", &len), LBER_DEFAULT);
  EXPECT_EQ(fber_peek_tag(dec, &len), 0x80u);
  ASSERT_NE(fber_scanf(dec, "a", &generated), LBER_DEFAULT);
  EXPECT_GT(std::strlen(generated), 0u);
  std::free(generated);
  fber_free(dec);
  ber_bvfree(value);

  std::string out;
  EXPECT_EQ(peer_->ldapSearch("-b cn=user,dc=example,dc=com -s base userPassword", &out), 0);
  EXPECT_EQ(out.find("userPassword: old"), std::string::npos) << out;
}

TEST_F(Exop, ServerResultCodesAndErrorState) {
  // An operation the server does not know: its protocol-error result.
  char *oid = nullptr;
  struct berval *value = nullptr;
  EXPECT_EQ(ldap_extended_operation_s(ld_, "1.2.3.4.5.6", nullptr, nullptr, nullptr, &oid, &value),
            2);
  EXPECT_EQ(oid, nullptr);
  EXPECT_EQ(value, nullptr);
  char *matched = nullptr, *errtext = nullptr;
  EXPECT_EQ(ldap_get_lderrno(ld_, &matched, &errtext), 2);
  ldap_memfree(matched);
  ldap_memfree(errtext);

  // Transactions the server does not offer fail the same way, and nothing
  // is handed out.
  struct berval *tranid = reinterpret_cast<struct berval *>(1);
  // tranid starts as a non-null junk pointer, so the null check shows that the failed call wrote
  // it. Result 2 is LDAP's protocolError, as for the unknown name above.
  EXPECT_EQ(ldap_start_transaction_s(ld_, nullptr, nullptr, &tranid), 2);
  EXPECT_EQ(tranid, nullptr);
  EXPECT_EQ(ldap_end_transaction_s(ld_, "abc", 1, nullptr, nullptr), 2);
}

TEST_F(Exop, BadParametersSendNothing) {
  // Starts at something other than -1, so the check below shows that a refused call overwrites it.
  int id = 7;
  EXPECT_EQ(ldap_extended_operation(ld_, kWhoAmI, nullptr, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_extended_operation(ld_, nullptr, nullptr, nullptr, nullptr, &id),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_extended_operation(nullptr, kWhoAmI, nullptr, nullptr, nullptr, &id),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_extended_operation_s(ld_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  // A missing transaction identifier: 80 and no request.
  EXPECT_EQ(ldap_end_transaction(ld_, nullptr, 1, nullptr, nullptr, &id), LDAP_OTHER);
  EXPECT_EQ(ldap_end_transaction_s(ld_, nullptr, 0, nullptr, nullptr), LDAP_OTHER);
  // Nothing was written: the session never even connected.
  EXPECT_EQ(ld_->ld_defconn->lconn_connected, 0);
  EXPECT_EQ(ld_->ld_defconn->lconn_msgtable->mt_last_id, 0);
}

TEST_F(Exop, RequestAndTransactionBytes) {
  // One request to send and the parts expected in its row. hasValue is kept apart from value
  // because an empty value and no value encode differently: the first case ends in 0x81 0x00, the
  // second in the name.
  struct Case {
    const char *what;
    std::function<int(int *)> send;
    const char *oid;
    Bytes value;
    bool hasValue;
  };
  const struct berval empty = {0, const_cast<char *>("")};
  const Case cases[] = {
      {"empty value: an empty 0x81 element",
       [&](int *id) { return ldap_extended_operation(ld_, kWhoAmI, &empty, nullptr, nullptr, id); },
       kWhoAmI, {}, true},
      {"start transaction: the name only",
       [&](int *id) { return ldap_start_transaction(ld_, nullptr, nullptr, id); },
       LDAP_EXOP_START_TRANSACTION, {}, false},
      {"commit: 01 then the identifier",
       [&](int *id) { return ldap_end_transaction(ld_, "abc", 1, nullptr, nullptr, id); },
       LDAP_EXOP_END_TRANSACTION, {0x01, 'a', 'b', 'c'}, true},
      {"roll back: 00 then the identifier",
       [&](int *id) { return ldap_end_transaction(ld_, "abc", 0, nullptr, nullptr, id); },
       LDAP_EXOP_END_TRANSACTION, {0x00, 'a', 'b', 'c'}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int id = -1;
    ASSERT_EQ(c.send(&id), 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(sentRequest(ld_, id), extendedRequest(id, c.oid, c.hasValue ? &c.value : nullptr));
    LDAPMessage *res = nullptr;
    // Each response is collected before the next send. Its result code is not checked, since only
    // the bytes sent matter here and the server refuses the transaction requests anyway.
    ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_EXTENDED);
    ldap_msgfree(res);
  }
}

TEST_F(Exop, ServerControlsGoOutAndCriticalClientControlsAreRefused) {
  const char kManageDsaIt[] = "2.16.840.1.113730.3.4.2";
  LDAPControl *c = nullptr;
  ASSERT_EQ(ldap_create_control(&c, kManageDsaIt, 0, nullptr, 1), 0);
  LDAPControl *list[] = {c, nullptr};
  // The control sequence follows the operation: [0] { { oid, TRUE } }.
  Bytes oid = cat({{0x04, static_cast<unsigned char>(std::strlen(kManageDsaIt))}, text(kManageDsaIt)});
  // The 3 added is the criticality element 01 01 FF. With the 23-character identifier, oid is 25
  // bytes, the sequence holds 28, control comes to 34 bytes and controls to 40.
  Bytes control = cat({{0x30, 0x84, 0, 0, 0, static_cast<unsigned char>(oid.size() + 3)}, oid, {0x01, 0x01, 0xFF}});
  Bytes controls = cat({{0xA0, 0x84, 0, 0, 0, static_cast<unsigned char>(control.size())}, control});
  auto withControls = [&](int id) {
    Bytes plain = extendedRequest(id, kWhoAmI, nullptr);
    // Drops the outer header, the 0x30 tag and its five length octets, because that length has to
    // be rebuilt: the controls sit inside the outer sequence, so for who-am-I it grows from 34 to
    // 74.
    Bytes body(plain.begin() + 6, plain.end());
    body = cat({body, controls});
    return cat({{0x30, 0x84, 0, 0, static_cast<unsigned char>(body.size() >> 8),
                 static_cast<unsigned char>(body.size())},
                body});
  };
  int id = -1;
  ASSERT_EQ(ldap_extended_operation(ld_, kWhoAmI, nullptr, list, nullptr, &id), 0);
  EXPECT_EQ(sentRequest(ld_, id), withControls(id));
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_EXTENDED);
  // The server saw the critical control, which it does not honour here.
  EXPECT_EQ(ldap_parse_extended_result(ld_, res, nullptr, nullptr, 1), 12);

  // The session's server controls serve a call that gives none.
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SERVER_CONTROLS, list), 0);
  ASSERT_EQ(ldap_extended_operation(ld_, kWhoAmI, nullptr, nullptr, nullptr, &id), 0);
  EXPECT_EQ(sentRequest(ld_, id), withControls(id));
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_EXTENDED);
  ldap_msgfree(res);

  // A critical client control: refused before anything is sent.
  int last = ld_->ld_defconn->lconn_msgtable->mt_last_id;
  // 12 is the code the server gave above for an unavailable critical extension; here the library
  // produces it by itself.
  EXPECT_EQ(ldap_extended_operation(ld_, kWhoAmI, nullptr, nullptr, list, &id), 12);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ldap_extended_operation_s(ld_, kWhoAmI, nullptr, nullptr, list, nullptr, nullptr), 12);
  EXPECT_EQ(ld_->ld_defconn->lconn_msgtable->mt_last_id, last);
  ldap_control_free(c);
}

// These builders work on memory alone, so a plain TEST without the server fixture is enough. The
// bervals they return belong to the caller, who releases them with ber_bvfree.
TEST(ExopValues, TransactionIdentifiersAndResumeRole) {
  struct berval *v = createEndTransIDReqVal("abc", 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bytesOf(v), (Bytes{0x01, 'a', 'b', 'c'}));
  ber_bvfree(v);
  v = createEndTransIDReqVal("abc", 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bytesOf(v), (Bytes{0x00, 'a', 'b', 'c'}));
  ber_bvfree(v);
  v = createEndTransIDReqVal("", 7); // any non-zero flag commits
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bytesOf(v), (Bytes{0x01}));
  ber_bvfree(v);
  EXPECT_EQ(createEndTransIDReqVal(nullptr, 1), nullptr);

  v = createTransIDReqVal("t-42");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bytesOf(v), text("t-42"));
  // bv_len is 4 and does not count the terminator, yet a zero byte still follows the value, so
  // bv_val can also be read as a C string.
  EXPECT_EQ(v->bv_val[4], '\0');
  char *back = ldap_get_tran_id(v);
  EXPECT_STREQ(back, "t-42");
  ldap_memfree(back);
  ber_bvfree(v);
  EXPECT_EQ(createTransIDReqVal(nullptr), nullptr);
  EXPECT_EQ(ldap_get_tran_id(nullptr), nullptr);
  // An identifier with a zero byte inside keeps its length.
  const struct berval odd = {3, const_cast<char *>("a\0b")};
  back = ldap_get_tran_id(&odd);
  // A string comparison would stop at the inner zero; comparing four bytes covers the whole
  // identifier and the terminator added after it.
  EXPECT_EQ(std::memcmp(back, "a\0b\0", 4), 0);
  ldap_memfree(back);

  // SEQUENCE { ENUMERATED 2, OCTET STRING "", OCTET STRING "x" }.
  v = ldap_create_resume_role_request(2, nullptr, "x");
  ASSERT_NE(v, nullptr);
  // The content length 8 is 3 for the ENUMERATED, 2 for the empty string that null became, and 3
  // for "x".
  EXPECT_EQ(bytesOf(v), (Bytes{0x30, 0x84, 0, 0, 0, 8, 0x0A, 0x01, 0x02, 0x04, 0x00, 0x04, 0x01, 'x'}));
  ber_bvfree(v);
  v = ldap_create_resume_role_request(300, "ab", nullptr);
  ASSERT_NE(v, nullptr);
  // 300 is 0x012C and is expected in four content octets, where 2 took one. The length 0x0C is 6
  // for the number, 4 for "ab" and 2 for the empty string.
  EXPECT_EQ(bytesOf(v), (Bytes{0x30, 0x84, 0, 0, 0, 0x0C, 0x0A, 0x04, 0, 0, 0x01, 0x2C, 0x04, 0x02,
                               'a', 'b', 0x04, 0x00}));
  ber_bvfree(v);
}

} // namespace
