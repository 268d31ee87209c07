// LDAP messages encoded by our codecs and sent over a plain socket to a
// private slapd; its responses are decoded by our codecs. The fast codec
// talks non-blocking (as the client library does), the general codec
// blocking (as the administration daemon does).
#include "client/include/ber.h"
#include "tests/support/slapd_suite.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs whole LDAP sessions over one TCP connection per test, to show that a real server
// understands the encoded requests and that its answers decode to the expected fields. SetUp
// connects and attaches the descriptor to a Sockbuf; each test then binds first and unbinds last,
// and gives every operation its own message id. sendFast and receiveFast add the polling that the
// non-blocking calls need, while the general codec's calls wait by themselves. Both tests rely on
// the entries that seedLdif supplies.
constexpr ber_tag_t kBindRequest = 0x60, kBindResponse = 0x61, kUnbindRequest = 0x42,
                    kSearchRequest = 0x63, kSearchEntry = 0x64, kSearchDone = 0x65,
                    kAddRequest = 0x68, kAddResponse = 0x69;

// Gives a connected descriptor that the caller must close, or -1 with the socket already closed.
// The host must be a numeric IPv4 address, because inet_pton resolves no names.
int connectTo(const wevtest::SlapdPeer &peer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(peer.port()));
  inet_pton(AF_INET, peer.host().c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SlapdWire : public wevtest::SlapdSuite<SlapdWire> {
protected:
  // Lets the base template reach the protected seedLdif of the class it is instantiated with.
  friend class wevtest::SlapdSuite<SlapdWire>;
  // The parent ou=people comes before its children, since an entry can only be added below an
  // existing one. An empty line ends each record.
  static std::string seedLdif() {
    std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\n"
                       "ou: people\n\n";
    for (int i = 0; i < 3; ++i)
      ldif += "dn: cn=user" + std::to_string(i) +
              ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: user" +
              std::to_string(i) + "\nsn: Jensen\nmail: u" + std::to_string(i) +
              "@example.com\ndescription: " + std::string(300, 'd') + "\n\n";
    return ldif;
  }
  void SetUp() override {
    SlapdSuite::SetUp();
    // Leaves fd_ at -1 and sb_ null, the states that TearDown tests before it releases anything.
    if (!ready())
      return;
    fd_ = connectTo(*peer_);
    ASSERT_GE(fd_, 0);
    sb_ = ber_sockbuf_alloc();
    sb_->sd = fd_;
  }
  void TearDown() override {
    if (sb_)
      ber_sockbuf_free(sb_);
    if (fd_ >= 0)
      close(fd_);
  }

  // Non-blocking send and receive with the fast codec.
  void sendFast(BerElement *req) {
    // A full socket buffer can stop the flush partway. The same element is then flushed again once
    // poll reports room, or after one second at the latest.
    for (;;) {
      int rc = fber_flush_nb(sb_, req);
      if (rc == 0)
        break;
      ASSERT_EQ(LBER_WOULD_BLOCK_WRITE, rc);
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    }
    // The element belongs to this method: callers must not use req after sendFast.
    fber_free(req);
  }
  BerElement *receiveFast() {
    BerElement *ber = fber_alloc();
    // Both ber and state live outside the loop, so a message that arrives in parts is continued by
    // the next call rather than begun anew.
    ber_len_t state = 0;
    for (int spins = 0; spins < 1000; ++spins) {
      ber_tag_t t = fber_get_next_nb(sb_, ber, &state);
      if (t == LBER_SEQUENCE)
        return ber;
      // Tags and status codes come back through one unsigned type, hence the cast. Any result
      // other than a whole message or "no data yet" ends the loop and gives null, which the unbind
      // check at the end of the fast test relies on.
      if (t != static_cast<ber_tag_t>(LBER_WOULD_BLOCK_READ))
        break;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 5000);
    }
    fber_free(ber);
    return nullptr;
  }

  int fd_ = -1;
  Sockbuf *sb_ = nullptr;
};

struct Entry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> attrs;
};

TEST_F(SlapdWire, FastCodecBindAddSearchUnbind) {
  // Set only after connectTo has returned, so the connect itself could still block until it was
  // complete.
  fcntl(fd_, F_SETFL, O_NONBLOCK);

  // A bind with a wrong password, then the right one.
  for (const char *pw : {"wrong", "secret"}) {
    BerElement *req = fber_alloc();
    // Each t sets the tag of the element after it: 0x60 turns the inner sequence into a bind
    // request, and 0x80 marks the password as a simple credential.
    ASSERT_EQ(0, fber_printf(req, "{it{ists}}", 1, kBindRequest, 3, "cn=admin,dc=example,dc=com",
                             0x80u, pw));
    sendFast(req);
    BerElement *resp = receiveFast();
    ASSERT_NE(nullptr, resp);
    long id = 0, rc = -1;
    ber_tag_t op = 0;
    char *matched = nullptr, *text = nullptr;
    // T stores the operation's tag and steps inside it, so e, a and a read the result code,
    // matched DN and message directly.
    ASSERT_NE(LBER_DEFAULT, fber_scanf(resp, "iTeaa", &id, &op, &rc, &matched, &text));
    EXPECT_EQ(1, id);
    EXPECT_EQ(kBindResponse, op);
    // 49 is the LDAP code for invalid credentials. The refused bind leaves the connection usable,
    // so the second one runs on it.
    EXPECT_EQ(std::strcmp(pw, "secret") == 0 ? 0 : 49, rc) << text;
    std::free(matched);
    std::free(text);
    fber_free(resp);
  }

  // An add of an entry with a value longer than the inline buffer.
  std::string photo(9000, '\x01');
  berval pv{static_cast<ber_len_t>(photo.size()), photo.data()};
  berval *photos[] = {&pv, nullptr};
  const char *oc[] = {"inetOrgPerson", nullptr};
  BerElement *add = fber_alloc();
  // Three ways to write a set of values: [v] takes a null-ended array of strings, [s] a single
  // string, and [V] a null-ended array of bervals with explicit lengths.
  ASSERT_EQ(0, fber_printf(add, "{it{s{{s[v]}{s[s]}{s[s]}{s[V]}}}}", 2, kAddRequest,
                           "cn=added,ou=people,dc=example,dc=com", "objectClass", oc, "cn",
                           "added", "sn", "Jensen", "jpegPhoto", photos));
  sendFast(add);
  BerElement *ar = receiveFast();
  ASSERT_NE(nullptr, ar);
  long id = 0, rc = -1;
  ber_tag_t op = 0;
  char *m = nullptr, *t = nullptr;
  ASSERT_NE(LBER_DEFAULT, fber_scanf(ar, "iTeaa", &id, &op, &rc, &m, &t));
  EXPECT_EQ(kAddResponse, op);
  EXPECT_EQ(0, rc) << t;
  std::free(m);
  std::free(t);
  fber_free(ar);

  // A subtree search for sn=Jensen asking for three attributes.
  const char *attrs[] = {"cn", "mail", "jpegPhoto", nullptr};
  BerElement *search = fber_alloc();
  // After the base come scope 2, no alias dereferencing, no size or time limit, and types-only
  // off; tag 0xA3 makes the pair sn and Jensen an equality filter.
  ASSERT_EQ(0, fber_printf(search, "{it{seeiibt{ss}{v}}}", 3, kSearchRequest,
                           "ou=people,dc=example,dc=com", 2, 0, 0, 0, 0, 0xA3u, "sn", "Jensen",
                           attrs));
  sendFast(search);
  std::vector<Entry> entries;
  long doneCode = -1;
  for (;;) {
    BerElement *msg = receiveFast();
    ASSERT_NE(nullptr, msg);
    long mid = 0;
    ber_tag_t mop = 0;
    // Only id and tag are read at first, because what follows differs between an entry and the
    // final result.
    ASSERT_NE(LBER_DEFAULT, fber_scanf(msg, "iT", &mid, &mop));
    EXPECT_EQ(3, mid);
    if (mop == kSearchDone) {
      char *dm = nullptr, *dt = nullptr;
      ASSERT_NE(LBER_DEFAULT, fber_scanf(msg, "eaa", &doneCode, &dm, &dt));
      std::free(dm);
      std::free(dt);
      fber_free(msg);
      break;
    }
    ASSERT_EQ(kSearchEntry, mop);
    Entry e;
    char *dn = nullptr;
    ber_len_t len;
    char *last = nullptr;
    ASSERT_NE(LBER_DEFAULT, fber_scanf(msg, "a", &dn));
    e.dn = dn;
    std::free(dn);
    // Steps into the attribute list and gets its length, from which the end of the loop is
    // computed; the number of attributes is not known beforehand.
    ASSERT_NE(LBER_DEFAULT, fber_skip_tag(msg, &len));
    last = msg->ptr + len;
    while (msg->ptr < last) {
      char *type = nullptr;
      berval **vals = nullptr;
      ASSERT_NE(LBER_DEFAULT, fber_scanf(msg, "{a[V]}", &type, &vals));
      for (berval **v = vals; v && *v; ++v)
        e.attrs[type].emplace_back((*v)->bv_val, (*v)->bv_len);
      std::free(type);
      ber_bvecfree(vals);
    }
    entries.push_back(e);
    fber_free(msg);
  }
  EXPECT_EQ(0, doneCode);
  // The three seeded users and the added entry match; ou=people has no sn and stays out.
  ASSERT_EQ(4u, entries.size());
  bool sawAdded = false;
  for (auto &e : entries) {
    EXPECT_EQ(1u, e.attrs["cn"].size()) << e.dn;
    if (e.dn == "cn=added,ou=people,dc=example,dc=com") {
      sawAdded = true;
      ASSERT_EQ(1u, e.attrs["jpegPhoto"].size());
      EXPECT_EQ(photo, e.attrs["jpegPhoto"][0]);
    } else {
      ASSERT_EQ(1u, e.attrs["mail"].size()) << e.dn;
      EXPECT_EQ("u" + e.dn.substr(7, 1) + "@example.com", e.attrs["mail"][0]);
    }
  }
  EXPECT_TRUE(sawAdded);

  // Unbind: the server closes the connection without a response.
  BerElement *unbind = fber_alloc();
  // n writes an empty null element under tag 0x42, as an unbind carries no content.
  ASSERT_EQ(0, fber_printf(unbind, "{itn}", 4, kUnbindRequest));
  sendFast(unbind);
  BerElement *none = receiveFast();
  EXPECT_EQ(nullptr, none);
}

TEST_F(SlapdWire, GeneralCodecBindSearchUnbindBlocking) {
  BerElement *bind = ber_alloc();
  ASSERT_NE(-1, ber_printf(bind, "{it{ists}}", 1, kBindRequest, 3, "cn=admin,dc=example,dc=com",
                           0x80u, "secret"));
  // The last argument hands the element over to be freed after sending, so no ber_free follows.
  ASSERT_EQ(0, ber_flush(sb_, bind, 1));
  BerElement *resp = ber_alloc();
  ber_len_t len = 0;
  ASSERT_EQ(LBER_SEQUENCE, ber_get_next(sb_, &len, resp));
  long id = 0, rc = -1;
  ber_tag_t op = 0;
  char *m = nullptr, *t = nullptr;
  ASSERT_NE(LBER_DEFAULT, ber_scanf(resp, "iTeaa", &id, &op, &rc, &m, &t));
  EXPECT_EQ(kBindResponse, op);
  EXPECT_EQ(0, rc);
  std::free(m);
  std::free(t);
  ber_free(resp, 1);

  const char *attrs[] = {"cn", nullptr};
  BerElement *search = der_alloc();
  // Scope 0 looks at the base entry alone, so exactly one entry is expected before the final
  // result.
  ASSERT_NE(-1, ber_printf(search, "{it{seeiibt{ss}{v}}}", 2, kSearchRequest,
                           "cn=user1,ou=people,dc=example,dc=com", 0, 0, 0, 0, 0, 0xA3u, "sn",
                           "Jensen", attrs));
  ASSERT_EQ(0, ber_flush(sb_, search, 1));
  int got = 0;
  for (;;) {
    BerElement *msg = ber_alloc();
    ASSERT_EQ(LBER_SEQUENCE, ber_get_next(sb_, &len, msg));
    ASSERT_NE(LBER_DEFAULT, ber_scanf(msg, "iT", &id, &op));
    if (op == kSearchDone) {
      ASSERT_NE(LBER_DEFAULT, ber_scanf(msg, "eaa", &rc, &m, &t));
      EXPECT_EQ(0, rc);
      std::free(m);
      std::free(t);
      ber_free(msg, 1);
      break;
    }
    char *dn = nullptr, *type = nullptr;
    char **vals = nullptr;
    // Only cn was asked for, so the format reads a single attribute and needs no loop over the
    // list.
    ASSERT_NE(LBER_DEFAULT, ber_scanf(msg, "a{{a[v]}}", &dn, &type, &vals));
    EXPECT_STREQ("cn=user1,ou=people,dc=example,dc=com", dn);
    EXPECT_STREQ("cn", type);
    ASSERT_NE(nullptr, vals);
    EXPECT_STREQ("user1", vals[0]);
    std::free(dn);
    std::free(type);
    for (char **v = vals; *v; ++v)
      std::free(*v);
    std::free(vals);
    ber_free(msg, 1);
    ++got;
  }
  EXPECT_EQ(1, got);

  BerElement *unbind = ber_alloc();
  ASSERT_NE(-1, ber_printf(unbind, "{itn}", 3, kUnbindRequest));
  ASSERT_EQ(0, ber_flush(sb_, unbind, 1));
  BerElement *after = ber_alloc();
  EXPECT_EQ(LBER_DEFAULT, ber_get_next(sb_, &len, after)); // closed
  ber_free(after, 1);
}

} // namespace
