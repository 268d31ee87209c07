// Sessions against a private slapd: host lists, bind and search requests,
// waiting for results (one, all, with a time-out, from two threads), the
// message-id table, walking entries, parsing results, options, the
// per-thread error state and unbind.
#include "client/include/ldap_session.h"
#include "client/session/session_internal.h"
#include "tests/support/slapd_suite.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kRoot[] = "cn=admin,dc=example,dc=com";
const char kBase[] = "ou=people,dc=example,dc=com";

int sendBind(LDAP *ld, const char *dn, const char *pw, int *msgid) {
  return dirclient::sendRequest(
      ld, 0x60, [&](BerElement *b) { return fber_printf(b, "{ists}", 3, dn, 0x80, pw) == -1; },
      msgid);
}

// A search with a presence filter on `attr`, asking for `attrs`.
int sendSearch(LDAP *ld, const char *base, int scope, const char *attr, int *msgid,
               const char *const *attrs = nullptr) {
  static const char *const none[] = {nullptr};
  const char *const *a = attrs ? attrs : none;
  return dirclient::sendRequest(
      ld, 0x63,
      [&](BerElement *b) {
        return fber_printf(b, "{seeiibts{v}}", base, scope, 0, 0, 0, 0, 0x87, attr, a) == -1;
      },
      msgid);
}

class Session : public wevtest::SlapdSuite<Session> {
protected:
  friend class wevtest::SlapdSuite<Session>;
  static std::string seedLdif() {
    std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\n"
                       "ou: people\n\n";
    for (int i = 0; i < 3; ++i)
      ldif += "dn: cn=user" + std::to_string(i) +
              ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: user" +
              std::to_string(i) + "\nsn: Jensen\nmail: u" + std::to_string(i) +
              "@example.com\n\n";
    ldif += "dn: cn=ref,dc=example,dc=com\nobjectClass: referral\nobjectClass: extensibleObject\n"
            "cn: ref\nref: ldap://elsewhere.invalid/dc=other\n\n";
    return ldif;
  }
  LDAP *open(const std::string &hosts) {
    LDAP *ld = ldap_init(hosts.c_str(), peer_->port());
    EXPECT_NE(ld, nullptr);
    return ld;
  }
  // Binds as the root and waits for the response: the result code.
  int bind(LDAP *ld) {
    int id = 0;
    if (sendBind(ld, kRoot, "secret", &id) != 0)
      return -1;
    LDAPMessage *res = nullptr;
    if (ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res) != LDAP_RES_BIND)
      return -1;
    int code = -1;
    EXPECT_EQ(ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, nullptr, 1), 0);
    return code;
  }
};

TEST_F(Session, HostListBindSearchWalkAndParse) {
  // The first entry cannot be resolved; the second is tried next.
  LDAP *ld = open("nohost.invalid 127.0.0.1:" + std::to_string(peer_->port()));
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(bind(ld), 0);
  int id = 0;
  const char *attrs[] = {"cn", "mail", nullptr};
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &id, attrs), 0);
  EXPECT_EQ(id, 2);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_count_messages(ld, res), 4);
  EXPECT_EQ(ldap_count_entries(ld, res), 3);
  EXPECT_EQ(ldap_count_references(ld, res), 0);
  int seen = 0;
  for (LDAPMessage *e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
    ++seen;
    char **cn = ldap_get_values(ld, e, "CN"); // types compare without case
    ASSERT_NE(cn, nullptr);
    ASSERT_EQ(ldap_count_values(cn), 1);
    EXPECT_EQ(std::string(cn[0]).rfind("user", 0), 0u);
    ldap_value_free(cn);
    EXPECT_EQ(ldap_get_values(ld, e, "sn"), nullptr); // not asked for
    EXPECT_EQ(ldap_get_errno(ld), LDAP_DECODING_ERROR);
    BerElement *it = nullptr;
    std::vector<std::string> types;
    for (char *a = ldap_first_attribute(ld, e, &it); a; a = ldap_next_attribute(ld, e, it)) {
      types.push_back(a);
      ldap_memfree(a);
    }
    ber_free(it, 0);
    EXPECT_EQ(types, (std::vector<std::string>{"cn", "mail"}));
    EXPECT_EQ(ldap_count_attributes(ld, e), 2);
    struct berval **mail = ldap_get_values_len(ld, e, "mail");
    ASSERT_EQ(ldap_count_values_len(mail), 1);
    ldap_value_free_len(mail);
  }
  EXPECT_EQ(seen, 3);
  int code = -1;
  char *matched = nullptr, *text = nullptr;
  // Parsing twice works: the message keeps its own position.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ldap_parse_result(ld, res, &code, &matched, &text, nullptr, nullptr, 0), 0);
    EXPECT_EQ(code, 0);
    ldap_memfree(matched);
    ldap_memfree(text);
  }
  EXPECT_EQ(ldap_result2error(ld, res, 0), 0);
  // Freeing the chain message by message releases the id.
  for (LDAPMessage *m = res; m;) {
    LDAPMessage *next = ldap_next_message(ld, m);
    EXPECT_EQ(ldap_msgfree(m), 0);
    m = next;
  }
  // A missing base gives its code and the matched DN.
  ASSERT_EQ(sendSearch(ld, "cn=nobody,ou=people,dc=example,dc=com", 0, "objectClass", &id), 0);
  EXPECT_EQ(id, 3);
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_parse_result(ld, res, &code, &matched, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(code, 32);
  EXPECT_STREQ(matched, kBase);
  ldap_memfree(matched);
  EXPECT_EQ(ldap_unbind(ld), 0);
}

TEST_F(Session, SecurityQueriesAnswerNoOnAPlainConnection) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(bind(ld), 0); // connected, in clear
  for (int option : {LDAP_OPT_SSL_ACTIVE, LDAP_OPT_TLS_ACTIVE, LDAP_OPT_SECURE_CONNECTION}) {
    int on = 7;
    EXPECT_EQ(ldap_get_option(ld, option, &on), 0) << option;
    EXPECT_EQ(on, 0) << option;
  }
  ldap_unbind(ld);
}

TEST_F(Session, ReferencesAndOneMessageAtATime) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  // The references are handed out as they come, not followed.
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  int id = 0;
  ASSERT_EQ(sendSearch(ld, "dc=example,dc=com", 1, "objectClass", &id), 0);
  std::vector<int> types;
  LDAPMessage *m = nullptr;
  int type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m); // the row is now this thread's
  ASSERT_GT(type, 0);
  types.push_back(type);
  ldap_msgfree(m);
  std::thread other([&] {
    LDAPMessage *x = nullptr;
    EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &x), -1);
    EXPECT_EQ(ldap_get_errno(ld), LDAP_LOCAL_ERROR);
  });
  other.join();
  while ((type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m)) > 0) {
    types.push_back(type);
    if (type == LDAP_RES_SEARCH_REFERENCE) {
      char **urls = nullptr;
      EXPECT_EQ(ldap_parse_reference(ld, m, &urls, nullptr, 0), 0);
      ASSERT_EQ(ldap_count_values(urls), 1);
      EXPECT_EQ(std::string(urls[0]).rfind("ldap://elsewhere.invalid/", 0), 0u);
      // The other name of the call reads the same.
      char **again = nullptr;
      EXPECT_EQ(ldap_parse_reference_np(ld, m, &again, nullptr, 0), 0);
      ASSERT_EQ(ldap_count_values(again), 1);
      EXPECT_STREQ(again[0], urls[0]);
      ldap_value_free(again);
      ldap_value_free(urls);
    }
    ldap_msgfree(m);
    if (type == LDAP_RES_SEARCH_RESULT)
      break;
  }
  ASSERT_EQ(types.size(), 3u); // ou=people, the reference, the result
  EXPECT_EQ(types[2], LDAP_RES_SEARCH_RESULT);
  EXPECT_NE(std::find(types.begin(), types.end(), LDAP_RES_SEARCH_REFERENCE), types.end());
  // Everything was handed out and freed: the id is free again, and a
  // wait on it is refused.
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m), -1);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_LOCAL_ERROR);
  ldap_unbind(ld);
}

TEST_F(Session, LocalSocketAndTimeOuts) {
  LDAP *ld = open(peer_->ldapiPath());
  ASSERT_NE(ld, nullptr);
  int id = 0;
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &id), 0);
  // All with enough time: the whole chain.
  struct timeval tv = {static_cast<time_t>(wevtest::scaled(std::chrono::seconds(10)).count()), 0};
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &tv, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_count_entries(ld, res), 3);
  ldap_result2error(ld, res, 1);
  // Nothing outstanding: a zero limit on unsolicited responses polls once.
  struct timeval zero = {0, 0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, &zero, &res), 0);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_TIMEOUT);
  // A waiting client sleeps in the kernel: it uses (almost) no CPU.
  struct timespec cpu0, cpu1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  struct timeval shortWait = {0, 200000};
  EXPECT_EQ(ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, &shortWait, &res), 0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spent, std::chrono::milliseconds(190));
  long long cpuUs = (cpu1.tv_sec - cpu0.tv_sec) * 1000000LL + (cpu1.tv_nsec - cpu0.tv_nsec) / 1000;
  EXPECT_LT(cpuUs, 20000);
  // Any with all and nothing outstanding is refused.
  EXPECT_EQ(ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ALL, &zero, &res), -1);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_PARAM_ERROR);
  ldap_unbind(ld);
}

TEST_F(Session, IdsReusedAndTableGrows) {
  LDAP *ld = open("localhost");
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(bind(ld), 0); // the server allows more pending requests once bound
  // 300 searches outstanding: more than the table's first 256 rows.
  std::vector<int> ids;
  for (int i = 0; i < 300; ++i) {
    int id = 0;
    ASSERT_EQ(sendSearch(ld, kBase, 0, "objectClass", &id), 0);
    ids.push_back(id);
  }
  // Round the first 256 rows from after the bind's id, then the bind's
  // released id 1, then the grown rows.
  std::vector<int> expected;
  for (int i = 2; i < 256; ++i)
    expected.push_back(i);
  expected.push_back(1);
  for (int i = 256; i <= 300; ++i)
    expected.push_back(i);
  EXPECT_EQ(ids, expected);
  EXPECT_GE(ld->ld_defconn->lconn_msgtable->mt_size, 512);
  // Collected in any order through LDAP_RES_ANY.
  int finals = 0;
  LDAPMessage *m = nullptr;
  for (int guard = 0; finals < 300 && guard < 1000; ++guard) {
    int type = ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ALL, nullptr, &m);
    ASSERT_EQ(type, LDAP_RES_SEARCH_RESULT) << ldap_get_errno(ld);
    ++finals;
    ldap_result2error(ld, m, 1);
  }
  EXPECT_EQ(finals, 300);
  // The ids go on round the table rather than restart at 1.
  int id = 0;
  ASSERT_EQ(sendSearch(ld, kBase, 0, "objectClass", &id), 0);
  EXPECT_EQ(id, 301);
  // An abandoned row gives its id back: its late responses are dropped.
  LDAPMsgTable *t = ld->ld_defconn->lconn_msgtable;
  int freeBefore = t->mt_free;
  pthread_mutex_lock(&t->mt_lock);
  EXPECT_EQ(ldap_msg_table_retire_msgid_direct(t, id), 0);
  pthread_mutex_unlock(&t->mt_lock);
  EXPECT_EQ(t->mt_free, freeBefore + 1);
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &m), -1);
  ldap_unbind(ld);
}

TEST_F(Session, TwoThreadsOneSessionEachGetTheirOwn) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(bind(ld), 0);
  std::atomic<int> failures{0};
  auto worker = [&](const char *base, int expectEntries) {
    for (int i = 0; i < 50; ++i) {
      int id = 0;
      if (sendSearch(ld, base, 0, "objectClass", &id) != 0) {
        ++failures;
        continue;
      }
      LDAPMessage *res = nullptr;
      if (ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res) != LDAP_RES_SEARCH_RESULT ||
          ldap_count_entries(ld, res) != expectEntries || ldap_msgid(res) != id)
        ++failures;
      int code = ldap_result2error(ld, res, 1);
      if (code != (expectEntries ? 0 : 32) || ldap_get_errno(ld) != code)
        ++failures;
    }
  };
  std::thread a(worker, kBase, 1);
  std::thread b(worker, "cn=none,dc=example,dc=com", 0);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ldap_unbind(ld);
}

TEST_F(Session, UnbindWaitsForARunningWait) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(bind(ld), 0);
  std::atomic<std::chrono::steady_clock::time_point> entered{};
  std::atomic<bool> over{false};
  std::thread waiter([&] {
    LDAPMessage *m = nullptr;
    struct timeval tv = {0, 400000};
    entered = std::chrono::steady_clock::now();
    ldap_result(ld, 0, LDAP_MSG_ONE, &tv, &m); // nothing unsolicited comes
    over = true;
  });
  // Until the wait runs on the session (or, on a busy machine, is already
  // over: then the unbind has nothing to wait for).
  auto running = [&] {
    pthread_mutex_lock(&ld->ld_lock);
    const bool r = ld->ld_active_ops > 0;
    pthread_mutex_unlock(&ld->ld_lock);
    return r || over;
  };
  ASSERT_TRUE(wevtest::waitFor(running)) << "the wait never started";
  // The wait holds the session: unbind returns only when it has ended,
  // its 400 ms after it began.
  EXPECT_EQ(ldap_unbind(ld), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - entered.load(), std::chrono::milliseconds(390));
  waiter.join();
  EXPECT_EQ(ldap_unbind(nullptr), LDAP_PARAM_ERROR);
}

TEST(SessionLocal, UrlHostTexts) {
  struct Case {
    const char *host;
    int port;
    const char *wantHost; // null: ldap_init refuses
    int wantPort;
  } cases[] = {
      {"LDAP://h:1636", 389, "h", 1636}, // the URL's port wins
      {"ldap://h", 1389, "h", 389},      // the URL's default port
      {"ldaps://h", 389, "h", 636},
      {"x ldap://h", 389, nullptr, 0},   // the marker anywhere: the parser refuses
      {"ldap://h:70000", 389, nullptr, 0},
      {"ldap:///dc=example,dc=com", 389, nullptr, 0}, // location by DNS not available
  };
  for (const auto &c : cases) {
    LDAP *ld = ldap_init(c.host, c.port);
    if (!c.wantHost) {
      EXPECT_EQ(ld, nullptr) << c.host;
      continue;
    }
    ASSERT_NE(ld, nullptr) << c.host;
    EXPECT_STREQ(ld->ld_defhost, c.wantHost) << c.host;
    EXPECT_EQ(ld->ld_defport, c.wantPort) << c.host;
    ldap_unbind(ld);
  }
}

TEST(SessionLocal, HostEntriesPortsAndIpv6) {
  // Ports above 16 bits are refused, never wrapped onto another port.
  EXPECT_EQ(ldap_init("h", 65536 + 389), nullptr);
  EXPECT_EQ(ldap_init("h", -1), nullptr);
  EXPECT_EQ(ldap_init("", 389), nullptr);
  LDAP *ld = ldap_init("127.0.0.1:65925", 389); // 65925 % 65536 == 389
  ASSERT_NE(ld, nullptr);
  int id = 0;
  EXPECT_NE(dirclient::sendRequest(ld, 0x42, [](BerElement *) { return 0; }, &id), 0);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_SERVER_DOWN);
  ldap_unbind(ld);

  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0)
      close(fd);
    WEV_SKIP_PEER_ABSENT("IPv6 loopback");
  }
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  std::string host = "[::1]:" + std::to_string(ntohs(a.sin6_port));
  ld = ldap_init(host.c_str(), 1); // the entry's own port wins
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(open_default_connection(ld), 0);
  int peer = accept(fd, nullptr, nullptr);
  EXPECT_GE(peer, 0);
  close(peer);
  close(fd);
  ldap_unbind(ld);
}

TEST(SessionLocal, OptionsAndPerThreadErrors) {
  LDAP *ld = ldap_init(nullptr, 0);
  ASSERT_NE(ld, nullptr);
  int v = 0;
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_REFERRALS, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_REFERRAL_HOP_LIMIT, &v), 0);
  EXPECT_EQ(v, 10);
  int four = 4, three = 3;
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_DEREF, &four), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_DEREF, &three), 0);
  EXPECT_EQ(ldap_get_errno(ld), 0);
  // Out-of-range switches and versions are refused and change nothing.
  int five = 5;
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, &five), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &four), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(ldap_get_option(ld, 15, &v), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_SIZELIMIT, nullptr), LDAP_PARAM_ERROR);
  // On a version-2 handle the number itself is the value.
  int two = 2;
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &two), 0);
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_SIZELIMIT, reinterpret_cast<void *>(100)), 0);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_SIZELIMIT, &v), 0);
  EXPECT_EQ(v, 100);
  // Critical client controls are refused and the old list stays.
  char oid[] = "1.2.3";
  LDAPControl c = {oid, {0, nullptr}, 1};
  LDAPControl *list[] = {&c, nullptr};
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_CLIENT_CONTROLS, list), 12);
  LDAPControl **got = reinterpret_cast<LDAPControl **>(1);
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_CLIENT_CONTROLS, &got), 0);
  EXPECT_EQ(got, nullptr);
  // API info: the version check first.
  LDAPAPIInfo info{};
  LDAPAPIInfo *pi = &info;
  EXPECT_EQ(ldap_get_option(nullptr, LDAP_OPT_API_INFO, &pi), LDAP_PARAM_ERROR);
  EXPECT_EQ(info.ldapai_info_version, 1);
  EXPECT_EQ(ldap_get_option(nullptr, LDAP_OPT_API_INFO, &pi), 0);
  EXPECT_EQ(info.ldapai_api_version, 2004);
  EXPECT_EQ(info.ldapai_vendor_version, 510);
  // The default handle does not seed new sessions.
  int twenty = 20;
  EXPECT_EQ(ldap_set_option(nullptr, LDAP_OPT_REFERRAL_HOP_LIMIT, &twenty), 0);
  LDAP *ld2 = ldap_init("h", 0);
  EXPECT_EQ(ldap_get_option(ld2, LDAP_OPT_REFERRAL_HOP_LIMIT, &v), 0);
  EXPECT_EQ(v, 10);
  ldap_unbind(ld2);
  // Each thread reads back its own error.
  std::atomic<int> bad{0};
  auto worker = [&](int code, const char *text) {
    for (int i = 0; i < 200; ++i) {
      ldap_set_lderrno(ld, code, "dc=x", text);
      char *m = nullptr, *t = nullptr;
      if (ldap_get_lderrno(ld, &m, &t) != code || std::strcmp(t, text) != 0)
        ++bad;
      ldap_memfree(m);
      ldap_memfree(t);
    }
  };
  std::thread a(worker, 32, "first"), b(worker, 49, "second");
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  ldap_unbind(ld);
  // After unbind the handle is refused (the memory is gone, so use a copy
  // of a dead handle's bytes: anything without the eye-catcher).
  char junk[sizeof(LDAP)] = {};
  EXPECT_EQ(ldap_get_errno(reinterpret_cast<LDAP *>(junk)), -1);
  EXPECT_STREQ(ldap_err2string(15), "Unknown error");
  EXPECT_STREQ(ldap_err2string(85), "Timed out");
  EXPECT_STREQ(ldap_pwdpolicy_err2string(5), "Error, Password must be changed after reset");
  EXPECT_EQ(ldap_version(nullptr), 610);
  EXPECT_EQ(is_reentrant_client(), 1);
}

} // namespace

namespace {

// A referral of a search followed on a second connection: the child's
// entries reach the caller in the parent's name, in place of the
// reference, and the parent's own responses follow.
TEST_F(Session, ChildRowResponsesMoveIntoTheParent) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  // The references are handed out as they come, not followed.
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  int id = 0;
  ASSERT_EQ(sendSearch(ld, "dc=example,dc=com", 1, "objectClass", &id), 0);
  // Take responses until the reference.
  LDAPMessage *m = nullptr;
  LDAPMessage *ref = nullptr;
  std::vector<int> before;
  while (!ref) {
    int type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m);
    ASSERT_GT(type, 0);
    if (type == LDAP_RES_SEARCH_REFERENCE)
      ref = m;
    else
      before.push_back(type);
    ASSERT_NE(type, LDAP_RES_SEARCH_RESULT) << "the reference comes before the result";
  }
  // The repeat goes to a connection of its own (as a referred server's
  // would), with an 8-row table.
  LDAPConn *lc = ldap_lc_init(("127.0.0.1:" + std::to_string(peer_->port())).c_str(), 389, 8);
  ASSERT_NE(lc, nullptr);
  lc->lconn_ld = ld;
  ld->ld_defconn->lconn_next = lc; // freed with the session
  ASSERT_EQ(set_default_connection(ld, lc), 0);
  int cid = 0;
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &cid), 0);
  ASSERT_EQ(set_default_connection(ld, nullptr), 0);
  ASSERT_EQ(set_parent_child_pointers(ref, lc->lconn_msgtable, cid), 0);

  std::vector<int> after;
  int fromChild = 0;
  for (;;) {
    int type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m);
    ASSERT_GT(type, 0);
    EXPECT_EQ(ldap_msgid(m), id);
    after.push_back(type);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      char **cn = ldap_get_values(ld, m, "cn");
      fromChild += cn && std::string(cn[0]).rfind("user", 0) == 0;
      ldap_value_free(cn);
    }
    ldap_msgfree(m);
    if (type == LDAP_RES_SEARCH_RESULT)
      break;
  }
  EXPECT_EQ(fromChild, 3);
  EXPECT_EQ(after.back(), LDAP_RES_SEARCH_RESULT);
  // The child's own search result was not passed on, and its row is free.
  EXPECT_EQ(std::count(after.begin(), after.end(), LDAP_RES_SEARCH_RESULT), 1);
  EXPECT_EQ(lc->lconn_msgtable->mt_free, 8);
  ldap_unbind(ld);
}

} // namespace

namespace {

TEST_F(Session, ExtendedAndBindResultsParse) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  int id = 0;
  ASSERT_EQ(sendBind(ld, kRoot, "secret", &id), 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  struct berval *cred = reinterpret_cast<struct berval *>(1);
  EXPECT_EQ(ldap_parse_sasl_bind_result(ld, res, &cred, 0), 0);
  EXPECT_EQ(cred, nullptr);
  EXPECT_EQ(ldap_parse_extended_result(ld, res, nullptr, nullptr, 0), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_PARAM_ERROR);
  ldap_msgfree(res);

  // Who am I: an extended response with a value.
  ASSERT_EQ(dirclient::sendRequest(
                ld, 0x77,
                [](BerElement *b) { return fber_printf(b, "{ts}", 0x80, "1.3.6.1.4.1.4203.1.11.3") == -1; },
                &id),
            0);
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_EXTENDED);
  for (int round = 0; round < 2; ++round) { // a second parse gives the same
    struct berval *value = nullptr;
    char *oid = nullptr;
    EXPECT_EQ(ldap_parse_extended_result(ld, res, &oid, &value, 0), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value->bv_val, value->bv_len), std::string("dn:") + kRoot);
    ber_bvfree(value);
    ldap_memfree(oid);
  }
  EXPECT_EQ(ldap_parse_sasl_bind_result(ld, res, nullptr, 1), LDAP_PARAM_ERROR);
  ldap_msgfree(res);
  ldap_unbind(ld);
}

TEST(SessionLocal, PasswordPolicyControl) {
  struct Case {
    const char *fmt;
    int a, b;
    int error, warning, value, rc;
  } cases[] = {
      {"{te}", 0x81, 2, 5, 0, 0, 0},                // error enumeration 2
      {"{t{ti}}", 0xA0, 0x80, 0, 1, 100, 0},        // seconds before expiry
      {"{t{ti}}", 0xA0, 0x81, 0, 2, 3, 0},          // grace logins left
  };
  for (const Case &c : cases) {
    BerElement *ber = fber_alloc();
    if (std::strcmp(c.fmt, "{te}") == 0)
      ASSERT_EQ(fber_printf(ber, c.fmt, static_cast<ber_tag_t>(c.a), c.b), 0);
    else
      ASSERT_EQ(fber_printf(ber, c.fmt, static_cast<ber_tag_t>(c.a), static_cast<ber_tag_t>(c.b),
                            c.value),
                0);
    struct berval *bv = nullptr;
    ASSERT_EQ(fber_flatten(ber, &bv), 0);
    char oid[] = "1.3.6.1.4.1.42.2.27.8.5.1";
    LDAPControl ctl = {oid, *bv, 0};
    LDAPControl *list[] = {&ctl, nullptr};
    int e = -1, w = -1, v = -1;
    EXPECT_EQ(ldap_parse_pwdpolicy_response(list, &e, &w, &v), c.rc);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(w, c.warning);
    EXPECT_EQ(v, c.value);
    // A cut value is a decoding failure with everything cleared.
    ctl.ldctl_value.bv_len = bv->bv_len - 1;
    EXPECT_EQ(ldap_parse_pwdpolicy_response(list, &e, &w, &v), -1);
    EXPECT_EQ(e + w + v, 0);
    ber_bvfree(bv);
    fber_free(ber);
  }
  EXPECT_EQ(ldap_parse_pwdpolicy_response(nullptr, nullptr, nullptr, nullptr), 0);
}

} // namespace

namespace {

TEST_F(Session, ConnectionListFindCreateRemove) {
  std::string h = "127.0.0.1";
  LDAP *ld = open(h);
  ASSERT_NE(ld, nullptr);
  int rc = -1;
  EXPECT_EQ(find_ldap_connection(ld, nullptr, 0, 0, &rc, 1), ld->ld_defconn);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(find_ldap_connection(ld, h.c_str(), peer_->port(), 0, &rc, 1), ld->ld_defconn);
  // Without the default one, the same server gets a connection of its own.
  LDAPConn *lc = find_ldap_connection(ld, h.c_str(), peer_->port(), 1, &rc, 0);
  ASSERT_NE(lc, nullptr);
  EXPECT_NE(lc, ld->ld_defconn);
  EXPECT_EQ(lc->lconn_msgtable->mt_size, 8);
  EXPECT_EQ(ld->ld_defconn->lconn_next, lc);
  EXPECT_EQ(find_ldap_connection(ld, h.c_str(), peer_->port(), 1, &rc, 0), lc);
  EXPECT_EQ(find_ldap_connection(ld, h.c_str(), peer_->port() + 1, 0, &rc, 0), nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(find_ldap_connection(ld, "nohost.invalid", 389, 1, &rc, 0), nullptr);
  EXPECT_EQ(rc, LDAP_SERVER_DOWN);
  remove_connection_from_list(ld, lc); // idle: freed
  EXPECT_EQ(ld->ld_defconn->lconn_next, nullptr);
  char *name = nullptr;
  EXPECT_EQ(get_remote_canonical_hostname(ld, &name), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_GT(std::strlen(name), 0u);
  ldap_memfree(name);
  ldap_unbind(ld);
}

} // namespace

namespace {

// A scripted peer on loopback for what slapd will not do on request: a
// response sent in two pieces, and a connection closed under a waiting
// client.
TEST(SessionLocal, PartialResponseSurvivesATimeOutAndAClosedPeerFailsTheSession) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
  std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  LDAP *ld = ldap_init(host.c_str(), 389);
  ASSERT_NE(ld, nullptr);
  int id = 0;
  ASSERT_EQ(sendBind(ld, "cn=x", "pw", &id), 0);
  int peer = accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char req[256];
  ASSERT_GT(read(peer, req, sizeof req), 0);
  const unsigned char resp[] = {0x30, 0x0c, 0x02, 0x01, static_cast<unsigned char>(id), 0x61,
                                0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
  ASSERT_EQ(write(peer, resp, 6), 6);
  struct timeval shortWait = {0, 100000};
  LDAPMessage *res = nullptr;
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &shortWait, &res), 0);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_TIMEOUT);
  ASSERT_EQ(write(peer, resp + 6, sizeof resp - 6), static_cast<ssize_t>(sizeof resp - 6));
  struct timeval wait = {static_cast<time_t>(wevtest::scaled(std::chrono::seconds(10)).count()), 0};
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &wait, &res), LDAP_RES_BIND);
  int code = -1;
  EXPECT_EQ(ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(code, 0);

  // All messages of a search that runs out of time come again, from the
  // first, with the next call.
  static const char *const none[] = {nullptr};
  ASSERT_EQ(dirclient::sendRequest(
                ld, 0x63,
                [](BerElement *b) {
                  return fber_printf(b, "{seeiibts{v}}", "o=x", 0, 0, 0, 0, 0, 0x87, "cn", none) == -1;
                },
                &id),
            0);
  ASSERT_GT(read(peer, req, sizeof req), 0);
  const unsigned char entry[] = {0x30, 0x0b, 0x02, 0x01, static_cast<unsigned char>(id), 0x64,
                                 0x06, 0x04, 0x02, 'o', '=', 0x30, 0x00};
  const unsigned char done[] = {0x30, 0x0c, 0x02, 0x01, static_cast<unsigned char>(id), 0x65,
                                0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
  ASSERT_EQ(write(peer, entry, sizeof entry), static_cast<ssize_t>(sizeof entry));
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &shortWait, &res), 0);
  ASSERT_EQ(write(peer, done, sizeof done), static_cast<ssize_t>(sizeof done));
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &wait, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_msgtype(res), LDAP_RES_SEARCH_ENTRY);
  EXPECT_EQ(ldap_count_messages(ld, res), 2);
  ldap_result2error(ld, res, 1);

  // The peer goes away while a request waits: the wait fails with 81, the
  // id is free again, and later requests fail at once without a signal.
  ASSERT_EQ(sendBind(ld, "cn=x", "pw", &id), 0);
  close(peer);
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, &wait, &res), -1);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_SERVER_DOWN);
  EXPECT_EQ(ld->ld_defconn->lconn_msgtable->mt_free, ld->ld_defconn->lconn_msgtable->mt_size);
  EXPECT_EQ(sendBind(ld, "cn=x", "pw", &id), LDAP_SERVER_DOWN);
  ldap_unbind(ld);
  close(lfd);
}

} // namespace

namespace {

// A thread asking for any message keeps the row it took until that
// request is finished, however many others are outstanding.
TEST_F(Session, AnyKeepsTheRowItTookUntilItIsDone) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  int first = 0, second = 0;
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &first), 0);
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &second), 0);
  std::vector<int> ids;
  LDAPMessage *m = nullptr;
  for (int i = 0; i < 8; ++i) { // 2 x (3 entries + result)
    int type = ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, nullptr, &m);
    ASSERT_GT(type, 0);
    ids.push_back(ldap_msgid(m));
    ldap_msgfree(m);
  }
  EXPECT_EQ(ids, (std::vector<int>{first, first, first, first, second, second, second, second}));
  ldap_unbind(ld);
}

} // namespace

namespace {

// Freeing a message taken one at a time frees only what was handed out:
// the responses behind it in the row still come with the next waits.
TEST_F(Session, FreeingOneMessageKeepsTheRestOfTheRow) {
  LDAP *ld = open("127.0.0.1");
  ASSERT_NE(ld, nullptr);
  int id = 0;
  ASSERT_EQ(sendSearch(ld, kBase, 1, "objectClass", &id), 0);
  LDAPMessage *m = nullptr;
  ASSERT_EQ(ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m), LDAP_RES_SEARCH_ENTRY);
  // The next entry, once it has arrived.
  struct timeval zero = {0, 0};
  LDAPMessage *peek = nullptr;
  int peeked = 0;
  wevtest::waitFor([&] { return (peeked = ldap_result(ld, id, LDAP_MSG_ONE, &zero, &peek)) != 0; });
  ASSERT_EQ(peeked, LDAP_RES_SEARCH_ENTRY);
  // No result in what was handed out yet (1); both messages are freed.
  EXPECT_EQ(ldap_parse_result(ld, m, nullptr, nullptr, nullptr, nullptr, nullptr, 1), 1);
  int left = 0;
  int type;
  while ((type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m)) > 0) {
    ++left;
    ldap_msgfree(m);
    if (type == LDAP_RES_SEARCH_RESULT)
      break;
  }
  EXPECT_EQ(type, LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(left, 2); // the third entry and the result
  ldap_unbind(ld);
}

} // namespace

namespace {

// A search entry made of the given bytes (from the protocol-op tag on).
struct MadeEntry {
  ldapmsg msg{};
  explicit MadeEntry(const std::string &bytes) {
    struct berval bv;
    bv.bv_val = const_cast<char *>(bytes.data());
    bv.bv_len = static_cast<ber_len_t>(bytes.size());
    msg.lm_msgtype = LDAP_RES_SEARCH_ENTRY;
    msg.lm_ber = fber_init2(&bv);
  }
  ~MadeEntry() { fber_free(msg.lm_ber); }
};

TEST(SessionLocal, DamagedEntryIsADecodingErrorNotTheEnd) {
  LDAP *ld = ldap_init("127.0.0.1", 9);
  ASSERT_NE(ld, nullptr);
  const std::string attr = std::string("\x30\x09\x04\x02" "cn" "\x31\x03\x04\x01" "a", 11);
  const std::string dn = "\x04\x03o=x";
  struct Case {
    std::string rest; // after the one good attribute, inside the list
    int error;         // of the second ldap_next_attribute
  } cases[] = {
      {"", 0},                                     // the normal end
      {std::string("\x30\x84\xff\xff", 4), 84},  // a length that cannot be read
      {std::string("\x30\x05\x04\x01", 4), 84},  // an attribute cut short
  };
  for (const Case &c : cases) {
    std::string list = "\x30" + std::string(1, static_cast<char>(attr.size() + c.rest.size())) + attr + c.rest;
    std::string body = dn + list;
    MadeEntry e("\x64" + std::string(1, static_cast<char>(body.size())) + body);
    BerElement *it = nullptr;
    char *a = ldap_first_attribute(ld, &e.msg, &it);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "cn");
    ldap_memfree(a);
    EXPECT_EQ(ldap_next_attribute(ld, &e.msg, it), nullptr);
    EXPECT_EQ(ldap_get_errno(ld), c.error) << c.error;
    ber_free(it, 0);
  }
  ldap_unbind(ld);
}

} // namespace
