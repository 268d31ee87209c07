// The DNS message codec and record parsers over hand-made messages:
// names with and without compression (loops and odd label kinds refused),
// the answer check against the question asked, locator TXT records, host
// descriptions and their LDAP URLs.
#include "client/locate/locate_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dirclient::locate;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes ints so that characters, lengths and hex values mix freely in one list. Values must lie in
// 0..255, since the cast keeps just the low 8 bits.
Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v)
    b.push_back(static_cast<unsigned char>(x));
  return b;
}

// Builds names with the Packer, which is itself under test. The root is made by hand because
// packDomain refuses an empty name. The check is an EXPECT since gtest's ASSERT macros need a
// function returning void.
Bytes name(const std::string &n) {
  if (n.empty())
    return Bytes{0}; // the root
  Packer p;
  EXPECT_EQ(0, p.packDomain(n));
  return p.out;
}

void add(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }
// Network byte order, high byte first: 1389 is 0x056D and becomes 05 6D. `v` must fit in 16 bits.
void add16(Bytes &to, unsigned v) { add(to, bytes({int(v >> 8), int(v & 0xFF)})); }

TEST(DnsCodec, NamesAndCompression) {
  // "a.example" at 0, then "b" + pointer to offset 2 ("example").
  Bytes m = bytes({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 1, 'b', 0xC0, 2, 0xFF});
  std::string n;
  Unpacker u(m.data(), m.size());
  ASSERT_EQ(0, u.unpackDomain(&n));
  EXPECT_EQ("a.example", n);
  // The first name takes 2 bytes for "a", 8 for "example" and 1 for the terminator, so the second
  // starts at 11. Its label and pointer take 4 more, which gives 15 below, where the 0xFF must
  // stay unread.
  EXPECT_EQ(11u, u.pos);
  ASSERT_EQ(0, u.unpackDomain(&n));
  EXPECT_EQ("b.example", n);
  EXPECT_EQ(15u, u.pos); // reading goes on after the pointer

  // `at` is where reading starts. The forward pointer leads to a well-formed name, so its
  // direction alone is wrong. In the loop, reading starts at 2, jumps back to 0, takes "a" and
  // meets the same pointer again, so looking only for a pointer to itself would not end it.
  struct {
    const char *what;
    Bytes msg;
    size_t at;
  } bad[] = {
      {"pointer to itself", bytes({0xC0, 0}), 0},
      {"pointer forward", bytes({0xC0, 2, 1, 'a', 0}), 0},
      {"pointer loop", bytes({1, 'a', 0xC0, 0}), 2},
      {"label kind 01", bytes({0x40, 'a', 0}), 0},
      {"label kind 10", bytes({0x80, 'a', 0}), 0},
      {"label past the end", bytes({5, 'a', 'b'}), 0},
      {"no terminator", bytes({1, 'a'}), 0},
      {"half a pointer", bytes({0xC0}), 0},
      {"blank in a label", bytes({3, 'a', ' ', 'b', 0}), 0},
      {"line end in a label", bytes({2, 'a', '\n', 0}), 0},
  };
  for (auto &c : bad) {
    Unpacker b(c.msg.data(), c.msg.size(), c.at);
    EXPECT_EQ(kInvalidData, b.unpackDomain(&n)) << c.what;
  }
  // A name over 255 bytes, built from pointers to one 63-byte label.
  Bytes longName = {63};
  longName.insert(longName.end(), 63, 'x');
  longName.push_back(0);
  for (int i = 0; i < 5; ++i) {
    // `prev` is the start of the name added last and must be taken before this one is appended.
    // The first name is 65 bytes long, the others 66: a length byte, 63 letters and a 2-byte
    // pointer.
    size_t prev = i == 0 ? 0 : longName.size() - 66;
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'y');
    add16(longName, 0xC000 | unsigned(prev));
  }
  // Starting at the last name, five labels of "y" and one of "x" are joined: 6 * 64 + 1 = 385
  // bytes in wire form. Each label and each backward pointer is valid, so only the total length
  // can refuse it.
  Unpacker l(longName.data(), longName.size(), longName.size() - 66);
  EXPECT_EQ(kInvalidData, l.unpackDomain(&n));

  Packer p;
  EXPECT_EQ(kInvalidData, p.packDomain("a..b"));
  EXPECT_EQ(kInvalidData, p.packDomain(std::string(64, 'x') + ".com"));
  EXPECT_EQ(kInvalidData, p.packDomain(""));
  EXPECT_EQ(name("a.b"), name("a.b."));
}

// An answer to a query for `qname`/`qtype`, with the given header fields.
Bytes answer(unsigned id, unsigned flags, const std::string &qname, unsigned qtype,
             unsigned qclass = 1, unsigned qdcount = 1, const Bytes &records = {},
             unsigned ancount = 0) {
  // The header is six 16-bit fields. Both counts are written as given, not derived from what
  // follows, so a test can announce two questions or three records and send fewer.
  Bytes m;
  add16(m, id);
  add16(m, flags);
  add16(m, qdcount);
  add16(m, ancount);
  add16(m, 0);
  add16(m, 0);
  add(m, name(qname));
  add16(m, qtype);
  add16(m, qclass);
  add(m, records);
  return m;
}

// One resource record with its owner written out.
Bytes record(const std::string &owner, unsigned type, const Bytes &rdata) {
  // After the owner come type, class 1, a lifetime of 60 seconds and the data length, which is the
  // true size here. Tests that need a wrong length patch it afterwards.
  Bytes r = name(owner);
  add16(r, type);
  add16(r, 1);
  add(r, bytes({0, 0, 0, 60}));
  add16(r, unsigned(rdata.size()));
  add(r, rdata);
  return r;
}

Bytes srvData(unsigned prio, unsigned weight, unsigned port, const std::string &target) {
  Bytes d;
  add16(d, prio);
  add16(d, weight);
  add16(d, port);
  add(d, name(target));
  return d;
}

// Each string follows its own length byte, so it may hold at most 255 bytes. An empty list gives
// empty record data.
Bytes txtData(const std::vector<std::string> &strings) {
  Bytes d;
  for (auto &s : strings) {
    d.push_back(static_cast<unsigned char>(s.size()));
    d.insert(d.end(), s.begin(), s.end());
  }
  return d;
}

// Stands for a state whose query has just been sent: acceptResponse compares a message with these
// `dns` fields. Entries found take `serviceName` and `domain` from here, and the destructor frees
// them.
struct Asked : LocateState {
  Asked(uint16_t type, int transport = LDAP_LOCATE_UDP_THEN_TCP) {
    dns.id = 0x4242;
    dns.qtype = type;
    dns.qname = "_ldap._tcp.example.com";
    dns.transport = transport;
    domain = "example.com";
    serviceName = "_ldap";
  }
  ~Asked() { freeList(found); }
};

TEST(DnsCodec, AnswersMustRepeatTheQuestion) {
  const std::string q = "_ldap._tcp.example.com";
  // A result of 1 means the message does not answer this question, unlike an error the name server
  // reports. In the flags, 0x8000 marks an answer, 0x0200 a truncated one, and the low 4 bits hold
  // the result code, 3 for no such name.
  struct {
    const char *what;
    Bytes msg;
    int rc;
  } cases[] = {
      {"the answer", answer(0x4242, 0x8180, q, 33), 0},
      {"name in other case", answer(0x4242, 0x8180, "_LDAP._TCP.Example.COM", 33), 0},
      {"another identifier", answer(0x4243, 0x8180, q, 33), 1},
      {"another name", answer(0x4242, 0x8180, "_ldap._tcp.example.org", 33), 1},
      {"another type", answer(0x4242, 0x8180, q, 255), 1},
      {"another class", answer(0x4242, 0x8180, q, 33, 3), 1},
      {"two questions", answer(0x4242, 0x8180, q, 33, 1, 2), 1},
      {"a query, not an answer", answer(0x4242, 0x0100, q, 33), 1},
      {"too short", bytes({0x42, 0x42, 0x81}), 1},
      {"no such name", answer(0x4242, 0x8183, q, 33), kDnsErrorAnswer},
      {"truncated", answer(0x4242, 0x8380, q, 33), kTruncated},
  };
  for (auto &c : cases) {
    Asked st(kTypeSrv);
    EXPECT_EQ(c.rc, acceptResponse(st, c.msg.data(), c.msg.size())) << c.what;
  }
  // Truncated while UDP is all there is: counted, and what came is used.
  Asked udp(kTypeSrv, LDAP_LOCATE_UDP_ONLY);
  // The same message gave kTruncated above, where TCP could still be tried.
  Bytes m = answer(0x4242, 0x8380, q, 33);
  EXPECT_EQ(0, acceptResponse(udp, m.data(), m.size()));
  EXPECT_EQ(1, udp.truncated);
}

TEST(DnsCodec, LocatorRecordsOfTheNameAskedFor) {
  const std::string q = "_ldap._tcp.example.com";
  Bytes recs;
  add(recs, record(q, 33, srvData(1, 5, 389, "ds1.example.com")));
  add(recs, record("other.example.com", 33, srvData(0, 0, 389, "evil.example.com")));
  add(recs, record(q, 33, srvData(0, 0, 0, ""))); // "." : no service
  add(recs, record(q, 16, txtData({"0 0 389 txt"})));
  // The count of 4 matches the records added. Only the first may become an entry: the second has
  // another owner, the third names the root as its target and the fourth has a type that was not
  // asked for.
  Bytes m = answer(0x4242, 0x8180, q, 33, 1, 1, recs, 4);
  Asked st(kTypeSrv);
  ASSERT_EQ(0, acceptResponse(st, m.data(), m.size()));
  ASSERT_EQ(0, parseResponse(st, nullptr, kTypeSrv));
  ASSERT_NE(nullptr, st.found.head);
  EXPECT_STREQ("ds1.example.com", st.found.head->host);
  EXPECT_EQ(nullptr, st.found.head->next);

  // A record that claims more data than the message holds.
  Bytes cut = answer(0x4242, 0x8180, q, 33, 1, 1, record(q, 33, srvData(1, 1, 1, "x.example")), 1);
  // This is the low byte of the record's data length, just before the data. It now claims 255
  // bytes where 17 are left: 6 for the numbers and 11 for the name. acceptResponse still returns
  // 0, so the fault has to come out in parseResponse.
  cut[cut.size() - srvData(1, 1, 1, "x.example").size() - 1] = 0xFF;
  Asked st2(kTypeSrv);
  ASSERT_EQ(0, acceptResponse(st2, cut.data(), cut.size()));
  EXPECT_EQ(kInvalidData, parseResponse(st2, nullptr, kTypeSrv));
  // More records announced than sent.
  Bytes few = answer(0x4242, 0x8180, q, 33, 1, 1, {}, 3);
  Asked st3(kTypeSrv);
  ASSERT_EQ(0, acceptResponse(st3, few.data(), few.size()));
  EXPECT_EQ(kInvalidData, parseResponse(st3, nullptr, kTypeSrv));
}

TEST(DnsCodec, LocatorTxtRecords) {
  // The fields are priority, weight, port and host, in one string or in four. A bare "ldap1" is
  // completed with the state's domain; the closing dot of "ldap1.example.org." is dropped and
  // nothing is added.
  struct {
    std::vector<std::string> strings;
    const char *host; // null: no entry
    unsigned short prio, weight, port;
  } cases[] = {
      {{"0 0 389 ldap1"}, "ldap1.example.com", 0, 0, 389},
      {{"  10   5  1389 ldap1.example.org."}, "ldap1.example.org", 10, 5, 1389},
      {{"3", "2", "636", "ldap2"}, "ldap2.example.com", 3, 2, 636},
      {{"3", "2", "636"}, nullptr, 0, 0, 0},
      {{"1 2 389"}, nullptr, 0, 0, 0},
      {{"1 2 70000 h"}, nullptr, 0, 0, 0},
      {{"1 2 389 bad\"host"}, nullptr, 0, 0, 0},
      {{}, nullptr, 0, 0, 0},
  };
  for (auto &c : cases) {
    Asked st(kTypeTxt);
    Bytes d = txtData(c.strings);
    Unpacker u(d.data(), d.size());
    int rc = parseTxtRR(st, u, d.size());
    if (!c.host) {
      // Rows without a host check only that no entry was added; the return code is left open.
      EXPECT_EQ(nullptr, st.found.head) << (c.strings.empty() ? "" : c.strings[0]);
      continue;
    }
    ASSERT_EQ(0, rc);
    ASSERT_NE(nullptr, st.found.head);
    EXPECT_STREQ(c.host, st.found.head->host);
    EXPECT_EQ(c.prio, st.found.head->priority);
    EXPECT_EQ(c.weight, st.found.head->weight);
    EXPECT_EQ(c.port, st.found.head->port);
    EXPECT_STREQ("_ldap", st.found.head->service);
    EXPECT_STREQ("example.com", st.found.head->domain);
  }
}

TEST(DnsCodec, HostDescriptions) {
  // `portBefore` is a port the entry already has, and it wins over the URL: 389 stays although the
  // URL says 1636. With 0, the URL's port is taken, or else 389 for ldap and 636 for ldaps. In the
  // last row the bad URL comes first and the "master" after it is not applied.
  struct {
    std::vector<std::string> strings;
    unsigned short portBefore;
    int rc;
    const char *host, *suffix;
    unsigned short port;
    int sec, replica;
    const char *vendor;
  } cases[] = {
      {{"service: ldaps://ds.example.com:1636/o=acme"}, 0, 0, "ds.example.com", "o=acme", 1636, 2,
       0, nullptr},
      {{"service: ldaps://ds.example.com:1636/o=acme"}, 389, 0, "ds.example.com", "o=acme", 389, 2,
       0, nullptr},
      {{"service:LDAP://ds.example.com"}, 0, 0, "ds.example.com", nullptr, 389, 1, 0, nullptr},
      {{"service: ldaps://ds/o=a?cn"}, 0, 0, "ds", "o=a", 636, 2, 0, nullptr},
      {{"ldaptype: MASTER", "ldapvendor: Acme", "note", "other: x"}, 0, 0, "old", nullptr, 0, 0, 1,
       "Acme"},
      {{"ldaptype: replica", "ldapvendor:"}, 0, 0, "old", nullptr, 0, 0, 2, nullptr},
      {{"ldapvendor: two\nlines"}, 0, 0, "old", nullptr, 0, 0, 0, nullptr},
      // Malformed URLs leave the entry as it was.
      {{"service: ldap://ds/"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: ldap://:389/o=a"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: ldap://ds:/o=a"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: ldap://ds:38a9"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: ldap://ds:99999"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: http://ds"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
      {{"service: ldap://ds/o=a", "ldaptype: master"}, 0, 0, "ds", "o=a", 389, 1, 1, nullptr},
      {{"service: ldap://bad/", "ldaptype: master"}, 0, kBadUrl, "old", nullptr, 0, 0, 0, nullptr},
  };
  for (auto &c : cases) {
    LDAPServerEntry *e = newEntry();
    // A known host shows whether the URL replaced it; rows with a bad URL must still find "old".
    setText(&e->host, "old");
    e->port = c.portBefore;
    Bytes d = txtData(c.strings);
    Unpacker u(d.data(), d.size());
    EXPECT_EQ(c.rc, parseLDAPEntry(e, u, d.size())) << c.strings[0];
    // EXPECT_STREQ takes null pointers and treats null as equal only to null, so a null in the
    // table demands an unset text, not an empty one.
    EXPECT_STREQ(c.host, e->host) << c.strings[0];
    EXPECT_STREQ(c.suffix, e->suffix) << c.strings[0];
    EXPECT_EQ(c.portBefore ? c.portBefore : c.port, e->port) << c.strings[0];
    EXPECT_EQ(c.sec, e->sec_flag) << c.strings[0];
    EXPECT_EQ(c.replica, e->replica) << c.strings[0];
    EXPECT_STREQ(c.vendor, e->vendor) << c.strings[0];
    freeEntry(e);
  }
}

} // namespace
