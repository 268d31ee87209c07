// Tests of the paged-results and sort controls: the length codec's exact
// output, the paged-results value byte for byte and as pyasn1 decodes it
// (RFC 2696), the response parser on good and malformed values, and the
// sort-key text.
#include "client/include/ldap_pagesort.h"

#include "tests/support/python_peer.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes by bv_len, not up to a NUL, because BER values contain zero bytes.
Bytes valueOf(const LDAPControl *c) {
  auto *p = reinterpret_cast<const unsigned char *>(c->ldctl_value.bv_val);
  return Bytes(p, p + c->ldctl_value.bv_len);
}

// ldap_init only prepares a handle and opens no connection, so these tests need no server. The
// destructor also unbinds it when an ASSERT leaves the test early.
struct Session {
  LDAP *ld = ldap_init("127.0.0.1", 389);
  ~Session() { ldap_unbind(ld); }
};

// An empty cookie is passed as a null pointer, not as a zero-length berval. The berval borrows the
// string's storage, so the cookie must live until the create call returns.
LDAPControl *pageControl(LDAP *ld, unsigned size, const std::string &cookie, char critical = 'F') {
  struct berval bv = {static_cast<ber_len_t>(cookie.size()), const_cast<char *>(cookie.data())};
  LDAPControl *c = nullptr;
  EXPECT_EQ(ldap_create_page_control(ld, size, cookie.empty() ? nullptr : &bv, critical, &c), 0);
  return c;
}

void freeOne(LDAPControl *c) {
  LDAPControl *list[] = {c, nullptr};
  // ldap_controls_free releases the array as well as the controls in it, so the list has to come
  // from the heap; the local array would not do.
  LDAPControl **copy = static_cast<LDAPControl **>(std::calloc(2, sizeof(LDAPControl *)));
  copy[0] = list[0];
  ldap_controls_free(copy);
}

TEST(LengthCodec, SizesAndBytes) {
  struct {
    // Lengths up to 127 fit in one octet. From 128 the codec goes straight to 0x82 plus two
    // octets, so 128 takes 3 and the shorter 0x81 form is not used; 65536 needs 0x83 plus three.
    int len, octets;
  } lens[] = {{0, 1}, {127, 1}, {128, 3}, {255, 3}, {65535, 3}, {65536, 4}, {16777215, 4}, {16777216, 5}};
  for (auto c : lens)
    EXPECT_EQ(getLength_len(c.len), c.octets) << c.len;
  struct {
    // Widths are those of two's complement: 128 needs a leading zero octet to stay positive, while
    // -128 still fits in one. 8388608 is 2^23, the first positive value that needs four.
    int value, octets;
  } ints[] = {{127, 1}, {128, 2}, {200, 2}, {32767, 2}, {32768, 3}, {-128, 1}, {-129, 2}, {8388608, 4}, {-8388609, 4}};
  for (auto c : ints)
    EXPECT_EQ(getLength_int(c.value), c.octets) << c.value;

  unsigned char buf[16];
  unsigned char *p = buf;
  // The second argument is the total size including the lead octet: 3 gives 82 00 C8, and 5 gives
  // 84 and four octets. encode_int writes bare content octets, without tag or length.
  encode_len(&p, 3, 200);
  encode_len(&p, 5, 0x01020304);
  encode_int(&p, 2, 200);
  encode_int(&p, 5, 1); // writes nothing
  EXPECT_EQ(Bytes(buf, p), (Bytes{0x82, 0x00, 0xC8, 0x84, 0x01, 0x02, 0x03, 0x04, 0x00, 0xC8}));
  // The decoders advance the same kind of cursor, so ending at p shows that reading consumes
  // exactly what writing produced.
  unsigned char *in = buf;
  EXPECT_EQ(decode_len(&in), 200);
  EXPECT_EQ(decode_len(&in), 0x01020304);
  EXPECT_EQ(decode_int(&in, 2), 200);
  EXPECT_EQ(in, p);
  unsigned char ff[] = {0xFF, 0x80};
  in = ff;
  EXPECT_EQ(decode_int(&in, 1), 255); // no sign extension
  EXPECT_EQ(decode_int(&in, 0), 0);
  // The zero-width read consumed nothing, so the cursor moved by one octet only and now stands on
  // 0x80.
  EXPECT_EQ(in, ff + 1);
  EXPECT_EQ(decode_len(&in), 0); // 0x80: no length octets
}

TEST(PageControl, ValuesAreByteExact) {
  Session s;
  LDAPControl *c = pageControl(s.ld, 100, "");
  EXPECT_STREQ(c->ldctl_oid, "1.2.840.113556.1.4.319");
  EXPECT_EQ(c->ldctl_iscritical, 0);
  // A SEQUENCE of 5 octets: INTEGER 100 as 02 01 64, then the absent cookie as an empty OCTET
  // STRING, 04 00.
  EXPECT_EQ(valueOf(c), (Bytes{0x30, 0x05, 0x02, 0x01, 0x64, 0x04, 0x00}));
  freeOne(c);
  c = pageControl(s.ld, 200, "", 'T');
  EXPECT_EQ(c->ldctl_iscritical, 1);
  // 200 is 0xC8, whose top bit is set, so a zero octet goes before it and the sequence grows to 6.
  EXPECT_EQ(valueOf(c), (Bytes{0x30, 0x06, 0x02, 0x02, 0x00, 0xC8, 0x04, 0x00}));
  freeOne(c);
  c = pageControl(s.ld, 5, std::string(200, 'k'), 't');
  // Only the capital 'T' makes a control critical; 't' counts as not critical.
  EXPECT_EQ(c->ldctl_iscritical, 0);
  Bytes v = valueOf(c);
  // Sequence tag and length, the INTEGER, the cookie's tag and length, then the cookie. The
  // contents are 3 + 1 + 3 + 200 = 207 octets, the 0xCF in the header below.
  ASSERT_EQ(v.size(), 1u + 3 + 3 + 1 + 3 + 200);
  EXPECT_EQ(Bytes(v.begin(), v.begin() + 11), (Bytes{0x30, 0x82, 0x00, 0xCF, 0x02, 0x01, 0x05, 0x04, 0x82, 0x00, 0xC8}));
  freeOne(c);
  // 89 is the parameter error, expected for a missing session and for a missing place to store the
  // control.
  EXPECT_EQ(ldap_create_page_control(nullptr, 1, nullptr, 'T', &c), 89);
  EXPECT_EQ(ldap_create_page_control(s.ld, 1, nullptr, 'T', nullptr), 89);
}

TEST(PageControl, Rfc2696DecodingWithPyasn1) {
  std::string python = wevtest::pythonWith("pyasn1");
  if (python.empty())
    WEV_SKIP_PEER_ABSENT("python3 with pyasn1");
  // Prints the size, the cookie in hex and the number of octets left after the sequence, so the
  // final 0 in each expected line means that nothing trails the value.
  const char script[] = R"PY(
import sys
from pyasn1.type import univ, namedtype
from pyasn1.codec.ber import decoder
class Paged(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('size', univ.Integer()),
        namedtype.NamedType('cookie', univ.OctetString()))
for line in open(sys.argv[1]):
    v, rest = decoder.decode(bytes.fromhex(line.strip()), asn1Spec=Paged())
    print(int(v['size']), bytes(v['cookie']).hex(), len(rest))
)PY";
  Session s;
  // The sizes cover integers of one to four octets, and the cookies of 300 and 70000 bytes bring
  // in the 0x82 and 0x83 length forms.
  struct Case {
    unsigned size;
    std::string cookie;
  } cases[] = {{0, ""}, {100, ""}, {200, "ab"}, {70000, std::string(300, 'x')}, {0x7FFFFFFF, std::string(70000, 'y')}};
  std::vector<std::string> inputs, expected;
  for (const Case &c : cases) {
    LDAPControl *ctl = pageControl(s.ld, c.size, c.cookie);
    Bytes v = valueOf(ctl);
    inputs.emplace_back(v.begin(), v.end());
    expected.push_back(std::to_string(c.size) + " " + wevtest::hexOf(c.cookie) + " 0");
    freeOne(ctl);
  }
  auto out = wevtest::runPython(python, script, inputs);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, expected);
}

// Runs the parser on one handmade control that borrows the caller's bytes. The size starts at 7 so
// that a test can tell an untouched output from a stored one.
struct Parsed {
  int rc;
  unsigned size = 7;
  struct berval *cookie = nullptr;
  explicit Parsed(const Bytes &value, const char *oid = "1.2.840.113556.1.4.319") {
    // The session ends with the constructor, yet the tests read the cookie afterwards, so the
    // cookie must not depend on the session.
    Session s;
    LDAPControl c = {const_cast<char *>(oid), {static_cast<ber_len_t>(value.size()),
                                              reinterpret_cast<char *>(const_cast<unsigned char *>(value.data()))}, 0};
    LDAPControl *list[] = {&c, nullptr};
    rc = ldap_parse_page_control(s.ld, list, &size, &cookie);
  }
  ~Parsed() { ber_bvfree(cookie); }
};

TEST(PageControl, ParsesResponsesAndRefusesMalformedOnes) {
  // The INTEGER octets 01 00 give 256, and the cookie is the two octets "ab".
  Parsed full(Bytes{0x30, 0x08, 0x02, 0x02, 0x01, 0x00, 0x04, 0x02, 'a', 'b'});
  EXPECT_EQ(full.rc, 0);
  EXPECT_EQ(full.size, 256u);
  ASSERT_NE(full.cookie, nullptr);
  EXPECT_EQ(std::string(full.cookie->bv_val, full.cookie->bv_len), "ab");
  // The parser puts a NUL after the cookie, beyond the length it reports.
  EXPECT_EQ(full.cookie->bv_val[2], 0);
  // A sequence that ends after the size is accepted, and the cookie stays null.
  Parsed noCookie(Bytes{0x30, 0x03, 0x02, 0x01, 0x05});
  EXPECT_EQ(noCookie.rc, 0);
  EXPECT_EQ(noCookie.size, 5u);
  EXPECT_EQ(noCookie.cookie, nullptr);
  Parsed other(Bytes{0x30, 0x03, 0x02, 0x01, 0x05}, "1.2.3");
  // 93 means that no control with the wanted OID is in the list; the size keeps its initial 7.
  EXPECT_EQ(other.rc, 93);
  EXPECT_EQ(other.size, 7u);
  // In order: no data, wrong outer tag, empty sequence, size with a string tag, sequence longer
  // than the data, cookie longer than the data, length octets cut off, size without content, and
  // cookie with a wrong tag. Each must give 84, the decoding error.
  for (const Bytes &bad : {Bytes{}, Bytes{0x31, 0x03, 0x02, 0x01, 0x05}, Bytes{0x30, 0x00},
                           Bytes{0x30, 0x03, 0x04, 0x01, 0x05}, Bytes{0x30, 0x05, 0x02, 0x01, 0x05},
                           Bytes{0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x09, 'a'}, Bytes{0x30, 0x84, 0xFF},
                           Bytes{0x30, 0x03, 0x02, 0x00, 0x05}, Bytes{0x30, 0x05, 0x02, 0x01, 0x05, 0x05, 0x00}})
    EXPECT_EQ(Parsed(bad).rc, 84) << bad.size();
}

TEST(SortKeys, KeyTextGivesTheKeys) {
  LDAPSortKey **keys = nullptr;
  // Spaces separate keys, a leading '-' reverses the order and the first colon starts the rule. So
  // "uid:" has an empty rule rather than a null one, "-" has an empty type, and ":r:s" keeps its
  // second colon in the rule.
  ASSERT_EQ(ldap_create_sort_keylist(&keys, "  cn -sn:2.5.13.3   uid: - :r:s "), 0);
  struct {
    const char *type, *rule;
    int reverse;
  } want[] = {{"cn", nullptr, 0}, {"sn", "2.5.13.3", 1}, {"uid", "", 0}, {"", nullptr, 1}, {"", "r:s", 0}};
  int i = 0;
  for (auto w : want) {
    ASSERT_NE(keys[i], nullptr);
    EXPECT_STREQ(keys[i]->attributeType, w.type);
    if (w.rule)
      EXPECT_STREQ(keys[i]->orderingRule, w.rule);
    else
      EXPECT_EQ(keys[i]->orderingRule, nullptr);
    EXPECT_EQ(keys[i]->reverseOrder, w.reverse);
    ++i;
  }
  EXPECT_EQ(keys[i], nullptr);
  ldap_free_sort_keylist(keys);
  // Starts from a non-null pointer to show that a failed call stores null over it.
  keys = reinterpret_cast<LDAPSortKey **>(1);
  EXPECT_EQ(ldap_create_sort_keylist(&keys, "   "), 89);
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(ldap_create_sort_keylist(&keys, nullptr), 89);
  EXPECT_EQ(ldap_create_sort_keylist(nullptr, "cn"), 89);
  ldap_free_sort_keylist(nullptr);
}

} // namespace

namespace {

TEST(SortControl, RequestValueAndResponses) {
  Session s;
  LDAPSortKey **keys = nullptr;
  ASSERT_EQ(ldap_create_sort_keylist(&keys, "cn -sn:2.5.13.3"), 0);
  keys[0]->reverseOrder = 2; // only exactly 1 writes reverseOrder
  LDAPControl *c = nullptr;
  ASSERT_EQ(ldap_create_sort_control(s.ld, keys, 'T', &c), 0);
  // The result code is also kept in the session, and a successful call leaves 0 there.
  EXPECT_EQ(ldap_get_lderrno(s.ld, nullptr, nullptr), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ldctl_oid, "1.2.840.113556.1.4.473");
  EXPECT_EQ(c->ldctl_iscritical, 1);
  // The contents, whatever length forms the encoder chose: decoded here
  // with pyasn1 against RFC 2891 where it is there.
  std::string python = wevtest::pythonWith("pyasn1");
  // Without pyasn1 only this decoding step is left out; the checks after it still run.
  if (!python.empty()) {
    // Prints type/rule/order for each key, with '-' for an absent rule, then the count of octets
    // left over. The first key comes out as 0 because its reverseOrder is absent and False is the
    // default.
    const char script[] = R"PY(
import sys
from pyasn1.type import univ, namedtype, tag
from pyasn1.codec.ber import decoder
class Key(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('attributeType', univ.OctetString()),
        namedtype.OptionalNamedType('orderingRule', univ.OctetString().subtype(
            implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 0))),
        namedtype.DefaultedNamedType('reverseOrder', univ.Boolean(False).subtype(
            implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 1))))
class Keys(univ.SequenceOf):
    componentType = Key()
for line in open(sys.argv[1]):
    v, rest = decoder.decode(bytes.fromhex(line.strip()), asn1Spec=Keys())
    out = []
    for k in v:
        rule = k['orderingRule']
        out.append('%s/%s/%d' % (bytes(k['attributeType']).decode(),
                                 bytes(rule).decode() if rule.isValue else '-', int(k['reverseOrder'])))
    print(';'.join(out), len(rest))
)PY";
    Bytes v = valueOf(c);
    auto out = wevtest::runPython(python, script, {std::string(v.begin(), v.end())});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0], "cn/-/0;sn/2.5.13.3/1 0");
  }
  freeOne(c);
  ASSERT_EQ(ldap_create_sort_control(s.ld, keys, 't', &c), 0);
  EXPECT_EQ(c->ldctl_iscritical, 0);
  freeOne(c);
  ldap_free_sort_keylist(keys);
  // Byte for byte: the encoder closes sequences with four length octets.
  ASSERT_EQ(ldap_create_sort_keylist(&keys, "-cn"), 0);
  ASSERT_EQ(ldap_create_sort_control(s.ld, keys, 'F', &c), 0);
  // The key holds 04 02 'c' 'n' and 81 01 FF, 7 octets; with its own 6-octet header that makes the
  // outer length 13, or 0x0D.
  EXPECT_EQ(valueOf(c), (Bytes{0x30, 0x84, 0, 0, 0, 0x0D, 0x30, 0x84, 0, 0, 0, 0x07, 0x04, 0x02, 'c', 'n',
                               0x81, 0x01, 0xFF}));
  freeOne(c);
  ldap_free_sort_keylist(keys);
  c = nullptr;
  // The return value does not show this failure: it is 0, and the error stands in the session
  // while the control stays null.
  EXPECT_EQ(ldap_create_sort_control(s.ld, nullptr, 'T', &c), 0);
  EXPECT_EQ(ldap_get_lderrno(s.ld, nullptr, nullptr), 89);
  EXPECT_EQ(c, nullptr);

  // The response is a result code and an optional attribute name. An INTEGER tag is accepted for
  // the code like ENUMERATED, and an empty name gives null. In the fourth and fifth cases the name
  // is refused after the code was read, so 16 is still stored.
  struct Case {
    Bytes value;
    int rc;
    unsigned result;
    const char *attr;
  } cases[] = {
      {{0x30, 0x03, 0x0A, 0x01, 0x35}, 0, 53, nullptr},
      {{0x30, 0x07, 0x0A, 0x01, 0x10, 0x04, 0x02, 'c', 'n'}, 0, 16, "cn"},
      {{0x30, 0x05, 0x02, 0x01, 0x00, 0x04, 0x00}, 0, 0, nullptr},
      {{0x30, 0x07, 0x0A, 0x01, 0x10, 0x80, 0x02, 'c', 'n'}, 84, 16, nullptr},
      {{0x30, 0x07, 0x0A, 0x01, 0x10, 0x04, 0x09, 'c', 'n'}, 84, 16, nullptr},
      {{0x30, 0x03, 0x04, 0x01, 0x35}, 84, 0, nullptr},
      {{}, 84, 0, nullptr},
  };
  for (const Case &k : cases) {
    LDAPControl ctl = {const_cast<char *>("1.2.840.113556.1.4.474"),
                       {static_cast<ber_len_t>(k.value.size()),
                        reinterpret_cast<char *>(const_cast<unsigned char *>(k.value.data()))},
                       0};
    LDAPControl *list[] = {&ctl, nullptr};
    // 99 is none of the expected results, so the 0 in the last two cases shows that the parser
    // clears the output even when it fails.
    unsigned result = 99;
    char *attr = nullptr;
    EXPECT_EQ(ldap_parse_sort_control(s.ld, list, &result, &attr), k.rc);
    EXPECT_EQ(ldap_get_lderrno(s.ld, nullptr, nullptr), k.rc);
    EXPECT_EQ(result, k.result);
    if (k.attr)
      EXPECT_STREQ(attr, k.attr);
    else
      EXPECT_EQ(attr, nullptr);
    // The attribute name is a heap string that belongs to the caller.
    std::free(attr);
  }
  LDAPControl *none[] = {nullptr};
  unsigned result = 0;
  char *attr = nullptr;
  // An empty list means that the control was not found, 93, whereas a null list is a parameter
  // error, 89.
  EXPECT_EQ(ldap_parse_sort_control(s.ld, none, &result, &attr), 93);
  EXPECT_EQ(ldap_parse_sort_control(s.ld, nullptr, &result, &attr), 89);
}

} // namespace
