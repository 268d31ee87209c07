// connection.cpp - the session wrapper with its counted handle, and the
// back-end connection: session creation, bind, send, unbind, reconnection.
#include "proxy/pipeline/include/pxy_connection.h"

#include <stdlib.h>

#include <algorithm>

#include "client/include/ldap_ssl.h"
#include "proxy/pipeline/include/pxy_result_thread.h"
#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/pipeline/pxy_trace.h"
#include "platform/host/include/srvutil.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace ProxyBackend {

namespace {

constexpr int kNotConnected = 1;
constexpr int kOther = 80;
constexpr int kServerDown = 81;
constexpr int kAuthUnknown = 86;
constexpr int kBindResponse = 0x61;
void* self(const void* p) { return const_cast<void*>(p); }

// Hears a health probe's answer: the answer itself is the news (the result
// thread takes any message as a sign of life), so nothing is done with it.
class ProbeCallback : public LDAPCallback {
 public:
  int handleResult(int, LDAPOperation&) override { return 0; }
  int handleEntry(entry&) override { return 0; }
};

}  // namespace

// ---- ProxyLDWrapper ----

ProxyLDWrapper::ProxyLDWrapper() { pthread_mutex_init(&m_lock, nullptr); }

ProxyLDWrapper::~ProxyLDWrapper() {
  // By now nobody uses a handle: the result thread has ended.
  for (Use& u : m_uses)
    if (u.retired) ldap_unbind(u.ld);
  if (m_ld) ldap_unbind(m_ld);
  pthread_mutex_destroy(&m_lock);
}

LDAP* ProxyLDWrapper::checkOutLD() {
  pthread_mutex_lock(&m_lock);
  return m_ld;
}

void ProxyLDWrapper::checkInLD(LDAP* ld) {
  PXY_SCOPE(0x61000000, this);
  if (m_ld && ld && m_ld != ld)
    PXY_DEBUG(0xC8010000, "%p ProxyLDWrapper::checkInLD:PROBLEM m_ld = %p and ld == %p\n", self(this), self(m_ld),
              self(ld));
  if (!ld) PXY_DEBUG(0xC8010000, "%p ProxyLDWrapper::checkInLD ld is now null.\n", self(this));
  if (ld && ld != m_ld) {
    ++m_generation;
    m_sendFailed = false;
  }
  m_ld = ld;
  pthread_mutex_unlock(&m_lock);
}

void ProxyLDWrapper::lockLD() {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8010000, "%p ProxyLDWrapper::lockLD().\n", self(this));
  pthread_mutex_lock(&m_lock);
}

void ProxyLDWrapper::unlockLD() { pthread_mutex_unlock(&m_lock); }

void ProxyLDWrapper::setState(SessionState s) {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8010000, "%p ProxyLDWrapper::setState(%i).\n", self(this), static_cast<int>(s));
  m_state = s;
  if (s == SESSION_CONNECTED) m_wasConnected = true;
  if (s == SESSION_BAD) m_wasConnected = false;
}

void ProxyLDWrapper::setStateLocking(SessionState s) {
  pthread_mutex_lock(&m_lock);
  setState(s);
  pthread_mutex_unlock(&m_lock);
}

SessionState ProxyLDWrapper::getStateLocking() {
  pthread_mutex_lock(&m_lock);
  SessionState s = m_state;
  pthread_mutex_unlock(&m_lock);
  return s;
}

LDAP* ProxyLDWrapper::getLDAndCheckForConnected() {
  pthread_mutex_lock(&m_lock);
  LDAP* ld = m_state == SESSION_CONNECTED && !m_sendFailed ? m_ld : nullptr;
  pthread_mutex_unlock(&m_lock);
  return ld;
}

void ProxyLDWrapper::sendFailed(LDAP* ld) {
  pthread_mutex_lock(&m_lock);
  if (ld && ld == m_ld && m_state == SESSION_CONNECTED) m_sendFailed = true;
  pthread_mutex_unlock(&m_lock);
}

bool ProxyLDWrapper::takesRequests() {
  pthread_mutex_lock(&m_lock);
  bool takes = m_state == SESSION_CONNECTED && !m_sendFailed;
  pthread_mutex_unlock(&m_lock);
  return takes;
}

ProxyLDWrapper::Use* ProxyLDWrapper::findUse(LDAP* ld) {
  for (Use& u : m_uses)
    if (u.ld == ld) return &u;
  return nullptr;
}

LDAP* ProxyLDWrapper::useLD(unsigned* generation) {
  pthread_mutex_lock(&m_lock);
  LDAP* ld = m_ld;
  if (generation) *generation = m_generation;
  if (ld) {
    if (Use* u = findUse(ld))
      ++u->users;
    else
      m_uses.push_back(Use{ld, 1, false});
  }
  pthread_mutex_unlock(&m_lock);
  return ld;
}

void ProxyLDWrapper::releaseLD(LDAP* ld) {
  if (!ld) return;
  LDAP* unbind = nullptr;
  pthread_mutex_lock(&m_lock);
  for (auto it = m_uses.begin(); it != m_uses.end(); ++it) {
    if (it->ld != ld) continue;
    if (--it->users <= 0) {
      if (it->retired) unbind = ld;
      m_uses.erase(it);
    }
    break;
  }
  pthread_mutex_unlock(&m_lock);
  if (unbind) {
    PXY_SCOPE(0x61000000, this);
    PXY_DEBUG(0xC8040000, "%p ProxyLDWrapper: last user unbinds ld =%p.\n", self(this), self(unbind));
    ldap_unbind(unbind);
  }
}

int ProxyLDWrapper::retireLD() {
  LDAP* ld = m_ld;
  if (!ld) return 0;
  m_ld = nullptr;
  if (Use* u = findUse(ld)) {
    u->retired = true;
    ++m_deferred;
    return 0;
  }
  return ldap_unbind(ld);
}

unsigned ProxyLDWrapper::generation() {
  pthread_mutex_lock(&m_lock);
  unsigned g = m_generation;
  pthread_mutex_unlock(&m_lock);
  return g;
}

unsigned ProxyLDWrapper::retiredHandles() {
  pthread_mutex_lock(&m_lock);
  unsigned n = static_cast<unsigned>(std::count_if(m_uses.begin(), m_uses.end(), [](const Use& u) { return u.retired; }));
  pthread_mutex_unlock(&m_lock);
  return n;
}

int ProxyLDWrapper::currentUsers() {
  pthread_mutex_lock(&m_lock);
  Use* u = m_ld ? findUse(m_ld) : nullptr;
  int n = u ? u->users : 0;
  pthread_mutex_unlock(&m_lock);
  return n;
}

unsigned ProxyLDWrapper::deferredUnbinds() {
  pthread_mutex_lock(&m_lock);
  unsigned n = m_deferred;
  pthread_mutex_unlock(&m_lock);
  return n;
}

// ---- BackendConnection ----

int BackendConnection::RECONNECT_TIME = 5;
std::atomic<int> BackendConnection::RESPONSE_TIME{5};

BackendConnection::BackendConnection(const char* host, int port, ServerCredentials& credentials,
                                     LDAPCallback& bindCallback, IBackendServer& owner)
    : m_credentials(credentials),
      m_callback(bindCallback),
      m_resultThread(nullptr),
      m_opList(25, 25),
      m_host(nullptr, free),
      m_port(port),
      m_server(owner) {
  PXY_SCOPE(0x61030100, this);
  pthread_mutex_init(&m_bindLock, nullptr);
  PXY_DEBUG(0xC8010000, "%p BackendConnection::BackendConnection\n", self(this));
  owner.refCount().add(1);
  m_resultThread.reset(new ResultThread(*this, m_opList, owner, nullptr));
  if (host) m_host.reset(slapi_ch_strdup(host));
  if (char* value = ldap_getenv("PROXY_RECONNECT_TIME")) {
    RECONNECT_TIME = std::max(RECONNECT_TIME, atoi(value));
    free(value);
  }
  if (char* value = ldap_getenv("PROXY_RESPONSE_TIME")) {
    // Not a number: the default stays.
    char* end = nullptr;
    long n = strtol(value, &end, 10);
    if (end != value && *end == '\0' && n >= 0 && n <= 3600) RESPONSE_TIME.store(static_cast<int>(n));
    free(value);
  }
}

BackendConnection::~BackendConnection() {
  PXY_SCOPE(0x61030200, this);
  PXY_DEBUG(0xC8010000, "%p BackendConnection::~BackendConnection\n", self(this));
  // The result thread ends first: it uses the list, the wrapper and the
  // server.
  m_resultThread.reset(nullptr);
  // The requests still registered keep nothing of the connection; their
  // references go back.
  while (m_opList.size() > 0) {
    LDAPOperation* op = m_opList[0];
    m_opList.remove(0);
    Ldap::RefPtr<LDAPOperation> last(op);
    op->refCount().add(-1);
  }
  for (LDAPOperation* op : m_parked) {
    Ldap::RefPtr<LDAPOperation> last(op);
    op->refCount().add(-1);
  }
  m_parked.clear();
  m_server.refCount().add(-1);
  pthread_mutex_destroy(&m_bindLock);
}

void BackendConnection::setSenderThread(Ldap::Thread& thread) {
  PXY_SCOPE(0x61030A00, this);
  m_senderThread = dynamic_cast<SenderThread*>(&thread);
}

int BackendConnection::connect(bool threadRunning) {
  PXY_SCOPE(0x61030300, this);
  PXY_DEBUG(0xC8010000, "%p BackendConnection::connect.\n", self(this));
  LDAP* held = m_ldWrapper.checkOutLD();
  SessionState state = m_ldWrapper.getState();
  if (state == SESSION_CONNECTING || state == SESSION_BINDING || state == SESSION_CONNECTED) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::connect state already in process of binding = %i.\n", self(this),
              static_cast<int>(state));
    m_ldWrapper.unlockLD();
    return 0;
  }
  if (state == SESSION_BAD || state == SESSION_UNBINDING) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::connect state Bad need to unbind first. = %i.\n", self(this),
              static_cast<int>(state));
    m_ldWrapper.unlockLD();
    return kOther;
  }
  if (held) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::connect ld=%p already allocated.\n", self(this), self(held));
    m_ldWrapper.unlockLD();
    return kOther;
  }
  // Only simple binds are made: a server configured for another method is
  // never bound with its password in a simple bind instead.
  if (m_credentials.bindMethod != ServerCredentials::kSimple) {
    PXY_DEBUG(0xC8110000, "%p BackendConnection::connect bind method %d is not supported.\n", self(this),
              m_credentials.bindMethod);
    m_ldWrapper.unlockLD();
    return kAuthUnknown;
  }
  m_ldWrapper.setState(SESSION_CONNECTING);
  m_ldWrapper.unlockLD();

  LDAP* ld = nullptr;
  if (m_credentials.useSsl) {
    int reason = 0;
    int rc = ldap_ssl_environment_init(m_credentials.keyDatabase, m_credentials.keyDatabasePassword, 0, &reason);
    if (rc != 0) {
      PXY_DEBUG(0xC8110000, "ldap_ssh_environment_init failed rc=%d!\n", rc);
      m_ldWrapper.setStateLocking(SESSION_NONE);
      return kNotConnected;
    }
    ld = ldap_ssl_init(m_host.get(), m_port, nullptr);
  } else {
    ld = ldap_init(m_host.get(), m_port);
  }
  if (!ld) {
    m_ldWrapper.setStateLocking(SESSION_NONE);
    PXY_DEBUG(0xC8110000, "BackendConnection::connect() -> ld_ is NULL!\n");
    return kServerDown;
  }
  m_ldWrapper.lockLD();
  m_ldWrapper.checkInLD(ld);
  int version = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ResultThread* thread = m_resultThread.get();
  thread->setLd(&m_ldWrapper);
  if (!threadRunning && !thread->started()) thread->start();

  Ldap::RefPtr<LDAPOperation> bind(new LDAPBind(*this, m_credentials.bindDn, m_credentials.bindPassword, nullptr));
  pthread_mutex_lock(&m_bindLock);
  m_currentBind = bind.get();
  pthread_mutex_unlock(&m_bindLock);
  send(*bind.get());
  return 0;
}

void BackendConnection::send(LDAPOperation& op) {
  PXY_SCOPE(0x61030900, this);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  op.setThread(m_resultThread.get());
  op.setHandle(&m_ldWrapper);
  PXY_DEBUG(0xC8040000, "BackendConnection::send --> %p : ld --> %p\n", self(&op), self(&m_ldWrapper));
  PXY_DEBUG(0xC8040000, "%p BackendConnection::send sending op\n", self(this));
  // The use the failure or the answer gives back.
  incUseCount();
  if (!m_senderThread) {
    PXY_DEBUG(0xC8110000, "BackendConnection -> sender thread is NULL, can't send op\n");
    // Failed at once rather than dropped, so that its creator hears of it.
    op.requestFailed(false, kNotConnected);
    return;
  }
  m_senderThread->send(op);
  PXY_DEBUG(0xC8040000, "%p BackendConnection::send done sending op\n", self(this));
}

void BackendConnection::disConnect(Ldap::CondFlag* done) {
  PXY_SCOPE(0x61030500, this);
  Ldap::RefPtr<LDAPOperation> unbind(new LDAPUnBind(*this, done, nullptr));
  PXY_DEBUG(0xC8010000, "%p BackendConnection::disConnect entering.\n", self(this));
  LDAP* ld = m_ldWrapper.checkOutLD();
  SessionState state = m_ldWrapper.getState();
  if (!ld) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::disConnect ld NULL.\n", self(this));
    m_ldWrapper.unlockLD();
    if (done) done->signal();
  } else if (state >= SESSION_CONNECTING && state <= SESSION_BAD) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::disConnect state is valid state = %i.\n", self(this),
              static_cast<int>(state));
    unbind->setHandle(&m_ldWrapper);
    // The bind of this session is history: its result changes nothing now.
    // Forgotten before the state leaves the wrapper's lock: a bind the
    // sender takes up meanwhile fails on the unbinding state (81), and that
    // failure is not the current session's.
    pthread_mutex_lock(&m_bindLock);
    m_currentBind = nullptr;
    pthread_mutex_unlock(&m_bindLock);
    m_ldWrapper.setState(SESSION_UNBINDING);
    m_ldWrapper.unlockLD();
    if (m_senderThread)
      m_senderThread->send(*unbind.get());
    else
      unbind->execute();  // nobody else would, and done must be signalled
  } else {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::disConnect state is  not valid state = %i.\n", self(this),
              static_cast<int>(state));
    m_ldWrapper.unlockLD();
    if (done) done->signal();
  }
  PXY_DEBUG(0xC8010000, "%p BackendConnection::disConnect exiting.\n", self(this));
}

int BackendConnection::reConnect() {
  PXY_SCOPE(0x61030400, this);
  Ldap::CondFlag done;
  disConnect(&done);
  done.wait();
  return connect(true) != 0 ? 1 : 0;
}

void BackendConnection::putInRetryQueue() {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8010000, "%p BackendConnection::putInRetryQueue() enter.\n", self(this));
  m_ldWrapper.lockLD();
  SessionState state = m_ldWrapper.getState();
  if (state != SESSION_UNBINDING && state != SESSION_DISCOVEREDBAD) {
    m_ldWrapper.setState(SESSION_DISCOVEREDBAD);
    ProxyTimer::getInstance().add(*this, static_cast<unsigned>(RECONNECT_TIME));
    PXY_DEBUG(0xC8010000, "%p BackendConnection::putInRetryQueue() Added.\n", self(this));
  }
  m_ldWrapper.unlockLD();
  PXY_DEBUG(0xC8010000, "%p BackendConnection::putInRetryQueue() exit.\n", self(this));
}

void BackendConnection::ready() {
  PXY_SCOPE(0x61030700, this);
  PXY_DEBUG(0xC8010000, "%p BackendConnection::ready\n", self(this));
  m_ldWrapper.lockLD();
  SessionState state = m_ldWrapper.getState();
  if (state == SESSION_DISCOVEREDBAD) {
    m_ldWrapper.setState(SESSION_BAD);
    m_ldWrapper.unlockLD();
    PXY_DEBUG(0xC8010000, "%p BackendConnection::ready. Calling reConnect DISCOVEREDBAD.\n", self(this));
    reConnect();
  } else {
    m_ldWrapper.unlockLD();
    PXY_DEBUG(0xC8010000, "%p BackendConnection::ready. Skipping reconnect state = %i.\n", self(this),
              static_cast<int>(state));
  }
}

void BackendConnection::connectionDown() {
  PXY_SCOPE(0x61030800, this);
  PXY_DEBUG(0xC8010000, "%p: BackendConnection::connectionDown() entered\n", self(this));
  // No bind went out: nothing will send the parked requests.
  if (reConnect() != 0) releaseParked(false);
}

bool BackendConnection::park(LDAPOperation& op) {
  op.refCount().add(1);
  pthread_mutex_lock(&m_bindLock);
  m_parked.push_back(&op);
  pthread_mutex_unlock(&m_bindLock);
  return true;
}

bool BackendConnection::parkFailedSend(LDAPOperation& op, LDAP* ld) {
  park(op);
  // Parked after the rebuild's bind had already released what waited:
  // nothing else would send it.
  m_ldWrapper.lockLD();
  bool replaced = m_ldWrapper.getLDNoLock() != ld && m_ldWrapper.getState() == SESSION_CONNECTED;
  m_ldWrapper.unlockLD();
  if (replaced) releaseParked(true);
  return true;
}

void BackendConnection::releaseParked(bool sendAgain) {
  std::vector<LDAPOperation*> parked;
  pthread_mutex_lock(&m_bindLock);
  parked.swap(m_parked);
  pthread_mutex_unlock(&m_bindLock);
  for (LDAPOperation* op : parked) {
    Ldap::RefPtr<LDAPOperation> hold(op);
    op->refCount().add(-1);
    if (sendAgain) {
      decUseCount();  // send takes it again
      send(*op);
    } else {
      // To the group, which sends it elsewhere or tells its creator.
      op->requestFailed(false, kServerDown);
    }
  }
}

void BackendConnection::closedQuietly() { m_unreported = true; }

void BackendConnection::probe() {
  PXY_SCOPE(0x61000000, this);
  char noAttrs[] = "1.1";
  char* attrs[] = {noAttrs, nullptr};
  Ldap::RefPtr<LDAPCallback> callback(new ProbeCallback());
  Ldap::RefPtr<LDAPOperation> search(
      new LDAPSearch(*callback.get(), nullptr, 0, "objectclass=*", attrs, 0, nullptr, 0, 0, nullptr, 0));
  search->setTargetDn("");
  PXY_DEBUG(0xC8010000, "%p BackendConnection::probe\n", self(this));
  send(*search.get());
}

void BackendConnection::selfCheck() {
  if (m_ldWrapper.getStateLocking() == SESSION_CONNECTED) m_resultThread.get()->sigCheckConnection();
}

BackendServerState BackendConnection::getState() {
  PXY_SCOPE(0x61030600, this);
  // A session a send found closed is not chosen again while it waits for
  // its check: every request sent there would fail at once.
  if (m_ldWrapper.takesRequests()) return SERVER_CONNECTED;
  switch (m_ldWrapper.getStateLocking()) {
    case SESSION_CONNECTING:
    case SESSION_BINDING:
      return SERVER_CONNECTING;
    default:
      return SERVER_DISCONNECTED;
  }
}

int BackendConnection::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61030B00, this);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  if (type != kBindResponse && type != kNoResponse) {
    putInRetryQueue();
    return kOther;
  }
  pthread_mutex_lock(&m_bindLock);
  bool current = m_currentBind == &op;
  pthread_mutex_unlock(&m_bindLock);
  if (!current) {
    // The bind of a session that has been replaced since.
    PXY_DEBUG(0xC8010000, "%p BackendConnection::handleResult bind %p of a replaced session ignored\n",
              self(this), self(&op));
    return 0;
  }
  LDAPResult* result = op.getResult();
  if (!result) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::handleResult no result in operation\n", self(this));
    putInRetryQueue();
    return kOther;
  }
  int rc = result->getRc();
  // The rebuild of a session the server closed without losing anything
  // failed: only now is the server known to be down.
  if (m_unreported.exchange(false) && rc != 0) PrintMessage(3, 1, 4, m_host.get(), m_port);
  if (rc == 0) {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::handleResult successfully bound as %s\n", self(this),
              m_credentials.bindDn ? m_credentials.bindDn : "");
    m_ldWrapper.lockLD();
    // Only a session still waiting for its bind becomes connected; one
    // being unbound meanwhile stays so.
    SessionState state = m_ldWrapper.getState();
    bool up = state == SESSION_CONNECTING || state == SESSION_BINDING;
    if (up) m_ldWrapper.setState(SESSION_CONNECTED);
    m_ldWrapper.unlockLD();
    releaseParked(up);
  } else if (rc == kServerDown) {
    PXY_DEBUG(0xC8010000,
              "%p BackendConnection::handleResult ldap_bind gave LDAP_SERVER_DOWN - waiting %d seconds to retry\n",
              self(this), RECONNECT_TIME);
    putInRetryQueue();
    releaseParked(false);
  } else {
    PXY_DEBUG(0xC8010000, "%p BackendConnection::handleResult ldap_bind gave unexpected result %d\n", self(this),
              rc);
    putInRetryQueue();
    releaseParked(false);
  }
  PXY_DEBUG(0xC8010000, "%p BackendConnection::handleResult: Letting cb handle result\n", self(this));
  return m_callback.handleResult(kBindResponse, op);
}

int BackendConnection::handleEntry(entry&) {
  PXY_SCOPE(0x61030C00, this);
  return kOther;
}

void BackendConnection::handleReferral(List<Referral*>&) { PXY_SCOPE(0x61030D00, this); }

long BackendConnection::incUseCount() { return m_useCount.add(1) + 1; }
long BackendConnection::decUseCount() { return m_useCount.add(-1) - 1; }
long BackendConnection::getUseCount() { return m_useCount.get(); }

}  // namespace ProxyBackend
