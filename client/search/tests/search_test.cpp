// Searches against a private slapd (with the sort and sync overlays):
// asynchronous and synchronous calls, attribute lists, types only, size
// and time limits, request and response controls and the session's default
// controls, entry controls, paged and sorted searches compared with
// ldapsearch, DNs of entries, and searches given as URLs (on the default
// server and on a second one). A silent listener stands for a server that
// never answers: the time-out of a synchronous search abandons it.
#include "client/include/ldap_controls.h"
#include "client/include/ldap_pagesort.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_xlate.h"
#include "client/filter/tests/ber_render.h"
#include "tests/support/slapd_session_suite.h"
#include "tests/support/shell_quote.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wevtest::shellQuote;

// Two kinds of test share the helpers here. The Search tests talk to a real slapd through ld_,
// walk what comes back with dns and resultCode, and in several places hold it against the output
// of ldapsearch as reduced by dnLines. The Silent tests connect to a SilentServer instead and
// compare the bytes the client sent, rendered as text, with the expected encoding. Entry counts in
// the Search tests rest on seedLdif, which makes one organizational unit with twelve people below
// it.
const char kBase[] = "ou=people,dc=example,dc=com";

// Keeps the order of the output. A folded DN would lose its tail here, which is why the callers
// pass ldif-wrap=no to ldapsearch, and a base64 DN, written with two colons, is not picked up.
std::vector<std::string> dnLines(const std::string &ldif) {
  std::vector<std::string> dns;
  std::istringstream in(ldif);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("dn: ", 0) == 0)
      dns.push_back(line.substr(4));
  return dns;
}

// A loopback server that accepts one connection and never answers; it
// hands back what the client sent.
class SilentServer {
public:
  // Port 0 lets the system choose a free port, which getsockname reads back. If any step fails
  // port_ stays 0, and a test can check for that. No thread is needed: the kernel completes the
  // client's connect from the listen queue, and accept can wait until received is called.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), n) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    if (conn_ >= 0)
      close(conn_);
    close(fd_);
  }
  int port() const { return port_; }
  // What arrived within `ms` milliseconds of quiet.
  std::string received(int ms) {
    // The connection is accepted on the first call that finds one waiting; if none comes within
    // ms, the result is empty and a later call may try again.
    if (conn_ < 0) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0)
        return "";
      conn_ = accept(fd_, nullptr, nullptr);
    }
    pollfd p = {conn_, POLLIN, 0};
    // The wait starts afresh after each read, so ms is the length of the silence that ends the
    // loop, not a limit on the whole call. A closed connection ends it at once.
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(conn_, buf, sizeof buf);
      if (n <= 0)
        break;
      bytes_.append(buf, static_cast<size_t>(n));
    }
    // Holds everything since the connection began, not just the new bytes. A caller that wants the
    // second request alone has to cut off what it got before.
    return bytes_;
  }

private:
  // -1 marks a descriptor not opened yet. conn_ keeps that value when received was never called,
  // and the destructor checks for it.
  int fd_ = -1, conn_ = -1, port_ = 0;
  std::string bytes_;
};

wevtest::SlapdPeer::Options overlays() {
  wevtest::SlapdPeer::Options o;
  // The modules have to be loaded for the overlay lines below to name them.
  o.modules = {"sssvlv", "syncprov"};
  o.extraDatabaseConfig = "overlay sssvlv\noverlay syncprov\n";
  return o;
}

class Search : public wevtest::SlapdSessionSuite<Search> {
protected:
  // Gives the base access to the protected static functions that describe the server and its data.
  friend class wevtest::SlapdSuite<Search>;
  static wevtest::SlapdPeer::Options peerOptions() { return overlays(); }
  static std::string seedLdif() {
    // Abel and Moss each occur twice, so a sort by surname alone leaves ties that the second key
    // has to settle. Zorn comes last in the alphabet and first in a descending sort.
    const char *surnames[] = {"Moss", "Abel", "Zorn", "Kern", "Abel", "Lutz", "Berg", "Holm", "Moss", "Cole", "Dorn", "Fink"};
    std::string ldif = std::string("dn: ") + kBase + "\nobjectClass: organizationalUnit\nou: people\n\n";
    for (int i = 0; i < 12; ++i) {
      // Padded to two digits, giving user00 to user11: the pattern user0* then matches exactly ten
      // people, and the names sort in numeric order.
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      ldif += "dn: cn=user" + n + "," + kBase + "\nobjectClass: inetOrgPerson\ncn: user" + n + "\nsn: " +
              surnames[i] + "\nmail: u" + n + "@example.com\ndescription: person " + n + "\n\n";
    }
    return ldif;
  }

  // A DN that cannot be read is listed as "(null)", so it shows up as a mismatch in the comparison
  // instead of crashing the test. Each DN is freed once copied.
  std::vector<std::string> dns(LDAPMessage *res) {
    std::vector<std::string> out;
    for (LDAPMessage *e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
      char *dn = ldap_get_dn(ld_, e);
      out.push_back(dn ? dn : "(null)");
      ldap_memfree(dn);
    }
    return out;
  }
  // The code starts at -1, so a failed parse cannot pass for success. The final 0 keeps res alive:
  // the caller still frees it, and frees the controls too when it asks for them.
  int resultCode(LDAPMessage *res, LDAPControl ***ctrls = nullptr) {
    int code = -1;
    EXPECT_EQ(ldap_parse_result(ld_, res, &code, nullptr, nullptr, nullptr, ctrls, 0), 0);
    return code;
  }
};

TEST_F(Search, AsynchronousAndSynchronousGiveTheSameEntries) {
  int id = -1;
  ASSERT_EQ(ldap_search_ext(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(objectClass=person)", nullptr, 0, nullptr, nullptr,
                            nullptr, 0, &id),
            0);
  EXPECT_GT(id, 0);
  LDAPMessage *async = nullptr;
  // LDAP_MSG_ALL holds the answer back until the search is complete, so one chain carries all
  // entries and the final result, the same shape the synchronous call gives.
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &async), LDAP_RES_SEARCH_RESULT);
  std::vector<std::string> a = dns(async);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(resultCode(async), 0);
  ldap_msgfree(async);

  LDAPMessage *sync = nullptr;
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(objectClass=person)", nullptr, 0, &sync), 0);
  EXPECT_EQ(dns(sync), a);
  ldap_msgfree(sync);

  // The older call returns the id itself, or -1, instead of a result code.
  int old = ldap_search(ld_, kBase, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0);
  ASSERT_GT(old, 0);
  LDAPMessage *base = nullptr;
  ASSERT_EQ(ldap_result(ld_, old, LDAP_MSG_ALL, nullptr, &base), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(dns(base), std::vector<std::string>{kBase});
  ldap_msgfree(base);

  std::string out;
  // The attribute list 1.1 asks for no attributes, so little more than DN lines is printed.
  ASSERT_EQ(peer_->ldapSearch("-o ldif-wrap=no -s one -b " + shellQuote(kBase) + " '(objectClass=person)' 1.1", &out), 0);
  // Compared as sets, because a search without a sort control promises no order between two runs.
  EXPECT_EQ(std::set<std::string>(a.begin(), a.end()), [&] {
    auto v = dnLines(out);
    return std::set<std::string>(v.begin(), v.end());
  }());
}

TEST_F(Search, AttributesAndTypesOnly) {
  // Writable arrays, because the call takes a list of char pointers that are not const.
  char cn[] = "cn", mail[] = "mail";
  char *attrs[] = {cn, mail, nullptr};
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=user03)", attrs, 0, &res), 0);
  LDAPMessage *e = ldap_first_entry(ld_, res);
  ASSERT_NE(e, nullptr);
  std::set<std::string> names;
  BerElement *it = nullptr;
  for (char *a = ldap_first_attribute(ld_, e, &it); a; a = ldap_next_attribute(ld_, e, it)) {
    names.insert(a);
    ldap_memfree(a);
  }
  // The iterator belongs to the caller, but the bytes it walks belong to the message. The 0 frees
  // the first and leaves the second to ldap_msgfree.
  ber_free(it, 0);
  EXPECT_EQ(names, (std::set<std::string>{"cn", "mail"}));
  char **v = ldap_get_values(ld_, e, "mail");
  ASSERT_EQ(ldap_count_values(v), 1);
  EXPECT_STREQ(v[0], "u03@example.com");
  ldap_value_free(v);
  ldap_msgfree(res);

  // With types only, the entry still names both attributes but brings no values: two attributes
  // are counted, and zero values for mail.
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=user03)", attrs, 1, &res), 0);
  e = ldap_first_entry(ld_, res);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ldap_count_attributes(ld_, e), 2);
  v = ldap_get_values(ld_, e, "mail");
  EXPECT_EQ(ldap_count_values(v), 0);
  ldap_value_free(v);
  ldap_msgfree(res);
}

TEST_F(Search, SizeLimitsFromTheCallAndTheSession) {
  LDAPMessage *res = nullptr;
  // Twelve entries match and the limit is 3. The call reports the limit as an error and still
  // hands back the three entries that came, so res has to be freed on this path as well.
  EXPECT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=*)", nullptr, 0, nullptr, nullptr, nullptr, 3,
                              &res),
            4); // sizeLimitExceeded
  EXPECT_EQ(dns(res).size(), 3u);
  ldap_msgfree(res);

  // ldap_search has no size argument and reads the limit from the session. It returns only an id,
  // so the error code has to be taken from the result message.
  int two = 2;
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SIZELIMIT, &two), 0);
  int id = ldap_search(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=*)", nullptr, 0);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(dns(res).size(), 2u);
  EXPECT_EQ(resultCode(res), 4);
  ldap_msgfree(res);
}

TEST_F(Search, BadArgumentsSendNothing) {
  // Starts at a value no failed call should leave behind, so finding -1 proves that it was
  // overwritten.
  int id = 7;
  // Scope 3 is the first value past subtree, which is 2.
  EXPECT_EQ(ldap_search_ext(ld_, kBase, 3, "(cn=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &id), LDAP_PARAM_ERROR);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ldap_search_ext(ld_, kBase, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, &id), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_search_ext(ld_, kBase, 0, "(cn=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_search(ld_, kBase, 3, "(cn=*)", nullptr, 0), -1);
  EXPECT_EQ(ldap_search(nullptr, kBase, 0, "(cn=*)", nullptr, 0), -1);
  // Without a place for the result the synchronous call refuses before sending anything.
  EXPECT_EQ(ldap_search_s(ld_, kBase, 0, "(cn=*)", nullptr, 0, nullptr), LDAP_PARAM_ERROR);
  // The null entry is also recorded in the session, which the next line reads; another library
  // call in between could replace that error.
  EXPECT_EQ(ldap_get_dn(ld_, nullptr), nullptr);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
}

TEST_F(Search, ControlsTheServerSeesAndTheClientRefuses) {
  LDAPControl **server = nullptr, **client = nullptr;
  // Critical and unknown to the server, which must then refuse the whole search. Made not critical
  // further down, the same control is ignored and the search succeeds.
  ldap_add_control("1.3.6.1.4.1.32473.99", 0, nullptr, 1, &server);
  LDAPMessage *res = nullptr;
  EXPECT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, server, nullptr, nullptr, 0,
                              &res),
            LDAP_UNAVAILABLE_CRITICAL_EXTENSION); // from the server
  ldap_msgfree(res);
  server[0]->ldctl_iscritical = 0;
  ldap_add_control("1.3.6.1.4.1.32473.98", 0, nullptr, 0, &client);
  EXPECT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, server, client, nullptr, 0,
                              &res),
            0);
  ldap_msgfree(res);
  // A critical client control that the library does not know is refused locally, before a message
  // id is taken, so id goes from 5 to -1.
  client[0]->ldctl_iscritical = 1;
  int id = 5;
  EXPECT_EQ(ldap_search_ext(ld_, kBase, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, server, client, nullptr, 0,
                            &id),
            LDAP_UNAVAILABLE_CRITICAL_EXTENSION);
  EXPECT_EQ(id, -1);
  ldap_controls_free(server);
  ldap_controls_free(client);

  // The session's default controls go with requests that give none.
  LDAPControl *page = nullptr;
  ASSERT_EQ(ldap_create_page_control(ld_, 2, nullptr, 'T', &page), 0);
  LDAPControl *defaults[] = {page, nullptr};
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SERVER_CONTROLS, defaults), 0);
  // Freed before the search that uses it, so the test also requires the session to keep a copy of
  // its own.
  ldap_control_free(page);
  // This call passes no controls, so the page control comes from the session: two of the twelve
  // entries come back, with a cookie for the rest.
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=*)", nullptr, 0, &res), 0);
  EXPECT_EQ(dns(res).size(), 2u);
  LDAPControl **back = nullptr;
  EXPECT_EQ(resultCode(res, &back), 0);
  unsigned size = 99;
  struct berval *cookie = nullptr;
  EXPECT_EQ(ldap_parse_page_control(ld_, back, &size, &cookie), 0);
  EXPECT_NE(cookie, nullptr);
  ber_bvfree(cookie);
  ldap_controls_free(back);
  ldap_msgfree(res);
}

TEST_F(Search, PagedSearchMatchesLdapsearch) {
  std::vector<std::string> ours;
  struct berval *cookie = nullptr;
  int pages = 0;
  // Each round sends the cookie of the page before; the first sends none. An empty cookie marks
  // the last page, and the bound of 10 stops the loop should the server never send one.
  do {
    LDAPControl *page = nullptr;
    ASSERT_EQ(ldap_create_page_control(ld_, 5, cookie, 'T', &page), 0);
    // The old cookie is already encoded in the new control. It is set to null as well, so that a
    // failed parse cannot lead to a second free after the loop.
    ber_bvfree(cookie);
    cookie = nullptr;
    LDAPControl *ctrls[] = {page, nullptr};
    LDAPMessage *res = nullptr;
    ASSERT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_SUBTREE, "(objectClass=*)", nullptr, 0, ctrls, nullptr,
                                nullptr, 0, &res),
              0);
    ldap_control_free(page);
    for (const std::string &dn : dns(res))
      ours.push_back(dn);
    LDAPControl **back = nullptr;
    EXPECT_EQ(resultCode(res, &back), 0);
    unsigned estimate = 0;
    ASSERT_EQ(ldap_parse_page_control(ld_, back, &estimate, &cookie), 0);
    ldap_controls_free(back);
    ldap_msgfree(res);
    ++pages;
  } while (cookie && cookie->bv_len > 0 && pages < 10);
  ber_bvfree(cookie);
  EXPECT_EQ(pages, 3); // 13 entries, 5 a page

  std::string out;
  ASSERT_EQ(peer_->ldapSearch("-o ldif-wrap=no -E pr=5/noprompt -b " + shellQuote(kBase) + " '(objectClass=*)' 1.1", &out),
            0);
  // Order counts here, unlike in the comparison of sets above: a page repeated, lost or out of
  // turn makes the lists differ.
  EXPECT_EQ(ours, dnLines(out));
}

TEST_F(Search, SortedSearchMatchesLdapsearch) {
  LDAPSortKey **keys = nullptr;
  // The minus sorts surnames in descending order; people with the same surname follow by ascending
  // cn. The two Abels therefore come last, user01 before user04.
  ASSERT_EQ(ldap_create_sort_keylist(&keys, "-sn:caseIgnoreOrderingMatch cn:caseIgnoreOrderingMatch"), 0);
  LDAPControl *sort = nullptr;
  ASSERT_EQ(ldap_create_sort_control(ld_, keys, 'T', &sort), 0);
  // The control holds the keys in encoded form, so the list can go before the search runs.
  ldap_free_sort_keylist(keys);
  ASSERT_NE(sort, nullptr);
  LDAPControl *ctrls[] = {sort, nullptr};
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(objectClass=person)", nullptr, 0, ctrls, nullptr,
                              nullptr, 0, &res),
            0);
  ldap_control_free(sort);
  std::vector<std::string> ours = dns(res);
  LDAPControl **back = nullptr;
  EXPECT_EQ(resultCode(res, &back), 0);
  // Not a value the server is expected to send, so the 0 checked below must come from the control.
  unsigned result = 99;
  char *attr = nullptr;
  EXPECT_EQ(ldap_parse_sort_control(ld_, back, &result, &attr), 0);
  EXPECT_EQ(result, 0u);
  ldap_memfree(attr);
  ldap_controls_free(back);
  ldap_msgfree(res);

  std::string out;
  // The same two keys as above in ldapsearch's own notation, separated by a slash.
  ASSERT_EQ(peer_->ldapSearch("-o ldif-wrap=no -E sss=-sn:caseIgnoreOrderingMatch/cn:caseIgnoreOrderingMatch -s one "
                              "-b " + shellQuote(kBase) + " '(objectClass=person)' 1.1",
                              &out),
            0);
  EXPECT_EQ(ours, dnLines(out));
  ASSERT_EQ(ours.size(), 12u);
  EXPECT_EQ(ours.front(), std::string("cn=user02,") + kBase); // Zorn
  EXPECT_EQ(ours.back(), std::string("cn=user04,") + kBase);  // Abel, the later cn
}

TEST_F(Search, EntryControlsFromTheSyncOverlay) {
  // Content synchronisation, refresh only: every entry carries a state
  // control and the result a done control.
  std::string value("\x30\x03\x0A\x01\x01", 5);
  LDAPControl **ctrls = nullptr;
  // The length is passed because the value is binary data and not a C string. Marked critical, so
  // a server without the overlay would refuse the search instead of answering it as a plain one.
  ldap_add_control("1.3.6.1.4.1.4203.1.9.1.1", static_cast<int>(value.size()), value.data(), 1, &ctrls);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_search_ext_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=user0*)", nullptr, 0, ctrls, nullptr, nullptr, 0,
                              &res),
            0);
  ldap_controls_free(ctrls);
  int entries = 0;
  for (LDAPMessage *e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
    LDAPControl **ec = nullptr;
    ASSERT_EQ(ldap_get_entry_controls(ld_, e, &ec), 0);
    ASSERT_EQ(count_controls(ec), 1);
    EXPECT_STREQ(ec[0]->ldctl_oid, "1.3.6.1.4.1.4203.1.9.1.2");
    EXPECT_GT(ec[0]->ldctl_value.bv_len, 0u);
    ldap_controls_free(ec);
    ++entries;
  }
  // The filter matches user00 to user09.
  EXPECT_EQ(entries, 10);
  // A complete search chain ends with the result message. Walking to it gives a message that is
  // not an entry, for which asking for entry controls must fail.
  LDAPMessage *last = res;
  while (ldap_next_message(ld_, last))
    last = ldap_next_message(ld_, last);
  LDAPControl **ec = reinterpret_cast<LDAPControl **>(1);
  EXPECT_EQ(ldap_get_entry_controls(ld_, last, &ec), LDAP_PARAM_ERROR);
  LDAPControl **done = nullptr;
  EXPECT_EQ(resultCode(res, &done), 0);
  ASSERT_EQ(count_controls(done), 1);
  EXPECT_STREQ(done[0]->ldctl_oid, "1.3.6.1.4.1.4203.1.9.1.3");
  ldap_controls_free(done);
  ldap_msgfree(res);

  // A plain search's entries carry none.
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_ONELEVEL, "(cn=user01)", nullptr, 0, &res), 0);
  // The value 1 can never be a real list. Finding null afterwards proves that the call stored it,
  // where a variable set to null beforehand would prove nothing.
  ec = reinterpret_cast<LDAPControl **>(1);
  EXPECT_EQ(ldap_get_entry_controls(ld_, ldap_first_entry(ld_, res), &ec), 0);
  EXPECT_EQ(ec, nullptr);
  LDAPControl **none = reinterpret_cast<LDAPControl **>(1);
  EXPECT_EQ(resultCode(res, &none), 0);
  EXPECT_EQ(none, nullptr);
  ldap_msgfree(res);
}

TEST_F(Search, ValuesInTheLocalCodePageWhenTheSessionTranslates) {
#ifdef WEV_TEST_TISDIR
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
  // The server holds UTF-8, with two bytes for each accented letter. The second description has
  // plain ASCII only and must look the same with and without translation.
  ASSERT_EQ(peer_->ldapAdd("dn: ou=intl,dc=example,dc=com\nobjectClass: organizationalUnit\nou: intl\n\n"
                           "dn: cn=mueller,ou=intl,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: mueller\n"
                           "sn: M\xc3\xbcller\ndescription: caf\xc3\xa9\ndescription: plain\n\n"),
            0);
  const char *attrs[] = {"sn", "description", nullptr};
  // Renders the entry as one string, name, colon, values and a semicolon, so that a single
  // comparison covers names, values and their order.
  auto walk = [&](LDAP *ld) {
    LDAPMessage *res = nullptr;
    std::string seen;
    EXPECT_EQ(ldap_search_s(ld, "cn=mueller,ou=intl,dc=example,dc=com", LDAP_SCOPE_BASE, "(objectClass=*)",
                            const_cast<char **>(attrs), 0, &res),
              0);
    LDAPMessage *e = ldap_first_entry(ld, res);
    BerElement *it = nullptr;
    for (char *a = e ? ldap_first_attribute(ld, e, &it) : nullptr; a; a = ldap_next_attribute(ld, e, it)) {
      seen += std::string(a) + ":";
      char **v = ldap_get_values(ld, e, a);
      // The values are read in both forms, as C strings and as counted bytes. The two must agree
      // under either setting of the session, so translation has to reach both.
      struct berval **b = ldap_get_values_len(ld, e, a);
      EXPECT_EQ(ldap_count_values(v), ldap_count_values_len(b)) << a;
      for (int i = 0; v && v[i]; ++i) {
        seen += std::string(" ") + v[i];
        EXPECT_EQ(std::string(v[i]), std::string(b[i]->bv_val, b[i]->bv_len));
      }
      seen += ";";
      ldap_value_free(v);
      ldap_value_free_len(b);
      ldap_memfree(a);
    }
    ber_free(it, 0);
    ldap_msgfree(res);
    return seen;
  };
  // As received by default; translated to Latin-1 when the session asks.
  EXPECT_EQ(walk(ld_), "sn: M\xc3\xbcller;description: caf\xc3\xa9 plain;");
  // The charset is set before the session is told to translate. The two-byte letters then arrive
  // as the single bytes fc and e9.
  ASSERT_EQ(ldap_set_iconv_local_charset("ISO-8859-1"), 0);
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_OFF), 0);
  EXPECT_EQ(walk(ld_), "sn: M\xfcller;description: caf\xe9 plain;");
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_ON), 0);
  // The person goes before the unit, because a server refuses to delete an entry that still has
  // children.
  peer_->ldapModify("dn: cn=mueller,ou=intl,dc=example,dc=com\nchangetype: delete\n\n"
                    "dn: ou=intl,dc=example,dc=com\nchangetype: delete\n\n");
#else
  // Fails instead of skipping, so a build without the tables cannot pass unnoticed.
  GTEST_FAIL() << "built without the text services' tables";
#endif
}

TEST_F(Search, UrlSearchOnTheDefaultServer) {
  std::string server = "ldap://" + peer_->host() + ":" + std::to_string(peer_->port()) + "/";
  LDAPMessage *res = nullptr;
  // The question marks separate attributes, scope and filter after the base. The two people named
  // Abel match, each with the two attributes asked for.
  ASSERT_EQ(ldap_url_search_s(ld_, (server + kBase + "?cn,mail?one?(sn=Abel)").c_str(), 0, &res), 0);
  std::vector<std::string> got = dns(res);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            (std::set<std::string>{std::string("cn=user01,") + kBase, std::string("cn=user04,") + kBase}));
  EXPECT_EQ(ldap_count_attributes(ld_, ldap_first_entry(ld_, res)), 2);
  ldap_msgfree(res);

  // No scope: the base object; no filter: every object.
  ASSERT_EQ(ldap_url_search_s(ld_, (server + kBase).c_str(), 0, &res), 0);
  EXPECT_EQ(dns(res), std::vector<std::string>{kBase});
  ldap_msgfree(res);

  // The asynchronous form answers under its own id.
  int id = ldap_url_search(ld_, (server + kBase + "??one").c_str(), 1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(dns(res).size(), 12u);
  EXPECT_EQ(ldap_msgid(res), id);
  ldap_msgfree(res);

  // The session's size limit travels in the request.
  int one = 1;
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SIZELIMIT, &one), 0);
  id = ldap_url_search(ld_, (server + kBase + "??one").c_str(), 0);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(dns(res).size(), 1u);
  EXPECT_EQ(resultCode(res), 4);
  ldap_msgfree(res);

  // The closing parenthesis is missing. The asynchronous form can only return -1, so the reason is
  // read from the session.
  EXPECT_EQ(ldap_url_search(ld_, (server + kBase + "??sub?(cn=a").c_str(), 0), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_FILTER_ERROR);

  // Extensions are not part of the filter: one not critical is ignored,
  // and the attribute list 1.1 still asks for no attributes.
  int unlimited = 0;
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SIZELIMIT, &unlimited), 0);
  ASSERT_EQ(ldap_url_search_s(ld_, (server + kBase + "?1.1?one?(sn=Abel)?x-note=1").c_str(), 0, &res), 0);
  EXPECT_EQ(dns(res).size(), 2u);
  EXPECT_EQ(ldap_count_attributes(ld_, ldap_first_entry(ld_, res)), 0);
  ldap_msgfree(res);
  // A critical one, not implemented, makes the URL unusable: nothing is sent.
  res = reinterpret_cast<LDAPMessage *>(1);
  EXPECT_EQ(ldap_url_search_s(ld_, (server + kBase + "?1.1?one?(sn=Abel)?!x-note=1").c_str(), 0, &res),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(res, nullptr);
  // Two more URLs that must be refused before any request: zz is not a pair of hex digits, and
  // http is not a directory scheme.
  EXPECT_EQ(ldap_url_search(ld_, (server + kBase + "%zz??one").c_str(), 0), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_url_search(ld_, "http://x/", 0), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_url_search_s(ld_, nullptr, 0, &res), LDAP_PARAM_ERROR);
}

TEST_F(Search, UrlSearchOnAnotherServerAnswersUnderTheDefaultId) {
  wevtest::SlapdPeer other;
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_EQ(other.ldapAdd("dn: ou=elsewhere,dc=example,dc=com\nobjectClass: organizationalUnit\nou: elsewhere\n\n"), 0);
  // The filter finds only the unit added above, an entry the default server does not have, so the
  // answer shows which server was asked.
  std::string url = "ldap://127.0.0.1:" + std::to_string(other.port()) + "/dc=example,dc=com??one?(ou=*)";
  // The default connection is in use first, so the ids differ.
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_search_s(ld_, kBase, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, &res), 0);
  ldap_msgfree(res);
  // Run twice, so the id has to match on a repeated search as well as on the first.
  for (int round = 0; round < 2; ++round) {
    int id = ldap_url_search(ld_, url.c_str(), 0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
    EXPECT_EQ(dns(res), std::vector<std::string>{"ou=elsewhere,dc=example,dc=com"});
    // The answer came from the other server, yet it has to carry the id that the caller was given
    // and waits for.
    EXPECT_EQ(ldap_msgid(res), id);
    EXPECT_EQ(resultCode(res), 0);
    ldap_msgfree(res);
  }
  // A failing search there brings its own result code back.
  std::string missing = "ldap://127.0.0.1:" + std::to_string(other.port()) + "/ou=none,dc=example,dc=com??one";
  // The call itself succeeds because an answer arrived; that the search failed is told only by the
  // code inside the result.
  ASSERT_EQ(ldap_url_search_s(ld_, missing.c_str(), 0, &res), 0);
  EXPECT_EQ(resultCode(res), 32); // noSuchObject
  ldap_msgfree(res);
}

// ---- A server that never answers ----

class Silent : public ::testing::Test {};

// The steady clock does not jump when the system time is changed, so the measured wait stays true.
long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(Silent, SynchronousTimeOutAbandonsTheSearch) {
  SilentServer server;
  ASSERT_GT(server.port(), 0);
  LDAP *ld = ldap_init("127.0.0.1", server.port());
  ASSERT_NE(ld, nullptr);
  // Less than a second on purpose: the client waits 0.3 seconds, while the request, which counts
  // whole seconds, has to carry 1 and not 0.
  struct timeval tv = {0, 300000};
  LDAPMessage *res = reinterpret_cast<LDAPMessage *>(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ldap_search_st(ld, "dc=x", LDAP_SCOPE_SUBTREE, "(cn=a)", nullptr, 0, &tv, &res), LDAP_TIMEOUT);
  long long spent = msSince(start);
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_TIMEOUT);
  // Proves that the call did wait. The bound lies a little below 300 to leave room for coarse
  // timers.
  EXPECT_GE(spent, 250);
  EXPECT_LT(spent, 3000 * wevtest::timeScale()); // a hang, not the speed
  // The search went out with time limit 1, then an abandon naming it.
  std::string bytes = server.received(200);
  std::string got = bertest::render(bytes.data(), bytes.size());
  // In the first message 02:\01 is the id, 0A:\02 the subtree scope, and the pair 02:\00 02:\01
  // the size and time limits; A3 is an equality filter, and 30{} the empty attribute list of a
  // null argument. The second message has id 2 of its own and names search 1.
  EXPECT_EQ(got, "30{02:\\01 63{04:dc=x 0A:\\02 0A:\\00 02:\\00 02:\\01 01:\\00 A3{04:cn 04:a} 30{}}} "
                 "30{02:\\02 50:\\01}");
  // The abandoned id refuses waits; the session goes on.
  EXPECT_EQ(ldap_result(ld, 1, LDAP_MSG_ALL, &tv, &res), -1);
  EXPECT_NE(ldap_get_errno(ld), 0);
  // Ends in a time-out again and not in another error, which shows that the connection still takes
  // requests.
  EXPECT_EQ(ldap_search_ext_s(ld, "dc=x", LDAP_SCOPE_BASE, "(cn=b)", nullptr, 0, nullptr, nullptr, &tv, 0, &res),
            LDAP_TIMEOUT);
  ldap_unbind(ld);
}

TEST_F(Silent, UrlSearchTimeOut) {
  SilentServer server;
  LDAP *ld = ldap_init("127.0.0.1", server.port());
  ASSERT_NE(ld, nullptr);
  std::string url = "ldap://127.0.0.1:" + std::to_string(server.port()) + "/dc=x?cn?sub?(cn=a)";
  // The session's limits travel in the request; the time-out bounds only
  // the wait.
  int three = 3, nine = 9;
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &three), 0);
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &nine), 0);
  // The wait lasts 0.2 seconds, but the request carries the session's 9. A limit taken from this
  // value would appear as 1 in the bytes below.
  struct timeval tv = {0, 200000};
  LDAPMessage *res = reinterpret_cast<LDAPMessage *>(1);
  EXPECT_EQ(ldap_url_search_st(ld, url.c_str(), 0, &tv, &res), LDAP_TIMEOUT);
  EXPECT_EQ(res, nullptr);
  // The plain asynchronous search takes the session's limits too.
  EXPECT_EQ(ldap_search(ld, "dc=y", LDAP_SCOPE_ONELEVEL, "(sn=b)", nullptr, 1), 2);
  std::string bytes = server.received(200);
  std::string got = bertest::render(bytes.data(), bytes.size());
  EXPECT_EQ(got, "30{02:\\01 63{04:dc=x 0A:\\02 0A:\\00 02:\\03 02:\\09 01:\\00 A3{04:cn 04:a} 30{04:cn}}} "
                 "30{02:\\02 63{04:dc=y 0A:\\01 0A:\\00 02:\\03 02:\\09 01:\\ff A3{04:sn 04:b} 30{}}}");
  ldap_unbind(ld);
}

TEST_F(Silent, LocalCodePageFiltersAreConvertedOnce) {
#ifdef WEV_TEST_TISDIR
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
  SilentServer server;
  LDAP *ld = ldap_init("127.0.0.1", server.port());
  ASSERT_NE(ld, nullptr);
  // With the option off, the session takes strings in the local charset and converts them before
  // sending.
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_OFF), 0);
  ASSERT_EQ(ldap_set_iconv_local_charset("ISO-8859-1"), 0);
  int id = 0;
  // Latin-1 text goes out as UTF-8, once; an escaped byte stays the byte.
  ASSERT_EQ(ldap_search_ext(ld, "ou=caf\xe9", LDAP_SCOPE_BASE, "(&(sn=M\xfcller)(cert=\\fc))", nullptr, 0, nullptr,
                            nullptr, nullptr, 0, &id),
            0);
  // A second conversion would show up here: the e with its accent would go out as c3 83 c2 a9 in
  // place of c3 a9.
  std::string bytes = server.received(200);
  EXPECT_EQ(bertest::render(bytes.data(), bytes.size()),
            "30{02:\\01 63{04:ou=caf\\c3\\a9 0A:\\00 0A:\\00 02:\\00 02:\\00 01:\\00 "
            "A0{A3{04:sn 04:M\\c3\\bcller} A3{04:cert 04:\\fc}} 30{}}}");
  // In a UTF-8 locale an overline before the operator is the tilde some
  // code pages make of "~"; after it, it is data.
  ASSERT_EQ(ldap_set_iconv_local_codepage("UTF-8"), 0);
  // The null base is encoded as an empty string. The first overline, before the equals sign, makes
  // this an approximate match, tag A8; the second belongs to the value and keeps its three bytes.
  ASSERT_EQ(ldap_search_ext(ld, nullptr, LDAP_SCOPE_BASE, "(sn\xe2\x80\xbe=a\xe2\x80\xbe)", nullptr, 0, nullptr,
                            nullptr, nullptr, 0, &id),
            0);
  // The server returns all bytes since the connection began, so the first request is cut off by
  // its length.
  std::string more = server.received(200).substr(bytes.size());
  EXPECT_EQ(bertest::render(more.data(), more.size()),
            "30{02:\\02 63{04: 0A:\\00 0A:\\00 02:\\00 02:\\00 01:\\00 A8{04:sn 04:a\\e2\\80\\be} 30{}}}");
  // The charset is set without naming a session, so closing this one would not undo the change to
  // UTF-8.
  ldap_set_iconv_local_charset("ISO-8859-1");
  ldap_unbind(ld);
#else
  GTEST_FAIL() << "built without the text services' tables";
#endif
}

} // namespace
