// result_thread.cpp - the reader of a connection's session: the wait for
// answers, their matching to registered requests, and the closed session.
#include "proxy/pipeline/include/pxy_result_thread.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "client/include/ldap_search.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_host.h"
#include "proxy/pipeline/pxy_trace.h"
#include "support/include/catmsg.h"

namespace ProxyBackend {

namespace {

constexpr int kServerDown = 81;
constexpr int kAbandoned = 88;
constexpr int kSearchEntry = 0x64;
constexpr int kSearchReference = 0x73;
constexpr int kExtendedResponse = 0x78;
void* self(const void* p) { return const_cast<void*>(p); }

thread_local bool tl_moreEntries = false;

}  // namespace

bool moreEntriesFollow() { return tl_moreEntries; }

ResultThread::ResultThread(IBackendConnection& connection, Ldap::Vector<LDAPOperation*>& opList,
                           IBackendServer& server, ProxyLDWrapper* wrapper)
    : m_connection(connection),
      m_server(server),
      m_missedMessages(25, 25),
      m_ldWrapper(wrapper),
      m_opList(opList) {
  PXY_SCOPE(0x61260100, this);
  pthread_mutex_init(&m_lock, nullptr);
  pthread_cond_init(&m_signal, nullptr);
  pthread_mutex_init(&m_genLock, nullptr);
  PXY_DEBUG(0xC8010000, "%p ResultThread for Connection=%p.\n", self(this), self(&connection));
  server.refCount().add(1);
}

ResultThread::~ResultThread() {
  PXY_SCOPE(0x61260200, this);
  stop();
  m_server.refCount().add(-1);
  freeMissed();
  pthread_mutex_destroy(&m_genLock);
  pthread_cond_destroy(&m_signal);
  pthread_mutex_destroy(&m_lock);
}

void ResultThread::wake() {
  pthread_mutex_lock(&m_lock);
  pthread_cond_broadcast(&m_signal);
  pthread_mutex_unlock(&m_lock);
}

void ResultThread::setLd(ProxyLDWrapper* wrapper) {
  PXY_SCOPE(0x61260400, this);
  pthread_mutex_lock(&m_lock);
  m_ldWrapper = wrapper;
  pthread_mutex_unlock(&m_lock);
}

void ResultThread::enlist(LDAPOperation& op, unsigned generation, bool answered) {
  pthread_mutex_lock(&m_genLock);
  m_sentOn[&op] = Sent{generation, Clock::now(), answered};
  pthread_mutex_unlock(&m_genLock);
  op.refCount().add(1);  // the list's reference
  m_opList.add(&op);
}

void ResultThread::getResults(LDAPOperation& op) {
  PXY_SCOPE(0x61260500, this);
  PXY_DEBUG(0xC8010000, "%p ResultThread::getResults( %p ) %i.\n", self(this), self(&op), op.getMsgId());
  pthread_mutex_lock(&m_lock);
  // Called on the sender thread right after the send: the session it went
  // out on is still the wrapper's current one (only that thread unbinds).
  unsigned generation = m_ldWrapper ? m_ldWrapper->generation() : 0;
  enlist(op, generation);
  if (op.abandoned()) m_abandonAsked = true;  // abandoned while on its way
  pthread_cond_signal(&m_signal);
  pthread_mutex_unlock(&m_lock);
  PXY_DEBUG(0xC8010000, "%p ResultThread::getResults enqueing operation %p\n", self(this), self(&op));
}

void ResultThread::sigCheckConnection() {
  PXY_SCOPE(0x61000000, this);
  pthread_mutex_lock(&m_lock);
  m_checkConnection = true;
  pthread_cond_signal(&m_signal);
  pthread_mutex_unlock(&m_lock);
  PXY_DEBUG(0xC8010000, "%p ResultThread::sigCheckConnection()\n", self(this));
}

void ResultThread::decUseCount() { m_connection.decUseCount(); }

void ResultThread::sigAbandoned() {
  m_abandonAsked = true;
  wake();
}

void ResultThread::reapAbandoned(LDAP* ld, unsigned generation) {
  PXY_SCOPE(0x61000000, this);
  if (!m_abandonAsked.exchange(false)) return;
  std::vector<std::pair<LDAPOperation*, unsigned>> reaped;
  pthread_mutex_lock(&m_lock);
  pthread_mutex_lock(&m_genLock);
  for (unsigned i = 0; i < m_opList.size();) {
    LDAPOperation* op = m_opList[i];
    if (!op->abandoned()) {
      ++i;
      continue;
    }
    m_opList.remove(i);
    auto it = m_sentOn.find(op);
    reaped.emplace_back(op, it != m_sentOn.end() ? it->second.generation : 0);
    if (it != m_sentOn.end()) m_sentOn.erase(it);
  }
  pthread_mutex_unlock(&m_genLock);
  pthread_mutex_unlock(&m_lock);
  for (auto [op, sentOn] : reaped) {
    Ldap::RefPtr<LDAPOperation> hold(op);
    op->refCount().add(-1);  // the list's reference passes to the hold
    // Only on the session it went out on: its message id means another
    // request on a newer one.
    if (sentOn == generation) ldap_abandon_ext(ld, op->getMsgId(), nullptr, nullptr);
    PXY_DEBUG(0xC8010000, "%p ResultThread abandoned msgid %d\n", self(this), op->getMsgId());
    m_connection.decUseCount();
    op->setResult(kAbandoned, nullptr, nullptr, nullptr);
    op->getCallback().handleResult(kNoResponse, *op);
  }
}

bool ResultThread::parkFailedSend(LDAPOperation& op, LDAP* ld) {
  if (!m_connection.parkFailedSend(op, ld)) return false;
  sigCheckConnection();  // finds the session closed and rebuilds it
  return true;
}

LDAPOperation* ResultThread::getOp(LDAPMessage& msg) {
  PXY_SCOPE(0x61260B00, this);
  int msgId = ldap_msgid(&msg);
  LDAPOperation* found = nullptr;
  unsigned at = 0;
  unsigned i = 0;
  m_opList.scan([&](LDAPOperation* op) {
    if (op && op->getMsgId() == msgId) {
      found = op;
      at = i;
      return true;
    }
    ++i;
    return false;
  });
  if (!found) {
    PXY_DEBUG(0xC8010000, "%p ResultThread: %d is unknown message id\n", self(this), msgId);
    return nullptr;
  }
  // Only this thread takes requests out of the list, so the index holds.
  m_opList.remove(at);
  PXY_DEBUG(0xC8010000, "%p ResultThread op %p count %d\n", self(this), self(found), found->refCount().get());
  return found;
}

entry* ResultThread::buildEntry(LDAP* ld, LDAPMessage& msg) {
  PXY_SCOPE(0x61260600, this);
  LDAPMessage* m = ldap_first_entry(ld, &msg);
  if (!m) return nullptr;
  entry* e = slapi_entry_alloc();
  if (!e) {
    PXY_DEBUG(0xC8110000, "No memory for slapi_entry_alloc!\n");
    return nullptr;
  }
  // The DN as the server sent it: on its way to the client the entry is
  // never asked for its normal form (slapi_entry_get_ndn makes it if so).
  if (char* dn = ldap_get_dn(ld, m)) {
    slapi_entry_set_dn_as_given(e, dn);
    ldap_memfree(dn);
  }
  BerElement* cursor = nullptr;
  for (char* type = ldap_first_attribute(ld, m, &cursor); type; type = ldap_next_attribute(ld, m, cursor)) {
    berval** values = ldap_get_values_len(ld, m, type);
    int rc = values ? slapi_entry_attr_merge(e, type, values) : 0;
    ldap_memfree(type);
    if (values) ldap_value_free_len(values);
    if (rc != 0) {
      slapi_entry_free(e);
      if (cursor) ber_free(cursor, 0);
      return nullptr;
    }
  }
  if (cursor) ber_free(cursor, 0);
  return e;
}

int ResultThread::gotSearchEntry(LDAPOperation& op, LDAPMessage& msg, LDAP* ld) {
  PXY_SCOPE(0x61260800, this);
  PXY_DEBUG(0xC8010000, "%p ResultThread::gotSearchEntry( %p, %p )\n", self(this), self(&op), self(&msg));
  LDAPCallback& callback = op.getCallback();
  entry* e = buildEntry(ld, msg);
  PXY_DEBUG(0xC8010000, "%p ResultThread::gotSearchEntry entry %p\n", self(this), self(e));
  if (e) callback.handleEntry(*e);
  if (e) slapi_entry_free(e);
  return 0;
}

int ResultThread::gotResult(LDAPOperation& op, int type, LDAPMessage& msg, LDAP* ld) {
  PXY_SCOPE(0x61260700, this);
  PXY_DEBUG(0xC8010000, "%p ResultThread::gotResult( %p, %x, %p )\n", self(this), self(&op), type, self(&msg));
  LDAPCallback& callback = op.getCallback();
  int code = 0;
  char* matched = nullptr;
  char* text = nullptr;
  LDAPControl** controls = nullptr;
  int rc = ldap_parse_result(ld, &msg, &code, &matched, &text, nullptr, &controls, 0);
  op.setResult(rc == 0 ? code : rc, text, matched, controls);
  callback.handleResult(type, op);
  // The response controls live as long as the callback that reads them;
  // the result keeps no pointer to released ones.
  if (controls) {
    if (LDAPResult* r = op.getResult())
      if (r->getControls() == controls) r->setControls(nullptr);
    ldap_controls_free(controls);
  }
  ldap_memfree(matched);
  ldap_memfree(text);
  return 0;
}

int ResultThread::gotExtendedResponse(LDAPOperation& op, LDAPMessage& msg, LDAP* ld) {
  PXY_SCOPE(0x61260900, this);
  LDAPCallback& callback = op.getCallback();
  char* oid = nullptr;
  berval* value = nullptr;
  int rc = ldap_parse_extended_result(ld, &msg, &oid, &value, 0);
  PXY_DEBUG(0xC8010000, "%p ResultThread::gotExtendedResponse rc %x\n", self(this), rc);
  op.setResult(rc, nullptr, nullptr, nullptr);
  XopRequest* xop = dynamic_cast<XopRequest*>(&op);
  if (xop) {
    xop->setResponseOid(oid);
    if (value) xop->setResponseValue(value);
  } else {
    ber_bvfree(value);
  }
  ldap_memfree(oid);
  if (xop)
    callback.handleExtResponse(*xop);
  else
    callback.handleResult(kExtendedResponse, op);
  return 0;
}

void ResultThread::dispatch(LDAPOperation& op, LDAPMessage& msg, LDAP* ld) {
  int type = ldap_msgtype(&msg);
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8010000, "%p ResultThread got result type 0x%x\n", self(this), type);
  if (type == kSearchEntry || type == kSearchReference) {
    if (type == kSearchEntry) gotSearchEntry(op, msg, ld);
    // The search goes on: it waits for its next answer, on the session it
    // was sent on.
    pthread_mutex_lock(&m_genLock);
    auto it = m_sentOn.find(&op);
    unsigned generation = it != m_sentOn.end() ? it->second.generation : 0;
    pthread_mutex_unlock(&m_genLock);
    enlist(op, generation, true);
    return;
  }
  pthread_mutex_lock(&m_genLock);
  m_sentOn.erase(&op);
  pthread_mutex_unlock(&m_genLock);
  if (type == kExtendedResponse)
    gotExtendedResponse(op, msg, ld);
  else
    gotResult(op, type, msg, ld);
  m_connection.decUseCount();
}

void ResultThread::keepMissed(LDAPMessage* msg) {
  PXY_SCOPE(0x61000000, this);
  if (m_missedMessages.size() >= kMaxMissed) {
    LDAPMessage* oldest = m_missedMessages[0];
    m_missedMessages.remove(0);
    PXY_DEBUG(0xC8010000, "%p ResultThread dropping the oldest missed message msgid %d\n", self(this),
              ldap_msgid(oldest));
    ldap_msgfree(oldest);
  }
  m_missedMessages.add(msg);
}

void ResultThread::freeMissed() {
  PXY_SCOPE(0x61000000, this);
  unsigned i = 0;
  while (m_missedMessages.size() > 0) {
    LDAPMessage* msg = m_missedMessages[0];
    m_missedMessages.remove(0);
    PXY_DEBUG(0xC8010000, "%p ResultThread::connClosed removing missed message: %i\n", self(this), i++);
    ldap_msgfree(msg);
  }
}

template <typename Pred>
void ResultThread::failRegistered(Pred pred, Fate fate) {
  PXY_SCOPE(0x61000000, this);
  // Taken out under the lock, told outside it: a callback may send anew.
  std::vector<std::pair<LDAPOperation*, bool>> failed;
  pthread_mutex_lock(&m_lock);
  pthread_mutex_lock(&m_genLock);
  for (unsigned i = 0; i < m_opList.size();) {
    LDAPOperation* op = m_opList[i];
    auto it = m_sentOn.find(op);
    unsigned generation = it != m_sentOn.end() ? it->second.generation : 0;
    if (pred(generation)) {
      m_opList.remove(i);
      bool answered = it != m_sentOn.end() && it->second.answered;
      if (it != m_sentOn.end()) m_sentOn.erase(it);
      failed.emplace_back(op, answered);
    } else {
      ++i;
    }
  }
  pthread_mutex_unlock(&m_genLock);
  pthread_mutex_unlock(&m_lock);
  for (auto [op, answered] : failed) {
    Ldap::RefPtr<LDAPOperation> hold(op);
    op->refCount().add(-1);  // the list's reference passes to the hold
    // Nothing of it reached its creator yet: it can go again. A request
    // the server closed the session before reading may be anything; of
    // one lost with a server that went down, only a read is sent again
    // (an update may have been made).
    const bool again = !answered && op->hasConnectionDownCallback() && op->getRetries() < kMaxRetries;
    if (again && fate == kPark && m_connection.park(*op)) continue;  // the use goes with it
    if (again && (fate != kFail || !op->requiresWrite())) {
      op->requestFailed(false, kServerDown);  // gives the use back
      continue;
    }
    m_connection.decUseCount();
    LDAPCallback& callback = op->getCallback();
    op->setResult(kServerDown, nullptr, nullptr, nullptr);
    PXY_DEBUG(0xC8010000, "%p ResultThread::connClosed calling callback %p\n", self(this), self(&callback));
    callback.handleResult(kNoResponse, *op);
  }
}

void ResultThread::failStale(unsigned generation, bool inclusive) {
  failRegistered([&](unsigned sentOn) { return inclusive ? sentOn <= generation : sentOn < generation; });
  freeMissed();
}

void ResultThread::connClosed(bool quiet) {
  PXY_SCOPE(0x61260A00, this);
  LDAP* ld = m_ldWrapper ? m_ldWrapper->checkOutLD() : nullptr;
  if (!ld) {
    PXY_DEBUG(0xC8010000, "%p ResultThread::connClosed NULL ld ignore.\n", self(this));
    if (m_ldWrapper) m_ldWrapper->unlockLD();
    return;
  }
  // Only a session that was up goes down: the loss of one that never
  // connected (a failed rebuild) is its bind's failure, which the
  // connection retries already. One closed with nothing waiting on it (an
  // idle session the server's idle time-out closed) is rebuilt without a
  // word; the server is down only if the rebuild fails.
  const bool wasUp = m_ldWrapper->wasConnected();
  if (m_opList.size() == 0 || sentWhenIdle()) quiet = true;
  m_ldWrapper->setState(SESSION_BAD);
  m_ldWrapper->unlockLD();
  PXY_DEBUG(0xC8010000, "%p ResultThread::connClosed quiet=%d\n", self(this), quiet ? 1 : 0);
  if (wasUp && !quiet) {
    PrintMessage(3, 1, 4, m_server.getName(), m_server.getPort());
    // Out of use at once: what is sent again goes to another server, not
    // to the pool's other sessions, lost with this one.
    m_server.setState(SERVER_DISCONNECTED);
  }
  if (wasUp && quiet) m_connection.closedQuietly();
  // What waited on a session closed on purpose waits for its rebuild.
  failRegistered([](unsigned) { return true; }, quiet && wasUp ? kPark : kFail);
  freeMissed();
  if (wasUp) m_connection.connectionDown();
}

bool ResultThread::sentWhenIdle() {
  // A server closes a session it has heard nothing on for its idle
  // time-out (10 s at the least): requests sent after a silence that long
  // met a session closed before they came, not a server that went down.
  bool idle = false;
  pthread_mutex_lock(&m_genLock);
  for (const auto& [op, sent] : m_sentOn)
    if (sent.at - m_lastHeard >= std::chrono::seconds(kProbeEvery)) idle = true;
  pthread_mutex_unlock(&m_genLock);
  return idle;
}

bool ResultThread::noticeCame(LDAP* ld) {
  PXY_SCOPE(0x61000000, this);
  // Unsolicited messages wait in their own row, which a wait for any
  // request's answer never looks at.
  LDAPMessage* m = nullptr;
  timeval now{0, 0};
  int rc = ldap_result(ld, 0, 0, &now, &m);
  bool notice = rc > 0 && m && ldap_msgid(m) == 0;
  if (m) ldap_msgfree(m);
  PXY_DEBUG(0xC8010000, "%p ResultThread::noticeCame %d\n", self(this), notice ? 1 : 0);
  return notice;
}

bool ResultThread::hung(unsigned generation) {
  const int limit = BackendConnection::RESPONSE_TIME;
  if (limit <= 0) return false;
  const Clock::time_point now = Clock::now();
  const auto longAgo = std::chrono::seconds(limit);
  if (now - m_lastHeard < longAgo) return false;
  bool late = false;
  pthread_mutex_lock(&m_genLock);
  for (const auto& [op, sent] : m_sentOn)
    if (sent.generation == generation && now - sent.at >= longAgo) late = true;
  pthread_mutex_unlock(&m_genLock);
  return late;
}

void ResultThread::sessionHung() {
  PXY_SCOPE(0x61000000, this);
  LDAP* ld = m_ldWrapper ? m_ldWrapper->checkOutLD() : nullptr;
  if (!ld) {
    if (m_ldWrapper) m_ldWrapper->unlockLD();
    return;
  }
  const bool wasUp = m_ldWrapper->wasConnected();
  m_ldWrapper->setState(SESSION_BAD);
  m_ldWrapper->unlockLD();
  PXY_DEBUG(0xC8010000, "%p ResultThread::sessionHung: nothing heard for %d s\n", self(this),
            BackendConnection::RESPONSE_TIME.load());
  // A server that stopped answering is out of the groups' rotation until a
  // rebuilt session's bind and checks succeed there again.
  if (wasUp) PrintMessage(3, 1, 4, m_server.getName(), m_server.getPort());
  m_server.setState(SERVER_DISCONNECTED);
  failRegistered([](unsigned) { return true; }, kFail);
  freeMissed();
  if (wasUp) m_connection.connectionDown();
}

void ResultThread::maybeProbe(ProxyLDWrapper& wrapper) {
  const int limit = BackendConnection::RESPONSE_TIME;
  if (limit <= 0 || wrapper.getStateLocking() != SESSION_CONNECTED) return;
  const Clock::time_point now = Clock::now();
  // Busy: once nothing has come for half the time-out (a slow request is
  // no sign of a hung server while the probe is answered). Idle: every
  // kProbeEvery seconds.
  const auto quiet = m_opList.size() > 0 ? std::chrono::milliseconds(std::max(1000, limit * 500))
                                         : std::chrono::milliseconds(kProbeEvery * 1000);
  if (now - m_lastHeard < quiet || now - m_lastProbe < quiet) return;
  m_lastProbe = now;
  m_connection.probe();
}

void ResultThread::run() {
  PXY_SCOPE(0x61260300, this);
  PXY_DEBUG(0xC80B0000, "ResultThread::run: running\n");
  markPipelineThread();
  PXY_DEBUG(0xC80B0000, "ResultThread::run: starting - parent srv=%s\n", m_server.getName());
  while (hostLetsProxyRun() && !stopping()) {
    PXY_DEBUG(0xC8010000, "%p ResultThread starting loop, list empty? %s\n", self(this),
              m_opList.size() == 0 ? "yes" : "no");
    bool checkAsked = false;
    pthread_mutex_lock(&m_lock);
    while (m_opList.size() == 0 && !stopping()) {
      // A check asked for before the wait counts as well as one during it.
      if (m_checkConnection) {
        PXY_DEBUG(0xC8010000, "Signaled to check connections.\n");
        m_checkConnection = false;
        checkAsked = true;
        break;
      }
      PXY_DEBUG(0xC8010000, "%p ResultThread waiting for signal\n", self(this));
      // An idle session is looked at every second: one the server closed
      // is rebuilt before a request finds it closed, and a probe tells a
      // server that stopped answering.
      if (m_ldWrapper && BackendConnection::RESPONSE_TIME > 0) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        if (pthread_cond_timedwait(&m_signal, &m_lock, &until) == ETIMEDOUT && m_opList.size() == 0) {
          checkAsked = true;
          break;
        }
      } else {
        pthread_cond_wait(&m_signal, &m_lock);
      }
    }
    ProxyLDWrapper* wrapper = m_ldWrapper;
    pthread_mutex_unlock(&m_lock);
    if (stopping()) break;

    unsigned generation = 0;
    LDAP* ld = wrapper ? wrapper->useLD(&generation) : nullptr;
    // A session replaced since the last pass, or gone: what was sent on the
    // old one gets no answer any more, and its kept answers are void.
    if (!ld || generation != m_seenGeneration) {
      failStale(generation, ld == nullptr);
      m_seenGeneration = generation;
      m_lastHeard = m_lastProbe = Clock::now();
    }
    if (!ld) continue;
    reapAbandoned(ld, generation);
    maybeProbe(*wrapper);
    // Nothing waits on this session (what waited was on a replaced one):
    // a session whose bind has not gone out yet has no connection to read,
    // and only a connected one is worth a check.
    if (m_opList.size() == 0 && !(checkAsked && wrapper->getStateLocking() == SESSION_CONNECTED)) {
      wrapper->releaseLD(ld);
      continue;
    }

    // Answers that came before their request was registered.
    for (unsigned i = 0; i < m_missedMessages.size();) {
      PXY_DEBUG(0xC8010000, "Missed Messages loop = %i.\n", i);
      LDAPMessage* msg = m_missedMessages[i];
      LDAPOperation* op = getOp(*msg);
      if (!op) {
        ++i;
        continue;
      }
      PXY_DEBUG(0xC8010000, "Missed Messages loop found  t = %i.\n", i);
      Ldap::RefPtr<LDAPOperation> turn(op);
      op->refCount().add(-1);
      PXY_DEBUG(0xC8010000, "%p ResultThread got result type 0x%x in double check\n", self(this),
                ldap_msgtype(msg));
      m_missedMessages.remove(i);
      dispatch(*op, *msg, ld);
      ldap_msgfree(msg);
    }

    LDAPMessage* msg = nullptr;
    int rc;
    if (m_opList.size() == 0) {
      PXY_DEBUG(0xC8010000, "%p ResultThread calling ldap_result with empty opList on ld=%p.\n", self(this),
                self(ld));
      timeval poll{0, 1};
      rc = ldap_result(ld, 0, 0, &poll, &msg);
    } else {
      PXY_DEBUG(0xC8010000, "%p ResultThread calling ldap_result on ld =%p.\n", self(this), self(ld));
      timeval second{1, 0};
      rc = ldap_result(ld, -1, 0, &second, &msg);
    }
    PXY_DEBUG(0xC8010000, "%p ResultThread got result %p of type %x\n", self(this), self(msg), rc);
    if (rc == -1) {
      bool current = wrapper->generation() == generation;
      if (msg) ldap_msgfree(msg);
      const bool noticed = noticeCame(ld);
      wrapper->releaseLD(ld);
      // A replaced session's failure is no news: the next pass fails what
      // was sent on it.
      if (current) {
        PXY_DEBUG(0xC8010000, "ResultThread calling connClosed()\n");
        connClosed(noticed);
      }
      continue;
    }
    if (rc == 0 || !msg) {
      wrapper->releaseLD(ld);
      if (m_opList.size() > 0 && wrapper->generation() == generation && hung(generation)) sessionHung();
      continue;
    }
    m_lastHeard = Clock::now();
    // The answers at hand are taken one after the other: an entry whose
    // search's next entry has come already is told so, and may be kept to
    // go out to the client with it (one write for many); the last one at
    // hand is not kept.
    bool failed = false, notice = false;
    while (msg) {
      // Message 0 is the server's notice that it closes the session (its
      // idle time-out, its shutdown): what waits on it was never read.
      if (ldap_msgid(msg) == 0) {
        ldap_msgfree(msg);
        notice = true;
        break;
      }
      LDAPOperation* op = getOp(*msg);
      if (!op) {
        PXY_DEBUG(0xC8010000, "%p ResultThread didn't find operation for %p\n", self(this), self(msg));
        keepMissed(msg);
        PXY_DEBUG(0xC8010000, "ResultThread Missed Message saved!!!!.\n");
        PrintMessage(0, 8, 136, "Result Thread recovered lost message.\n");
        break;
      }
      LDAPMessage* next = nullptr;
      int nextRc = 0;
      if (ldap_msgtype(msg) == kSearchEntry) {
        timeval now{0, 0};
        nextRc = ldap_result(ld, -1, 0, &now, &next);
        if (nextRc <= 0 && next) {
          ldap_msgfree(next);
          next = nullptr;
        }
      }
      {
        Ldap::RefPtr<LDAPOperation> turn(op);
        op->refCount().add(-1);  // the list's reference passes to this turn
        tl_moreEntries = next && nextRc == kSearchEntry && ldap_msgid(next) == ldap_msgid(msg);
        dispatch(*op, *msg, ld);
        tl_moreEntries = false;
        ldap_msgfree(msg);
      }
      msg = next;
      failed = nextRc == -1;
    }
    if (failed || notice) {
      bool current = wrapper->generation() == generation;
      if (failed && !notice) notice = noticeCame(ld);
      wrapper->releaseLD(ld);
      if (current) connClosed(notice);
      continue;
    }
    wrapper->releaseLD(ld);
  }
  PXY_DEBUG(0xC8010000, "%p ResultThread::run exiting\n", self(this));
}

}  // namespace ProxyBackend
