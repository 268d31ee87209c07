// Framing and decoding of client messages: where a message ends and when
// it is too large or no message; each operation's request decoded; filters
// as text with their escapes; what is refused (truncation, an element
// longer than its parent, unknown operations, deep filters, filter text
// that is no attribute type); the paged-results and sort control values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/include/ber.h"
#include "server/frontend/include/fe_pdu.h"

namespace {

using namespace frontend;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A message written by the client library's encoder: "{i" msgid, then fmt.
template <class... A>
std::string message(const char* fmt, A... args) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  EXPECT_NE(ber_printf_w(ber, fmt, args...), -1) << fmt;
  struct berval* bv = nullptr;
  EXPECT_EQ(ber_flatten(ber, &bv), 0);
  std::string s(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return s;
}

TEST(Frame, WholeMessagesAndBounds) {
  std::string big = bytes({0x30, 0x82, 0x01, 0x00}) + std::string(256, '\0');
  struct Case {
    std::string in;
    size_t max;
    FrameResult want;
    size_t total;
  } cases[] = {
      {"", 100, FRAME_NEED_MORE, 0},
      {bytes({0x30}), 100, FRAME_NEED_MORE, 0},
      {bytes({0x30, 0x03, 0x02, 0x01}), 100, FRAME_NEED_MORE, 0},
      {bytes({0x30, 0x03, 0x02, 0x01, 0x01}), 100, FRAME_COMPLETE, 5},
      {bytes({0x30, 0x03, 0x02, 0x01, 0x01, 0x30}), 100, FRAME_COMPLETE, 5},
      {bytes({0x31, 0x00}), 100, FRAME_MALFORMED, 0},
      {bytes({0x30, 0x80}), 100, FRAME_MALFORMED, 0},  // indefinite length
      {bytes({0x30, 0x85, 1, 0, 0, 0, 0}), 1u << 20, FRAME_TOO_LARGE, 0},
      {bytes({0x30, 0x84, 0x7f, 0xff, 0xff, 0xff}), 1u << 20, FRAME_TOO_LARGE, 0},
      {bytes({0x30, 0x84, 0xff, 0xff, 0xff, 0xff}), ~size_t{0}, FRAME_NEED_MORE, 0},
      {bytes({0x30, 0x82, 0x01}), 1000, FRAME_NEED_MORE, 0},
      {big, 1000, FRAME_COMPLETE, 260},
      {big, 259, FRAME_TOO_LARGE, 0},
  };
  for (const auto& c : cases) {
    size_t total = 0;
    EXPECT_EQ(pdu_frame(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), c.max, &total),
              c.want)
        << testing::PrintToString(c.in);
    if (c.want == FRAME_COMPLETE) {
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(Decode, SearchWithFilterAsText) {
  std::string m = message("{it{seeiibt[t{ss}t{s{tsts}}t{t{ss}}]{ss}}}", 7, 0x63u, "o=x", 1, 3, 5, 9, 1,
                          0xa0u, 0xa3u, "objectClass", "person", 0xa4u, "sn", 0x80u, "x", 0x82u, "y(",
                          0xa2u, 0xa5u, "age", "1)", "cn", "mail");
  FeRequest q;
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.tag, 0x63u);
  EXPECT_EQ(q.msgid, 7);
  EXPECT_EQ(q.dn, "o=x");
  EXPECT_EQ(q.scope, 1);
  EXPECT_EQ(q.deref, 3);
  EXPECT_EQ(q.sizeLimit, 5);
  EXPECT_EQ(q.timeLimit, 9);
  EXPECT_EQ(q.attrsOnly, 1);
  EXPECT_EQ(q.filter, "(&(objectClass=person)(sn=x*y\\28)(!(age>=1\\29)))");
  EXPECT_EQ(q.attrs, (std::vector<std::string>{"cn", "mail"}));
}

TEST(Decode, EveryOperation) {
  FeRequest q;
  std::string m = message("{it{ists}}", 3, 0x60u, 3, "cn=a", 0x80u, "pw");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.msgid, 3);
  EXPECT_EQ(q.version, 3);
  EXPECT_EQ(q.dn, "cn=a");
  EXPECT_EQ(q.method, 128);
  EXPECT_EQ(q.credentials, "pw");

  q = FeRequest{};
  m = message("{it{ist{ss}}}", 4, 0x60u, 3, "", 0xa3u, "EXTERNAL", "");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.method, 163);
  EXPECT_EQ(q.mechanism, "EXTERNAL");

  q = FeRequest{};
  m = message("{it{s{{e{s[ss]}}{e{s[]}}}}}", 5, 0x66u, "cn=a", 0, "mail", "x", "y", 1, "sn");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  ASSERT_EQ(q.mods.size(), 2u);
  EXPECT_EQ(q.mods[0].op, 0);
  EXPECT_EQ(q.mods[0].values, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(q.mods[1].op, 1);
  EXPECT_TRUE(q.mods[1].values.empty());

  q = FeRequest{};
  m = message("{it{s{{s[s]}}}}", 6, 0x68u, "cn=a,o=x", "cn", "a");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  ASSERT_EQ(q.mods.size(), 1u);
  EXPECT_EQ(q.mods[0].type, "cn");

  q = FeRequest{};
  m = message("{its}", 7, 0x4au, "cn=a,o=x");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.dn, "cn=a,o=x");

  q = FeRequest{};
  m = message("{it{ssbts}}", 8, 0x6cu, "cn=a,o=x", "cn=b", 1, 0x80u, "o=y");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.newRdn, "cn=b");
  EXPECT_EQ(q.deleteOldRdn, 1);
  EXPECT_TRUE(q.hasNewSuperior);
  EXPECT_EQ(q.newSuperior, "o=y");

  q = FeRequest{};
  m = message("{it{s{ss}}}", 9, 0x6eu, "cn=a", "sn", "v");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.type, "sn");
  EXPECT_EQ(q.value, "v");

  q = FeRequest{};
  m = message("{iti}", 10, 0x50u, 4);
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.abandonId, 4);

  q = FeRequest{};
  m = message("{it{tsto}t{{sbo}{s}}}", 11, 0x77u, 0x80u, "1.2.3", 0x81u, "\x01\x02", static_cast<ber_len_t>(2),
              0xa0u, "1.2.840.113556.1.4.319", 1, "ab", static_cast<ber_len_t>(2), "2.3.4");
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.oid, "1.2.3");
  EXPECT_EQ(q.value, std::string("\x01\x02", 2));
  ASSERT_EQ(q.controls.size(), 2u);
  EXPECT_TRUE(q.controls[0].critical);
  EXPECT_EQ(q.controls[0].value, "ab");
  EXPECT_FALSE(q.controls[1].critical);
  EXPECT_FALSE(q.controls[1].hasValue);

  q = FeRequest{};
  m = message("{itn}", 12, 0x42u);
  ASSERT_EQ(pdu_decode(m.data(), m.size(), &q), DECODE_OK);
  EXPECT_EQ(q.tag, 0x42u);
}

TEST(Decode, RefusedInput) {
  std::string good = message("{it{seeiibt{ss}{}}}", 1, 0x63u, "o=x", 2, 0, 0, 0, 0, 0xa3u, "cn", "a");
  // Deep NOT chains: past the limit the message is refused.
  auto deep = [](int depth) {
    std::string f = message("t{ss}", 0xa3u, "cn", "a");
    for (int i = 0; i < depth; ++i) {
      std::string len;
      size_t n = f.size();
      if (n < 128) len = bytes({static_cast<int>(n)});
      else if (n < 256) len = bytes({0x81, static_cast<int>(n)});
      else len = bytes({0x82, static_cast<int>(n >> 8), static_cast<int>(n & 0xff)});
      f = std::string(1, '\xa2') + len + f;
    }
    std::string body = message("seeiib", "o=x", 2, 0, 0, 0, 0) + f + bytes({0x30, 0x00});
    std::string op = std::string(1, 'c') + bytes({0x82, static_cast<int>(body.size() >> 8),
                                                 static_cast<int>(body.size() & 0xff)}) + body;
    std::string msg = bytes({0x02, 0x01, 0x01}) + op;
    return bytes({0x30, 0x82, static_cast<int>(msg.size() >> 8), static_cast<int>(msg.size() & 0xff)}) + msg;
  };
  struct Case {
    std::string pdu;
    DecodeResult want;
    const char* what;
  } cases[] = {
      {good, DECODE_OK, "a good search"},
      {good.substr(0, good.size() - 1), DECODE_MALFORMED, "truncated"},
      {bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x45, 0x00}), DECODE_UNKNOWN_OP, "unknown tag"},
      {bytes({0x30, 0x03, 0x02, 0x01, 0x01}), DECODE_MALFORMED, "no operation"},
      {bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x4a, 0x05, 0x61}), DECODE_MALFORMED, "element past its parent"},
      {bytes({0x30, 0x06, 0x02, 0x01, 0xff, 0x4a, 0x01, 0x61}), DECODE_MALFORMED, "negative message id"},
      {message("{it{seeiibt{ss}{}}}", 1, 0x63u, "o=x", 2, 0, 0, 0, 0, 0xa3u, "c)(n", "a"), DECODE_MALFORMED,
       "filter syntax in a type"},
      {message("{it{seeiibt{ss}{}}}", 1, 0x63u, "o=x", 5, 0, 0, 0, 0, 0xa3u, "cn", "a"), DECODE_MALFORMED,
       "bad scope"},
      {message("{it{seeiibt{ss}{}}}", 1, 0x63u, "o=x", 3, 0, 0, 0, 0, 0xa3u, "cn", "a"), DECODE_OK,
       "the children scope, answered by the back end"},
      {message("{it{seeiibt{st{}}{}}}", 1, 0x63u, "o=x", 2, 0, 0, 0, 0, 0xa4u, "cn", 0x30u), DECODE_MALFORMED,
       "substring filter without parts"},
      {message("{it{s{{e{s[]}}}}}", 5, 0x66u, "cn=a", 7, "mail"), DECODE_MALFORMED, "unknown modification"},
      {deep(kMaxFilterDepth - 1), DECODE_OK, "deep filter within the limit"},
      {deep(kMaxFilterDepth + 1), DECODE_MALFORMED, "filter past the depth limit"},
  };
  for (const auto& c : cases) {
    FeRequest q;
    EXPECT_EQ(pdu_decode(c.pdu.data(), c.pdu.size(), &q), c.want) << c.what;
  }
}

// A filter past the term bound is skipped, not read: the message decodes
// (what follows the filter too) and the search is marked for refusal.
TEST(Decode, FilterPastTheTermBoundIsSkipped) {
  auto tlv = [](int tag, const std::string& body) {
    std::string len;
    size_t n = body.size();
    if (n < 128) {
      len = bytes({static_cast<int>(n)});
    } else {
      for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xff));
      len.insert(len.begin(), static_cast<char>(0x80 | len.size()));
    }
    return std::string(1, static_cast<char>(tag)) + len + body;
  };
  auto search = [&](long terms) {  // an OR of terms - 1 equality filters
    std::string ors;
    for (long i = 1; i < terms; ++i) ors += tlv(0xa3, tlv(0x04, "cn") + tlv(0x04, "x"));
    std::string body = tlv(0x04, "o=x") + tlv(0x0a, bytes({2})) + tlv(0x0a, bytes({0})) + tlv(0x02, bytes({0})) +
                       tlv(0x02, bytes({0})) + tlv(0x01, bytes({0})) + tlv(0xa1, ors) + tlv(0x30, tlv(0x04, "sn"));
    std::string ctl = tlv(0xa0, tlv(0x30, tlv(0x04, "1.2.3.4")));
    return tlv(0x30, tlv(0x02, bytes({7})) + tlv(0x63, body) + ctl);
  };
  FeRequest within, past;
  std::string a = search(kMaxFilterTerms), b = search(kMaxFilterTerms + 1);
  ASSERT_EQ(pdu_decode(a.data(), a.size(), &within), DECODE_OK);
  EXPECT_FALSE(within.filterTooLarge);
  EXPECT_EQ(within.filter.compare(0, 9, "(|(cn=x)("), 0);
  ASSERT_EQ(pdu_decode(b.data(), b.size(), &past), DECODE_OK);
  EXPECT_TRUE(past.filterTooLarge);
  EXPECT_TRUE(past.filter.empty());
  EXPECT_EQ(past.attrs, std::vector<std::string>{"sn"});
  ASSERT_EQ(past.controls.size(), 1u);
  EXPECT_EQ(past.controls[0].oid, "1.2.3.4");
  EXPECT_EQ(past.pduBytes, b.size());
}

TEST(Decode, FilterTextEscapesAndKinds) {
  struct Case {
    std::string enc;
    const char* text;
  } cases[] = {
      {message("t{ss}", 0xa3u, "cn", "a*(b)\\"), "(cn=a\\2a\\28b\\29\\5c)"},
      {message("t[t{ss}t{ss}]", 0xa1u, 0xa5u, "n", "1", 0xa6u, "n", "9"), "(|(n>=1)(n<=9))"},
      {message("ts", 0x87u, "mail"), "(mail=*)"},
      {message("t{ss}", 0xa8u, "sn", "smyth"), "(sn~=smyth)"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(filter_to_text(c.enc.data(), c.enc.size(), &text)) << c.text;
    EXPECT_EQ(text, c.text);
  }
  // Substrings and extensible matches, written byte by byte.
  std::string subs = bytes({0xa4, 0x0f, 0x04, 0x02, 'c', 'n', 0x30, 0x09, 0x80, 0x01, 'a', 0x81, 0x01, 'b',
                            0x82, 0x01, 'c'});
  std::string text;
  ASSERT_TRUE(filter_to_text(subs.data(), subs.size(), &text));
  EXPECT_EQ(text, "(cn=a*b*c)");
  std::string ext = bytes({0xa9, 0x0d, 0x81, 0x01, '2', 0x82, 0x02, 'c', 'n', 0x83, 0x01, 'x', 0x84, 0x01, 0xff});
  ASSERT_TRUE(filter_to_text(ext.data(), ext.size(), &text));
  EXPECT_EQ(text, "(cn:dn:2:=x)");
}

TEST(Decode, PagedAndSortControlValues) {
  int size = -1;
  std::string cookie;
  std::string v = message("{is}", 10, "abc");
  ASSERT_TRUE(decode_paged_control(v, &size, &cookie));
  EXPECT_EQ(size, 10);
  EXPECT_EQ(cookie, "abc");
  EXPECT_FALSE(decode_paged_control(v.substr(0, v.size() - 1), &size, &cookie));
  EXPECT_FALSE(decode_paged_control(message("{is}", -1, ""), &size, &cookie));

  std::vector<SortKeySpec> keys;
  ASSERT_TRUE(decode_sort_control(message("{{s}{ststb}}", "cn", "sn", 0x80u, "2.5.13.3", 0x81u, 1), &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].type, "cn");
  EXPECT_FALSE(keys[0].reverse);
  EXPECT_EQ(keys[1].rule, "2.5.13.3");
  EXPECT_TRUE(keys[1].reverse);
  keys.clear();
  EXPECT_FALSE(decode_sort_control(message("{}"), &keys));
}

// The group control: the flag (an enumeration, an integer taken too) and
// the group DNs; anything else does not decode.
TEST(Decode, GroupControlValue) {
  struct Case {
    std::string value;
    bool ok, normalized;
    std::vector<std::string> groups;
  } cases[] = {
      {message("{e{ss}}", 1, "CN=A,O=X", "cn=b"), true, true, {"CN=A,O=X", "cn=b"}},
      {message("{i{s}}", 0, "cn=a"), true, false, {"cn=a"}},
      {message("{e{}}", 0), true, false, {}},
      {message("{e{s}}", 2, "cn=a"), false, false, {}},
      {message("{e}", 1), false, false, {}},
      {message("{e{i}}", 1, 5), false, false, {}},
      {message("{s{s}}", "1", "cn=a"), false, false, {}},
      {message("{e{s}}", 1, "cn=a").substr(0, 6), false, false, {}},
  };
  for (const Case& c : cases) {
    bool normalized = false;
    std::vector<std::string> groups;
    EXPECT_EQ(decode_group_control(c.value, &normalized, &groups), c.ok) << ::testing::PrintToString(c.value);
    if (!c.ok) continue;
    EXPECT_EQ(normalized, c.normalized);
    EXPECT_EQ(groups, c.groups);
  }
}

}  // namespace
