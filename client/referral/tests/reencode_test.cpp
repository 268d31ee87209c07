// Re-encoding a referred request for the server a URL names: the request
// comes out as the same request would be encoded afresh with the new
// message id and the URL's DN and scope; the paged-results control is left
// behind and other controls travel; binds and extended requests are not
// followed.
#include "client/referral/referral_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char kPaged[] = "1.2.840.113556.1.4.319";

using Body = std::function<int(BerElement *, const std::string &dn, int scope)>;

// A whole request message: id, operation (from body), optional controls.
std::string encode(LDAP *ld, int id, ber_tag_t tag, const std::string &dn, int scope,
                   const Body &body, bool controls, bool withPaged) {
  BerElement *ber = alloc_ber_with_options(ld);
  EXPECT_NE(fber_printf(ber, "{it", id, tag), -1);
  EXPECT_EQ(body(ber, dn, scope), 0);
  if (controls) {
    EXPECT_NE(fber_printf(ber, "t{", static_cast<ber_tag_t>(0xA0)), -1);
    if (withPaged) {
      EXPECT_NE(fber_printf(ber, "{sbo}", kPaged, 1, "\x30\x03\x02\x01\x05", 5), -1);
    }
    EXPECT_NE(fber_printf(ber, "{sbo}", "1.3.6.1.4.1.32473.9", 0, "v", 1), -1);
    EXPECT_NE(fber_printf(ber, "}"), -1);
  }
  EXPECT_NE(fber_printf(ber, "}"), -1);
  std::string out(ber->buf, static_cast<size_t>(ber->ptr - ber->buf));
  fber_free(ber);
  return out;
}

const char *const kAttrs[] = {"cn", "mail", nullptr};

const Body kSearch = [](BerElement *b, const std::string &dn, int scope) {
  return fber_printf(b, "{seeiibt{ss}{v}}", dn.c_str(), scope, 1, 50, 7, 1,
                     static_cast<ber_tag_t>(0xA3), "sn", "Jensen", kAttrs) == -1;
};
const Body kDelete = [](BerElement *b, const std::string &dn, int) {
  return fber_printf(b, "s", dn.c_str()) == -1;
};
const Body kModDn = [](BerElement *b, const std::string &dn, int) {
  return fber_printf(b, "{ssbts}", dn.c_str(), "cn=new", 1, static_cast<ber_tag_t>(0x80),
                     "ou=other,dc=example,dc=com") == -1;
};
const Body kModify = [](BerElement *b, const std::string &dn, int) {
  const char *v[] = {"a\x01z", "b", nullptr};
  return fber_printf(b, "{s{{e{s[v]}}}}", dn.c_str(), 2, "description", v) == -1;
};
const Body kCompare = [](BerElement *b, const std::string &dn, int) {
  return fber_printf(b, "{s{so}}", dn.c_str(), "userPassword", "p\0w", 3) == -1;
};
const Body kBind = [](BerElement *b, const std::string &dn, int) {
  return fber_printf(b, "{ists}", 3, dn.c_str(), static_cast<ber_tag_t>(0x80), "pw") == -1;
};

class Reencode : public ::testing::Test {
protected:
  void SetUp() override {
    ld_ = ldap_init("127.0.0.1", 389);
    ASSERT_NE(ld_, nullptr);
  }
  void TearDown() override { ldap_unbind(ld_); }
  // The referred request as a row holds it, re-encoded for the URL.
  std::string reencode(const std::string &request, ber_tag_t tag, const char *url, int *err) {
    BerElement *ber = alloc_ber_with_options(ld_);
    fber_write(ber, request.data(), static_cast<ber_len_t>(request.size()));
    LDAPMessage msg{};
    msg.lm_msgtype = static_cast<int>(tag);
    msg.lm_ber = ber;
    LDAPURLDesc *desc = nullptr;
    EXPECT_EQ(ldap_url_parse_internal(url, &desc), 0) << url;
    BerElement *out = re_encode_request(ld_, &msg, 42, desc);
    ldap_free_urldesc(desc);
    fber_free(ber);
    *err = ldap_get_errno(ld_);
    if (!out)
      return "";
    std::string s(out->buf, static_cast<size_t>(out->ptr - out->buf));
    fber_free(out);
    return s;
  }
  LDAP *ld_ = nullptr;
};

TEST_F(Reencode, RequestsComeOutAsIfEncodedForTheUrl) {
  const std::string dn = "cn=old,dc=example,dc=com";
  struct Case {
    const char *what;
    ber_tag_t tag;
    const Body *body;
    const char *url;
    std::string newDn;
    int scope, newScope;
  };
  const std::vector<Case> cases = {
      {"search, URL without DN or scope", 0x63, &kSearch, "ldap://h:1", dn, 2, 2},
      {"search, URL with DN and scope", 0x63, &kSearch, "ldap://h/ou=there,dc=example,dc=com??one",
       "ou=there,dc=example,dc=com", 2, 1},
      {"delete, URL with DN", 0x4A, &kDelete, "ldap://h/cn=moved,dc=example,dc=com",
       "cn=moved,dc=example,dc=com", 0, 0},
      {"modify DN with a new superior", 0x6C, &kModDn, "ldap://h/", dn, 0, 0},
      {"modify, changes copied as they are", 0x66, &kModify, "ldap://h/cn=m,o=x", "cn=m,o=x", 0, 0},
      {"compare, value with a zero byte", 0x6E, &kCompare, "ldap://h", dn, 0, 0},
  };
  for (const Case &c : cases) {
    int err = -1;
    std::string got =
        reencode(encode(ld_, 7, c.tag, dn, c.scope, *c.body, false, false), c.tag, c.url, &err);
    EXPECT_EQ(err, 0) << c.what;
    EXPECT_EQ(got, encode(ld_, 42, c.tag, c.newDn, c.newScope, *c.body, false, false)) << c.what;
  }
}

TEST_F(Reencode, BindAndExtendedRequestsAreNotFollowed) {
  int err = 0;
  EXPECT_EQ(reencode(encode(ld_, 7, 0x60, "cn=a", 0, kBind, false, false), 0x60, "ldap://h", &err),
            "");
  EXPECT_EQ(err, LDAP_OTHER);
  const Body ext = [](BerElement *b, const std::string &, int) {
    return fber_printf(b, "{ts}", static_cast<ber_tag_t>(0x80), "1.3.6.1.4.1.32473.1") == -1;
  };
  err = 0;
  EXPECT_EQ(reencode(encode(ld_, 7, 0x77, "", 0, ext, false, false), 0x77, "ldap://h", &err), "");
  EXPECT_EQ(err, LDAP_OTHER);
}

TEST_F(Reencode, PagedResultsStayBehindOtherControlsTravel) {
  const std::string dn = "ou=a,dc=example,dc=com";
  int err = -1;
  std::string got = reencode(encode(ld_, 7, 0x63, dn, 2, kSearch, true, true), 0x63,
                             "ldap://h/ou=b,dc=example,dc=com", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, encode(ld_, 42, 0x63, "ou=b,dc=example,dc=com", 2, kSearch, true, false));
}

} // namespace
