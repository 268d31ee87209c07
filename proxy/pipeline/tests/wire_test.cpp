// Requests, connections and result threads against a real slapd on
// loopback: every standard operation through a pool of two connections,
// requests on a session that is not connected, a killed and restarted
// server, refused binds and their retries, and ldaps with a test PKI.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/include/ldap_records.h"
#include "client/include/ldap_update.h"
#include "proxy/pipeline/tests/wire_fixtures.h"
#include "support/include/catmsg.h"
#include "tests/support/test_pki.h"

namespace {

using namespace wiretest;

// Response types as Creator records them: the LDAP tag of the final answer to each operation. A
// request that fails without an answer is recorded with type -1 instead, so an Outcome shows
// whether the server answered at all.
constexpr int kAdd = 0x69, kCompare = 0x6f, kDelete = 0x6b, kModify = 0x67, kModRdn = 0x6d, kSearch = 0x65;

// Goes through LDIF text, so the strings must not hold newlines. The caller owns the entry and
// frees it with slapi_entry_free.
entry* person(const char* dn, const char* cn, const char* sn) {
  std::string ldif = std::string("dn: ") + dn + "\nobjectClass: person\ncn: " + cn + "\nsn: " + sn + "\n";
  return str2entry(ldif.c_str(), 0, 0);
}

// Counts matches that do not overlap, as the search goes on behind each match: "aa" is found twice
// in "aaaa". An empty what would never advance and so never end.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Whether every thread of process pid is stopped (state T in its stat).
bool allThreadsStopped(int pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  // any starts false so that a process whose tasks cannot be read, or have all gone, does not pass
  // as stopped; a single thread in another state clears stopped.
  bool stopped = true, any = false;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    std::string stat = wevtest::readFile(tasks + "/" + d->d_name + "/stat");
    // The thread name stands in parentheses in the second field and may itself hold spaces or
    // parentheses, so the search is for the last one. The state letter comes two characters on: in
    // "12 (a) b) T 1" the last ')' is followed by a space, then T.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
    any = true;
    if (stat[close + 2] != 'T') stopped = false;
  }
  closedir(dir);
  return any && stopped;
}

class Wire : public WireTest {};

// A compare of sn=one that lets its answer come before it is registered:
// between the send and connOk it runs beforeRegistration; without
// registration it never registers at all.
class EarlyAnswer : public LDAPCompare {
 public:
  EarlyAnswer(LDAPCallback& creator, const char* dn, std::function<void()> beforeRegistration, bool registration)
      : LDAPCompare(creator, dn, "sn", "one", nullptr),
        before_(std::move(beforeRegistration)),
        registration_(registration) {}
  // Replaces the normal send of a compare to open a gap between the request going out and
  // connOk(), which registers its message id. Without a handle nothing is sent, rc is 1 and msgId
  // stays -1, so there is no registration either.
  int execute() override {
    LDAP* ld = getHandle()->getLDAndCheckForConnected();
    int msgId = -1;
    // The length is that of the value without its terminating null: 3 for "one".
    berval value{3, const_cast<char*>("one")};
    int rc = ld ? ldap_compare_ext(ld, getTargetDn(), "sn", &value, nullptr, nullptr, &msgId) : 1;
    // The request is already on the wire here. The hook blocks the thread that runs execute(),
    // which holds connOk() back while the result thread goes on reading the session.
    if (before_) before_();
    if (registration_ && msgId != -1) connOk(msgId);
    return rc;
  }

 private:
  std::function<void()> before_;
  bool registration_;
};


TEST_F(Wire, EveryOperationThroughAPoolOfTwo) {
  // Fails only when slapd is there but did not start. When it is absent the second half holds, and
  // the macro on the next line deals with that case.
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  TestServer& srv = server(peer_->port());
  ServerCredentials& creds = credentials();
  BackendConnection& a = connection(srv, creds, peer_->port());
  BackendConnection& b = connection(srv, creds, peer_->port());
  ASSERT_EQ(a.connect(false), 0);
  ASSERT_EQ(b.connect(false), 0);
  // A second connect while the first bind is under way queues nothing.
  EXPECT_EQ(a.connect(false), 0);
  // Exactly two results are expected from three connect() calls; a third bind would make the
  // vectors below too long. 0x61 is the bind response, the same tag slapd logs as 97.
  ASSERT_TRUE(srv.waitBinds(2));
  EXPECT_EQ(srv.binds(), (std::vector<int>{0, 0}));
  EXPECT_EQ(srv.bindTypes(), (std::vector<int>{0x61, 0x61}));
  // The state is polled separately, because a recorded bind result does not by itself show that
  // getState() has already moved on.
  ASSERT_TRUE(waitState(a, SERVER_CONNECTED));
  ASSERT_TRUE(waitState(b, SERVER_CONNECTED));

  Ldap::RefPtr<Creator> creator(new Creator);
  // Sends one request and waits for its result before the next may start, which is why the last
  // outcome is the one of op. The count taken before the send is needed since the creator keeps
  // its outcomes for the whole test, and hold keeps op alive until the answer is in.
  auto run = [&](LDAPOperation* op) {
    Ldap::RefPtr<LDAPOperation> hold(op);
    size_t before = creator->outcomes().size();
    srv.execute(*op);
    EXPECT_TRUE(creator->waitOutcomes(before + 1));
    return creator->outcomes().back();
  };

  const char* alice = "cn=alice,ou=people,dc=example,dc=com";
  entry* e = person(alice, "alice", "A");
  ASSERT_NE(e, nullptr);
  // From here on the steps build on each other: the entry is added, compared, changed, renamed and
  // deleted, so a failure early on makes the later ones fail too. Compare answers 6 for true and 5
  // for false, never 0.
  EXPECT_EQ(run(new LDAPAdd(*creator.get(), alice, e, nullptr)), (Outcome{kAdd, 0}));
  slapi_entry_free(e);  // the request made its own copy
  EXPECT_EQ(run(new LDAPCompare(*creator.get(), alice, "sn", "A", nullptr)), (Outcome{kCompare, 6}));
  EXPECT_EQ(run(new LDAPCompare(*creator.get(), alice, "sn", "B", nullptr)), (Outcome{kCompare, 5}));

  char* values[] = {const_cast<char*>("B"), nullptr};
  char* descr[] = {const_cast<char*>("a description"), nullptr};
  // The changes form a linked list through their last member, so second has to exist before first
  // can point to it. One modify carries both, and the two compares after it check that neither was
  // lost. Each value array ends with a null.
  LDAPMod second{LDAP_MOD_ADD, const_cast<char*>("description"), {descr}, nullptr};
  LDAPMod first{LDAP_MOD_REPLACE, const_cast<char*>("sn"), {values}, &second};
  EXPECT_EQ(run(new LDAPModify(*creator.get(), alice, &first, nullptr)), (Outcome{kModify, 0}));
  EXPECT_EQ(run(new LDAPCompare(*creator.get(), alice, "sn", "B", nullptr)), (Outcome{kCompare, 6}));
  EXPECT_EQ(run(new LDAPCompare(*creator.get(), alice, "description", "a description", nullptr)),
            (Outcome{kCompare, 6}));
  // An empty change list goes to the server, which answers for the entry:
  // done on one that exists, 32 on one that does not.
  EXPECT_EQ(run(new LDAPModify(*creator.get(), alice, nullptr, nullptr)), (Outcome{kModify, 0}));
  EXPECT_EQ(run(new LDAPModify(*creator.get(), "cn=nobody,ou=people,dc=example,dc=com", nullptr, nullptr)),
            (Outcome{kModify, 32}));

  // The last argument asks for the old RDN value to be removed from the entry. The base search
  // below checks this with the peer's own tool, independently of the code under test.
  EXPECT_EQ(run(new LDAPModRdn(*creator.get(), alice, "cn=alicia", nullptr, nullptr, true)),
            (Outcome{kModRdn, 0}));
  const char* alicia = "cn=alicia,ou=people,dc=example,dc=com";
  std::string out;
  ASSERT_EQ(peer_->ldapSearch("-LLL -b " + std::string(alicia) + " -s base cn", &out), 0);
  EXPECT_NE(out.find("cn: alicia"), std::string::npos) << out;
  EXPECT_EQ(out.find("cn: alice\n"), std::string::npos) << "the old RDN value stayed: " << out;

  EXPECT_EQ(run(new LDAPDelete(*creator.get(), alicia, nullptr, true)), (Outcome{kDelete, 0}));
  // The same delete again gets 32, no such object, which proves that the first one really removed
  // the entry.
  EXPECT_EQ(run(new LDAPDelete(*creator.get(), alicia, nullptr, true)), (Outcome{kDelete, 32}));

  // Three entries, one final result, and every use given back.
  char* attrs[] = {const_cast<char*>("cn"), nullptr};
  // Scope 1 is one level, so the organisational unit itself is not in range. The renamed entry has
  // been deleted by now, which leaves e1, e2 and e3 of startPeer().
  Ldap::RefPtr<LDAPSearch> search(new LDAPSearch(*creator.get(), "ou=people,dc=example,dc=com", 1,
                                                 "(objectClass=person)", attrs, 0, nullptr, 0, 0, nullptr, 0));
  EXPECT_EQ(run(search.get()), (Outcome{kSearch, 0}));
  EXPECT_EQ(creator->entries().size(), 3u);
  EXPECT_TRUE(search->m_entryReceived);
  // Polled, because a use is given back only after the creator has been told of the result;
  // reading the counters once could still see the last request.
  EXPECT_TRUE(eventually([&] { return a.getUseCount() == 0 && b.getUseCount() == 0; }));

  // A skip list of one DN holds back that entry only.
  std::string e1 = ndnOf("cn=e1,ou=people,dc=example,dc=com");
  // The list takes normalized DNs, hence ndnOf(). It is given the buffer of e1, so that string has
  // to stay in place while the list is in use.
  Ldap::Vector<char*> skip(25, 25);
  skip.add(const_cast<char*>(e1.c_str()));
  Ldap::RefPtr<LDAPSearch> skipping(new LDAPSearch(*creator.get(), "ou=people,dc=example,dc=com", 1,
                                                   "(objectClass=person)", nullptr, 0, nullptr, 0, 0, &skip, 0));
  EXPECT_EQ(skip.size(), 1u);  // the request has its own list
  EXPECT_EQ(run(skipping.get()), (Outcome{kSearch, 0}));
  std::vector<std::string> all = creator->entries();
  // The creator still holds the three entries of the search before, so this one's start at index
  // 3: of five in all, the last two are compared. The check on the size keeps begin() + 3 within
  // the vector if entries are missing.
  ASSERT_GE(all.size(), 3u);
  std::vector<std::string> got(all.begin() + 3, all.end());
  EXPECT_EQ(got, (std::vector<std::string>{"cn=e2,ou=people,dc=example,dc=com", "cn=e3,ou=people,dc=example,dc=com"}));

}

// Forces the order that is rare in normal running: the result thread reads an answer whose message
// id nobody has registered yet. It has to keep the answer, and the late connOk() has to hand it to
// its request.
TEST_F(Wire, AnAnswerBeforeItsRegistrationIsKeptThenDelivered) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  TestServer* owner = nullptr;
  BackendConnection* session = connectToPeer(&owner);
  ASSERT_NE(session, nullptr);
  TestServer& srv = *owner;
  BackendConnection& conn = *session;
  Ldap::RefPtr<Creator> creator(new Creator);
  // The early compare is not registered while its answer arrives, so another request has to keep
  // the result thread reading. Its id, 1073741824, is far above the small ids a new session gives
  // out, so no answer can match it.
  Ldap::RefPtr<LDAPOperation> pending = pendingOn(conn, *creator.get(), 1 << 30);

  testing::internal::CaptureStderr();
  ResultThread& thread = *conn.resultThread();
  // Registration waits until the thread counts one missed message, the sign that the answer has
  // been read and set aside. A fixed sleep could let connOk() come first and the test would pass
  // without trying the case.
  Ldap::RefPtr<LDAPOperation> early(new EarlyAnswer(*creator.get(), "cn=e1,ou=people,dc=example,dc=com", [&] {
    EXPECT_TRUE(eventually([&] { return thread.missedMessages() == 1; }));
  }, true));
  srv.execute(*early.get());
  ASSERT_TRUE(creator->waitOutcomes(1));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(creator->outcomes()[0], (Outcome{kCompare, 6}));
  // Delivery takes the answer out of the kept ones, so it cannot be delivered a second time.
  EXPECT_EQ(thread.missedMessages(), 0u);
  EXPECT_EQ(count(printed, "Result Thread recovered lost message."), 1u) << printed;

  // The request left waiting is failed when the session is replaced.
  ASSERT_EQ(conn.reConnect(), 0);
  ASSERT_TRUE(creator->waitOutcomes(2));
  // Type -1 because no answer came, 81 because the server counts as down for a request whose
  // session goes away.
  EXPECT_EQ(creator->outcomes()[1], (Outcome{-1, 81}));
}

// Needs no server: entries are handed straight to the callback that the search puts in front of
// the creator.
TEST_F(Wire, SkipListDropsOnlyTheFirstEntryOfItsDn) {
  Ldap::RefPtr<Creator> creator(new Creator);
  std::string ndn = ndnOf("cn=e1,ou=people,dc=example,dc=com");
  Ldap::Vector<char*> skip(25, 25);
  skip.add(const_cast<char*>(ndn.c_str()));
  Ldap::RefPtr<LDAPSearch> search(new LDAPSearch(*creator.get(), "dc=example,dc=com", 2, "(cn=*)", nullptr, 0,
                                                 nullptr, 0, 0, &skip, 0));
  // Spelled with other case and spacing than the skip list's DN, so the match only succeeds if the
  // entry's DN is compared in normalized form.
  entry* e = person("CN=e1, ou=People,dc=example,dc=com", "e1", "one");
  EXPECT_EQ(search->getCallback().handleEntry(*e), 0);
  EXPECT_FALSE(search->m_entryReceived);
  EXPECT_TRUE(creator->entries().empty());
  // The first match used up the listed DN, so the same entry now passes to the creator and sets
  // m_entryReceived.
  search->getCallback().handleEntry(*e);
  EXPECT_TRUE(search->m_entryReceived);
  EXPECT_EQ(creator->entries().size(), 1u);
  slapi_entry_free(e);
  EXPECT_EQ(skip.size(), 1u);  // the caller's list and strings are left alone
  EXPECT_STREQ(search->getTargetDn(), ndnOf("dc=example,dc=com").c_str());
}

TEST_F(Wire, NothingIsSentOnASessionThatIsNotConnected) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  TestServer& srv = server(peer_->port());
  ServerCredentials& creds = credentials();
  BackendConnection& idle = connection(srv, creds, peer_->port());
  BackendConnection& noSender = connection(srv, creds, peer_->port(), false);
  Ldap::RefPtr<Creator> creator(new Creator);
  entry* e = person("cn=never-sent,dc=example,dc=com", "never-sent", "x");
  // One request of each kind, all of them carrying "never-sent" in the DN or the filter, so that a
  // single search of slapd's log finds whichever got out.
  std::vector<LDAPOperation*> ops = {
      new LDAPAdd(*creator.get(), "cn=never-sent,dc=example,dc=com", e, nullptr),
      new LDAPCompare(*creator.get(), "cn=never-sent,dc=example,dc=com", "sn", "x", nullptr),
      new LDAPDelete(*creator.get(), "cn=never-sent,dc=example,dc=com", nullptr, true),
      new LDAPModRdn(*creator.get(), "cn=never-sent,dc=example,dc=com", "cn=x", nullptr, nullptr, true),
      new LDAPSearch(*creator.get(), "dc=example,dc=com", 2, "(cn=never-sent)", nullptr, 0, nullptr, 0, 0, nullptr,
                     0),
      new LDAPAccountStatus(*creator.get(), "cn=never-sent,dc=example,dc=com", nullptr),
  };
  slapi_entry_free(e);
  for (LDAPOperation* op : ops) {
    // Takes over the raw pointer for one round. The request may be gone after that, so only the
    // size of ops is used below.
    Ldap::RefPtr<LDAPOperation> hold(op);
    idle.send(*op);
  }
  // Without a sender thread the request fails at once as well.
  Ldap::RefPtr<LDAPOperation> dropped(new LDAPDelete(*creator.get(), "cn=never-sent,dc=example,dc=com", nullptr, true));
  noSender.send(*dropped.get());
  ASSERT_TRUE(creator->waitOutcomes(ops.size() + 1));
  // Six requests on the idle connection and one without a sender make seven outcomes, all alike:
  // no answer, and code 1, operations error.
  for (const Outcome& o : creator->outcomes()) EXPECT_EQ(o, (Outcome{-1, 1}));
  // The use goes back last, after the creator heard of the failure.
  EXPECT_TRUE(eventually([&] { return idle.getUseCount() == 0 && noSender.getUseCount() == 0; }));
  EXPECT_EQ(slapdLog().find("never-sent"), std::string::npos) << slapdLog();
}

TEST_F(Wire, AKilledServerFailsWhatWaitsAndIsBoundAgainAfterTheDelay) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  BackendConnection::RECONNECT_TIME = 5;
  TestServer* owner = nullptr;
  CountingConnection* session = connectToPeer<CountingConnection>(&owner);
  ASSERT_NE(session, nullptr);
  TestServer& srv = *owner;
  CountingConnection& conn = *session;

  // An answer kept for a request that never registers.
  Ldap::RefPtr<Creator> creator(new Creator);
  // The first of the three requests that have to fail with the session; it also keeps the thread
  // reading while the unregistered answer arrives.
  Ldap::RefPtr<LDAPOperation> pending = pendingOn(conn, *creator.get(), 1 << 30);
  ResultThread& thread = *conn.resultThread();
  Ldap::RefPtr<LDAPOperation> unregistered(new EarlyAnswer(*creator.get(), "cn=e1,ou=people,dc=example,dc=com", [&] {
    EXPECT_TRUE(eventually([&] { return thread.missedMessages() == 1; }));
  }, false));
  srv.execute(*unregistered.get());
  ASSERT_TRUE(eventually([&] { return thread.missedMessages() == 1; }));
  // The send took a use that completion would give back. Without this the count would never reach
  // zero and TearDown would wait out its full patience.
  conn.decUseCount();  // it never completes

  // Two more requests on the wire that the server never answers: it is
  // frozen, then killed.
  int pid = std::stoi(wevtest::readFile(peer_->dir() + "/slapd.pid"));
  // A stopped process keeps its sockets open, so requests can still be sent and simply stay
  // unanswered. That makes it certain that they are waiting when the server dies.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The stop is delivered asynchronously, thread by thread: until every
  // thread holds, the server still answers what comes.
  ASSERT_TRUE(eventually([&] { return allThreadsStopped(pid); }));
  Ldap::RefPtr<LDAPOperation> one(new LDAPSearch(*creator.get(), "dc=example,dc=com", 2, "(cn=*)", nullptr, 0,
                                                  nullptr, 0, 0, nullptr, 0));
  Ldap::RefPtr<LDAPOperation> two(new LDAPCompare(*creator.get(), "cn=e1,ou=people,dc=example,dc=com", "sn", "one",
                                                   nullptr));
  srv.execute(*one.get());
  srv.execute(*two.get());
  // The pending delete, the search and the compare. The unregistered compare is not in this list,
  // having never called connOk(). Killing earlier could catch a request before it is on the wire.
  ASSERT_TRUE(eventually([&] { return conn.opList().size() == 3; }));
  testing::internal::CaptureStderr();
  peer_->kill();
  ASSERT_TRUE(creator->waitOutcomes(3));
  ASSERT_TRUE(srv.waitBinds(2));  // the first bind, then the failed rebuild
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(creator->outcomes(), (std::vector<Outcome>{{-1, 81}, {-1, 81}, {-1, 81}}));
  // Three requests failed together, yet the rebuild is asked for once. A rebuild for each would
  // tear down the session the previous one had just begun.
  EXPECT_EQ(conn.downs.load(), 1);
  EXPECT_EQ(conn.resultThread()->missedMessages(), 0u);
  EXPECT_EQ(srv.binds()[1], 81) << "binds: " << ::testing::PrintToString(srv.binds());
  EXPECT_EQ(conn.getState(), SERVER_DISCONNECTED);
  EXPECT_NE(printed.find("QMZPXY004E Connection to backend server 127.0.0.1:" + std::to_string(peer_->port()) +
                         " is down."),
            std::string::npos)
      << printed;

  // Back on its port: a retry binds once the delay has run out.
  ASSERT_TRUE(peer_->startAgain()) << peer_->error();
  auto restarted = Clock::now();
  // Waits for the latest bind to succeed, not for a number of binds, as failed retries may add
  // results of their own before the server is back. With a delay of 5 the patience is 25 seconds;
  // the check below is stricter, 10 seconds at a time scale of 1.
  ASSERT_TRUE(srv.waitLastBind(0, std::chrono::seconds(BackendConnection::RECONNECT_TIME + 20)));
  double waited = std::chrono::duration<double>(Clock::now() - restarted).count();
  // The next attempt comes one delay (and up to a tick) after the failed
  // one, which came before the restart; a busy machine adds its part.
  EXPECT_LE(waited, BackendConnection::RECONNECT_TIME + 5.0 * wevtest::timeScale());
  ASSERT_TRUE(waitState(conn, SERVER_CONNECTED));
  Ldap::RefPtr<LDAPOperation> after(new LDAPCompare(*creator.get(), "cn=e1,ou=people,dc=example,dc=com", "sn",
                                                     "one", nullptr));
  srv.execute(*after.get());
  ASSERT_TRUE(creator->waitOutcomes(4));
  EXPECT_EQ(creator->outcomes().back(), (Outcome{kCompare, 6}));
  EXPECT_EQ(conn.downs.load(), 1);
}

// A request its client abandoned is abandoned on the server it waits on
// and completed at once (88), not left waiting for an answer that will not
// come. The server is frozen so that the search is still open there when
// the abandon arrives.
TEST_F(Wire, AnAbandonedRequestIsAbandonedOnTheServer) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  const int responseTime = BackendConnection::RESPONSE_TIME;
  BackendConnection::RESPONSE_TIME = 0;  // the frozen server is not given up
  // Puts the static value back however the test ends: a failing ASSERT returns from the body at
  // once, and later tests would otherwise run with 0.
  struct Restore {
    int value;
    ~Restore() { BackendConnection::RESPONSE_TIME = value; }
  } restore{responseTime};
  TestServer* owner = nullptr;
  CountingConnection* session = connectToPeer<CountingConnection>(&owner);
  ASSERT_NE(session, nullptr);
  CountingConnection& conn = *session;
  const int pid = std::stoi(wevtest::readFile(peer_->dir() + "/slapd.pid"));
  // Likewise wakes the server on every way out, before TearDown runs. A second SIGCONT to a
  // process already running does no harm.
  struct Thaw {
    int pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
  } thaw{pid};
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return allThreadsStopped(pid); }));
  Ldap::RefPtr<Creator> creator(new Creator);
  Ldap::RefPtr<LDAPOperation> search(new LDAPSearch(*creator.get(), "dc=example,dc=com", 2, "(cn=*)", nullptr, 0,
                                                     nullptr, 0, 0, nullptr, 0));
  owner->execute(*search.get());
  ASSERT_TRUE(eventually([&] { return conn.opList().size() == 1; }));
  // Taken while the request is open, to find its abandon in slapd's log later.
  const int msgId = search->getMsgId();
  search->abandon();
  // The server is still frozen here, so the outcome can only come from the proxy's own side. 88 is
  // the client library's code for a cancelled request.
  ASSERT_TRUE(creator->waitOutcomes(1));
  EXPECT_EQ(creator->outcomes(), (std::vector<Outcome>{{-1, 88}}));
  EXPECT_EQ(conn.opList().size(), 0u);
  EXPECT_EQ(conn.getUseCount(), 0);
  ::kill(pid, SIGCONT);
  // Only a thawed slapd can read the abandon and log it, hence the polling. The newline ends the
  // number: without it, message 3 would also match "msg=30".
  EXPECT_TRUE(eventually([&] { return slapdLog().find(" ABANDON msg=" + std::to_string(msgId) + "\n") != std::string::npos; }))
      << slapdLog();
  // The session serves on.
  Ldap::RefPtr<LDAPOperation> after(new LDAPCompare(*creator.get(), "cn=e1,ou=people,dc=example,dc=com", "sn", "one",
                                                     nullptr));
  owner->execute(*after.get());
  ASSERT_TRUE(creator->waitOutcomes(2));
  EXPECT_EQ(creator->outcomes().back(), (Outcome{kCompare, 6}));
}

TEST_F(Wire, ARefusedBindIsRetriedEveryDelay) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  BackendConnection::RECONNECT_TIME = 5;
  TestServer& srv = server(peer_->port());
  ServerCredentials& wrong = credentials("not the password");
  BackendConnection& conn = connection(srv, wrong, peer_->port());
  ASSERT_EQ(conn.connect(false), 0);
  ASSERT_TRUE(srv.waitBinds(1));
  // 49 is invalid credentials: the server was reached and answered, unlike the 81 of a lost one.
  EXPECT_EQ(srv.binds()[0], 49);
  EXPECT_EQ(conn.wrapper().getStateLocking(), SESSION_DISCOVEREDBAD);
  EXPECT_EQ(conn.getState(), SERVER_DISCONNECTED);
  // Nothing in the test asks for this bind. It comes from the timer that SetUp started, through
  // the connection's place in the retry queue.
  ASSERT_TRUE(srv.waitBinds(2, std::chrono::seconds(BackendConnection::RECONNECT_TIME + 20)));
  EXPECT_EQ(srv.binds()[1], 49);
  // Each attempt was a bind of its own: the tool's, then ours.
  // (slapd writes its log a moment after it answers)
  EXPECT_TRUE(eventually([&] { return count(slapdLog(), "RESULT tag=97 err=49") >= 2; })) << slapdLog();
}

// Sets the session states by hand and never opens a session, so no peer is needed.
TEST_F(Wire, RetryQueueAndStateMapping) {
  TestServer& srv = server(1);
  ServerCredentials& creds = credentials();
  BackendConnection& conn = connection(srv, creds, 1);
  struct {
    SessionState session;
    BackendServerState server;
  } map[] = {
      {SESSION_NONE, SERVER_DISCONNECTED},     {SESSION_CONNECTING, SERVER_CONNECTING},
      {SESSION_BINDING, SERVER_CONNECTING},    {SESSION_CONNECTED, SERVER_CONNECTED},
      {SESSION_BAD, SERVER_DISCONNECTED},      {SESSION_UNBINDING, SERVER_DISCONNECTED},
      {SESSION_DISCOVEREDBAD, SERVER_DISCONNECTED},
  };
  for (const auto& m : map) {
    conn.wrapper().setStateLocking(m.session);
    EXPECT_EQ(conn.getState(), m.server) << m.session;
  }
  // A session that is bad or being unbound is not connected anew.
  conn.wrapper().setStateLocking(SESSION_BAD);
  // 80 comes back from connect() itself, without a bind result to wait for.
  EXPECT_EQ(conn.connect(false), 80);
  conn.wrapper().setStateLocking(SESSION_UNBINDING);
  EXPECT_EQ(conn.connect(false), 80);
  // ready() outside the retry state changes nothing.
  conn.wrapper().setStateLocking(SESSION_NONE);
  conn.ready();
  EXPECT_EQ(conn.wrapper().getStateLocking(), SESSION_NONE);

  // The timer is one per process and may hold items of others, so only the difference counts.
  // Queueing twice must add one item, and the first remove() must therefore leave nothing for the
  // second to find.
  unsigned before = ProxyTimer::getInstance().queued();
  conn.putInRetryQueue();
  conn.putInRetryQueue();
  EXPECT_EQ(ProxyTimer::getInstance().queued(), before + 1);
  EXPECT_EQ(conn.wrapper().getStateLocking(), SESSION_DISCOVEREDBAD);
  EXPECT_TRUE(ProxyTimer::getInstance().remove(conn));
  EXPECT_FALSE(ProxyTimer::getInstance().remove(conn));
}

TEST_F(Wire, ReconnectTimeFromTheEnvironment) {
  TestServer& srv = server(1);
  ServerCredentials& creds = credentials();
  struct {
    const char* value;  // null: unset
    int delay;
  } cases[] = {{nullptr, 5}, {"2", 5}, {"soon", 5}, {"30", 30}};
  for (const auto& c : cases) {
    // Reset for each case, since the setting is static and the value of the case before would
    // otherwise hide a variable that was ignored.
    BackendConnection::RECONNECT_TIME = 5;
    if (c.value)
      setenv("PROXY_RECONNECT_TIME", c.value, 1);
    else
      unsetenv("PROXY_RECONNECT_TIME");
    // Called for its side effect: constructing a connection reads the variable. "2" and "soon"
    // both leave the delay at 5, while "30" is taken as it is.
    connection(srv, creds, 1);
    EXPECT_EQ(BackendConnection::RECONNECT_TIME, c.delay) << (c.value ? c.value : "unset");
  }
  // Both outlive the test. With the variable still set, the next connection constructed would take
  // the delay of 30 again.
  unsetenv("PROXY_RECONNECT_TIME");
  BackendConnection::RECONNECT_TIME = 5;
}

TEST_F(Wire, OtherBindMethodsAreNeverMadeSimpleBinds) {
  TestServer& srv = server(1);
  for (int method : {ServerCredentials::kDigest, ServerCredentials::kKerberos}) {
    ServerCredentials& creds = credentials();
    creds.bindMethod = method;
    BackendConnection& conn = connection(srv, creds, 1);
    // 86 is the code for an unknown authentication method. The refusal comes before a handle
    // exists or the state changes, so the password in these credentials cannot go out as a simple
    // bind.
    EXPECT_EQ(conn.connect(false), 86);
    EXPECT_EQ(conn.wrapper().getStateLocking(), SESSION_NONE);
    EXPECT_EQ(conn.wrapper().getLDNoLock(), nullptr);
  }
}

class WireTls : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    // Comes after the base class's SetUp, and leaves before any keys are made. The tests below can
    // therefore demand that startPeer() succeeds.
    if (!wevtest::SlapdPeer::available()) WEV_SKIP_PEER_ABSENT("slapd");
    pki_ = std::make_unique<wevtest::TestPki>();
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    dir_ = pki_->dir();
    ASSERT_TRUE(pki_->issue("wrong", "wrong.example", "DNS:wrong.example")) << pki_->error();
    // Two key databases that differ in the CA they trust, so a test picks success or refusal by
    // the file it names.
    ASSERT_TRUE(pki_->makeKeyDatabase(dir_ + "/good.kdb", "pw", {{"Test CA", pki_->caCert(), ""}}));
    ASSERT_TRUE(pki_->makeKeyDatabase(dir_ + "/other.kdb", "pw", {{"Other CA", pki_->otherCaCert(), ""}}));
  }
  wevtest::SlapdPeer::Options tls(const std::string& cert, const std::string& key) {
    wevtest::SlapdPeer::Options o;
    o.tlsCertificateFile = cert;
    o.tlsCertificateKeyFile = key;
    return o;
  }
  // A bind DN of its own, so that slapd's log shows whether its bind ever
  // went out.
  ServerCredentials& sslCredentials(const std::string& kdb, const char* bindDn = nullptr) {
    ServerCredentials& c = credentials();
    if (bindDn) {
      // credentials() made this string with strdup, so it is freed before being replaced, and the
      // new one is allocated the same way.
      free(c.bindDn);
      c.bindDn = strdup(bindDn);
    }
    c.useSsl = true;
    c.keyDatabase = strdup(kdb.c_str());
    c.keyDatabasePassword = strdup("pw");
    return c;
  }
  std::unique_ptr<wevtest::TestPki> pki_;
  std::string dir_;
};

TEST_F(WireTls, ConnectedOnlyWithTheRightCaAndHostName) {
  ASSERT_TRUE(startPeer(tls(pki_->serverCert(), pki_->serverKey()))) << peer_->error();
  TestServer& srv = server(peer_->ldapsPort());
  BackendConnection& good = connection(srv, sslCredentials(dir_ + "/good.kdb"), peer_->ldapsPort());
  ASSERT_EQ(good.connect(false), 0);
  ASSERT_TRUE(srv.waitBinds(1));
  EXPECT_EQ(srv.binds()[0], 0);
  ASSERT_TRUE(waitState(good, SERVER_CONNECTED));
  Ldap::RefPtr<Creator> creator(new Creator);
  Ldap::RefPtr<LDAPOperation> cmp(new LDAPCompare(*creator.get(), "cn=e2,ou=people,dc=example,dc=com", "sn", "two",
                                                   nullptr));
  srv.execute(*cmp.get());
  ASSERT_TRUE(creator->waitOutcomes(1));
  EXPECT_EQ(creator->outcomes()[0], (Outcome{kCompare, 6}));

  // A CA the key database does not trust: the bind never reaches slapd.
  TestServer& other = server(peer_->ldapsPort());
  BackendConnection& untrusted =
      connection(other, sslCredentials(dir_ + "/other.kdb", "cn=untrusted,dc=example,dc=com"), peer_->ldapsPort());
  // connect() only queues the work and reports 0; the failed handshake shows up later as the bind
  // result, which is why the test waits for it.
  ASSERT_EQ(untrusted.connect(false), 0);
  ASSERT_TRUE(other.waitBinds(1));
  EXPECT_NE(other.binds()[0], 0);
  EXPECT_NE(untrusted.getState(), SERVER_CONNECTED);
  // The log names the DN of each bind that arrives. This DN is used nowhere else, so the good
  // connection's bind to the same server cannot be mistaken for it.
  EXPECT_EQ(slapdLog().find("cn=untrusted"), std::string::npos);
}

TEST_F(WireTls, ACertificateForAnotherHostNeverConnects) {
  ASSERT_TRUE(startPeer(tls(dir_ + "/wrong.pem", dir_ + "/wrong.key"))) << peer_->error();
  TestServer& srv = server(peer_->ldapsPort());
  // Uses the same key database as the connection that succeeds in the test before; what changed is
  // the certificate the server shows.
  BackendConnection& conn =
      connection(srv, sslCredentials(dir_ + "/good.kdb", "cn=misnamed,dc=example,dc=com"), peer_->ldapsPort());
  ASSERT_EQ(conn.connect(false), 0);
  ASSERT_TRUE(srv.waitBinds(1));
  EXPECT_NE(srv.binds()[0], 0);
  EXPECT_NE(conn.getState(), SERVER_CONNECTED);
  EXPECT_EQ(slapdLog().find("cn=misnamed"), std::string::npos);  // the password never went out
}

}  // namespace
