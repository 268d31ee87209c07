// The senders, the socket writer, the pending-operation list, the thread
// wrapper's records and the text result parser, without the engine's
// threads: each sender writes into one end of a socket pair, and the bytes
// read from the other end are decoded by pyasn1's LDAPv3 module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "platform/host/include/srvutil.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

// A connection on one end of a socket pair; peer is the client's end.
struct Pair {
  Pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    conn = ConnMgr::createConnection(fds[0]);
  }
  ~Pair() {
    ConnMgr::closeSocket(conn);
    ConnMgr::freeConnection(conn);
    if (fds[1] >= 0) close(fds[1]);
  }
  // What the client end has received so far.
  std::string received() {
    std::string out;
    char buf[65536];
    for (;;) {
      struct pollfd p = {fds[1], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fds[2] = {-1, -1};
  Connection *conn = nullptr;
};

// The messages of a byte stream, one a string.
std::vector<std::string> split(const std::string &bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    size_t len = static_cast<unsigned char>(bytes[at + 1]), hdr = 2;
    if (len & 0x80) {
      size_t k = len & 0x7f;
      len = 0;
      for (size_t i = 0; i < k; ++i) len = (len << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
      hdr += k;
    }
    out.push_back(bytes.substr(at, hdr + len));
    at += hdr + len;
  }
  return out;
}

std::string python() {
  static const std::string p = wevtest::pythonWith("pyasn1_modules.rfc2251");
  return p;
}

LDAPControl **oneControl() {
  LDAPControl **list = nullptr;
  ldap_add_control("1.3.6.1.4.1.42.2.27.8.5.1", 2, "\x30\x00", 0, &list);
  return list;
}

TEST(Senders, EveryFormDecodes) {
  if (python().empty()) WEV_SKIP_PEER_ABSENT("python3 with pyasn1-modules");
  struct Case {
    const char *what;
    int version;
    int tag;
    bool controls;
    std::function<int(Connection *, Operation *)> send;
    const char *expect;
  };
  char url[] = "ldap://h/o=x";
  char *urls[] = {url, nullptr};
  struct berval creds = {5, const_cast<char *>("token")};
  struct berval value = {3, const_cast<char *>("abc")};
  entry *e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "cn=e,o=x");
  struct berval v1 = {2, const_cast<char *>("v1")};
  struct berval *vals[] = {&v1, nullptr};
  attr_merge(e, "description", vals, 0, 0, 0);
  const std::vector<Case> cases = {
      {"v2 bind: closed, no controls", 2, 0x60, true,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 49, "o=x", "bad", nullptr); },
       "id=7 bindResponse code=49 matched=[o=x] text=[bad]"},
      {"v3 bind with response controls", 3, 0x60, true,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 0, nullptr, nullptr, nullptr); },
       "id=7 bindResponse code=0 matched=[] text=[] controls=1.3.6.1.4.1.42.2.27.8.5.1"},
      {"9 on v3 goes out as 10", 3, 0x63, false,
       [&](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 9, nullptr, nullptr, urls); },
       "id=7 searchResDone code=10 matched=[] text=[] refs=ldap://h/o=x"},
      {"9 on v2: the URL in the text", 2, 0x63, false,
       [&](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 9, nullptr, nullptr, urls); },
       "id=7 searchResDone code=9 matched=[] text=[Referral:\\nldap://h/o=x]"},
      {"10 without URL: 52, closed", 3, 0x63, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 10, nullptr, nullptr, nullptr); },
       "id=7 searchResDone code=52 matched=[] text=[]"},
      {"10 without URL on v2", 2, 0x63, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 10, nullptr, nullptr, nullptr); },
       "id=7 searchResDone code=52 matched=[] text=[]"},
      {"negative goes out as 80", 3, 0x66, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, -5, nullptr, "x", nullptr); },
       "id=7 modifyResponse code=80 matched=[] text=[x]"},
      {"delete 0x4a answered 0x6b", 3, 0x4a, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 53, nullptr, "", nullptr); },
       "id=7 delResponse code=53 matched=[] text=[]"},
      {"delete 0x6a answered 0x6b", 3, 0x6a, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_v3(c, o, 53, nullptr, "", nullptr); },
       "id=7 delResponse code=53 matched=[] text=[]"},
      {"search done 0x65", 3, 0x63, false,
       [](Connection *c, Operation *o) { return _send_ldap_search_result(c, o, 32, "o=x", "gone", 0); },
       "id=7 searchResDone code=32 matched=[o=x] text=[gone]"},
      {"extended without OID: no name, an empty value", 3, 0x77, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_ext(c, o, 0, nullptr, nullptr); },
       "id=7 extendedResp code=0 matched=[] text=[] noname value=[]"},
      {"extended with name, value and controls", 3, 0x77, true,
       [&](Connection *c, Operation *o) { return _send_ldap_result_ext(c, o, 0, "1.2.3", &value); },
       "id=7 extendedResp code=0 matched=[] text=[] name=[1.2.3] value=[abc] controls=1.3.6.1.4.1.42.2.27.8.5.1"},
      {"notice of disconnection", 3, 0x63, false,
       [](Connection *c, Operation *o) {
         return _send_ldap_result_ext(c, o, 52, "1.3.6.1.4.1.1466.20036", nullptr);
       },
       "id=0 extendedResp code=52 matched=[] text=[] name=[1.3.6.1.4.1.1466.20036] novalue"},
      {"14 without value: a successful bind, empty credentials", 3, 0x60, false,
       [](Connection *c, Operation *o) { return _send_ldap_result_ext(c, o, 14, nullptr, nullptr); },
       "id=7 bindResponse code=0 matched=[] text=[] creds=[]"},
      {"14 with credentials", 3, 0x60, false,
       [&](Connection *c, Operation *o) { return _send_ldap_result_ext(c, o, 14, nullptr, &creds); },
       "id=7 bindResponse code=14 matched=[] text=[] creds=[token]"},
      {"search entry", 3, 0x63, false,
       [&](Connection *c, Operation *o) {
         return _send_search_entry(nullptr, c, o, e, nullptr, 0, nullptr, 0, 0);
       },
       "id=7 searchResEntry dn=[cn=e,o=x] description=v1"},
      {"search entry, attributes only", 3, 0x63, false,
       [&](Connection *c, Operation *o) { return _send_search_entry(nullptr, c, o, e, nullptr, 1, nullptr, 0, 0); },
       "id=7 searchResEntry dn=[cn=e,o=x] description="},
      {"search reference", 3, 0x63, true,
       [&](Connection *c, Operation *o) { return _send_ldap_search_reference(c, o, urls); },
       "id=7 searchResRef urls=ldap://h/o=x controls=1.3.6.1.4.1.42.2.27.8.5.1"},
  };
  std::vector<std::string> hex;  // the messages, for the decoder
  for (const Case &c : cases) {
    Pair pair;
    pair.conn->c_version = c.version;
    Operation op;
    op.o_msgid = 7;
    op.o_tag = c.tag;
    if (c.controls) op.o_resp_ctrls = oneControl();
    ASSERT_EQ(c.send(pair.conn, &op), 0) << c.what;
    std::vector<std::string> msgs = split(pair.received());
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    hex.push_back(msgs[0]);
  }
  slapi_entry_free(e);
  auto out = wevtest::runPython(python(), wevtest::readFile(WEV_ADMIND_DECODE), hex);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*out)[i], cases[i].expect) << cases[i].what;
  }
}

TEST(Senders, RefusalsWithoutAMessage) {
  Pair pair;
  Operation op;
  op.o_tag = 0x63;
  char empty[] = "";
  char *none[] = {nullptr};
  char *blanks[] = {empty, nullptr};
  EXPECT_EQ(_send_ldap_search_reference(pair.conn, &op, nullptr), 80);
  EXPECT_EQ(_send_ldap_search_reference(pair.conn, &op, none), 80);
  EXPECT_EQ(_send_ldap_search_reference(pair.conn, &op, blanks), 80);
  EXPECT_EQ(pair.received(), "");
  // Every code sent is recorded in the operation first.
  EXPECT_EQ(_send_ldap_result_v3(pair.conn, &op, 32, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(op.o_result, 32);
}

TEST(WriteToSocket, AFullSocketWaitsAndCompletes) {
  Pair pair;
  int small = 4096;
  setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string big(600000, 'x');
  struct berval v = {static_cast<ber_len_t>(big.size()), big.data()};
  Operation op;
  op.o_msgid = 3;
  op.o_tag = 0x77;
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    // A slow reader: the writer meets a full socket many times.
    char buf[8192];
    while (!done || got.size() < big.size()) {
      struct pollfd p = {pair.fds[1], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        if (done) break;
        continue;
      }
      ssize_t n = read(pair.fds[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(_send_ldap_result_ext(pair.conn, &op, 0, "1.2", &v), 0);
  done = true;
  reader.join();
  EXPECT_EQ(pair.conn->c_closing, 0);
  EXPECT_EQ(pair.conn->c_writewaiter, 0);
  EXPECT_GT(got.size(), big.size());
  EXPECT_NE(got.find(big), std::string::npos);
}

TEST(WriteToSocket, AHardErrorMarksTheConnectionClosing) {
  Pair pair;
  close(pair.fds[1]);
  pair.fds[1] = -1;
  Operation op;
  op.o_tag = 0x60;
  EXPECT_EQ(_send_ldap_result_v3(pair.conn, &op, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pair.conn->c_closing, 1);
  EXPECT_EQ(op.o_abandoned, 1);
}

TEST(WriteToSocket, AClientThatNeverReadsIsCutOff) {
  Pair pair;
  int small = 4096;
  setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const int saved = g_adm_write_timeout_ms;
  g_adm_write_timeout_ms = 200;
  std::string big(1 << 20, 'x');
  struct berval v = {static_cast<ber_len_t>(big.size()), big.data()};
  Operation op;
  op.o_tag = 0x77;
  EXPECT_EQ(_send_ldap_result_ext(pair.conn, &op, 0, "1.2", &v), 1);
  EXPECT_EQ(pair.conn->c_closing, 1);
  g_adm_write_timeout_ms = saved;
}

TEST(PendingOperations, ArrivalOrderAndRemovalAnywhere) {
  Operation *head = nullptr;
  Operation *ops[4];
  for (int i = 0; i < 4; ++i) {
    ops[i] = adm_op_add(&head, nullptr, 10 + i, 0x63, i + 1, 9);
    ASSERT_NE(ops[i], nullptr);
    EXPECT_EQ(ops[i]->o_result, OP_RESULT_UNSET);
    EXPECT_EQ(ops[i]->o_connid, 9);
    EXPECT_NE(ops[i]->o_pb, nullptr);
  }
  auto ids = [&] {
    std::vector<int> v;
    for (Operation *o = head; o; o = o->o_next) v.push_back(o->o_msgid);
    return v;
  };
  EXPECT_EQ(ids(), (std::vector<int>{10, 11, 12, 13}));
  adm_op_delete(&head, ops[1]);
  EXPECT_EQ(ids(), (std::vector<int>{10, 12, 13}));
  adm_op_delete(&head, ops[0]);
  EXPECT_EQ(ids(), (std::vector<int>{12, 13}));
  adm_op_delete(&head, ops[3]);
  EXPECT_EQ(ids(), (std::vector<int>{12}));
  // An operation in no list is left alone by delete and freed by free.
  Operation *stray = nullptr;
  Operation *loose = adm_op_add(&stray, nullptr, 99, 0x63, 1, 1);
  adm_op_delete(&head, loose);
  EXPECT_EQ(ids(), (std::vector<int>{12}));
  adm_op_free(loose);
  adm_op_delete(&head, ops[2]);
  EXPECT_EQ(head, nullptr);
}

TEST(Threads, SlotRecordsAndBlockedSigterm) {
  AdmThreadSlot *t = NewThread(7);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->eyecatcher, 8), "LDAPTH  ");
  EXPECT_EQ(t->arg, 7);
  pthread_t ones;
  memset(&ones, 0xff, sizeof ones);
  EXPECT_EQ(memcmp(&t->tid, &ones, sizeof ones), 0);
  AvailThread(t);

  struct Probe : Thr {
    Probe() : Thr(0, 0, nullptr, false) {}
    void Run() override {
      sigset_t now;
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      blocked = sigismember(&now, SIGTERM);
      ran = true;
    }
    std::atomic<int> blocked{-1};
    std::atomic<bool> ran{false};
  };
  static Probe probe;  // the thread is detached: the object outlives it
  probe.Start();
  ASSERT_TRUE(wevtest::waitFor([] { return probe.ran.load(); }));
  EXPECT_EQ(probe.blocked, 1);
}

TEST(Str2Result, KeywordsUnknownLinesAndTheHeader) {
  char block[] = "RESULT\ncode: 32\nmatched: o=x\ninfo: gone\n\nignored: x\n";
  int code = -1;
  char *matched = nullptr, *info = nullptr;
  EXPECT_EQ(str2result(block, &code, &matched, &info), 0);
  EXPECT_EQ(code, 32);
  EXPECT_STREQ(matched, " o=x");
  EXPECT_STREQ(info, " gone");
  char odd[] = "result\nCODE:1\nwhat: x\n";
  EXPECT_EQ(str2result(odd, &code, &matched, &info), -1);
  EXPECT_EQ(code, 1);
  char wrong[] = "NOTRESULT\ncode: 3\n";
  EXPECT_EQ(str2result(wrong, &code, &matched, &info), -1);
  EXPECT_EQ(code, 0);
}

}  // namespace
