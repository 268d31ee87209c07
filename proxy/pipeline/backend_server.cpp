// backend_server.cpp - a back-end server: its pool, its state, and the
// discovery that makes it usable.
#include "proxy/pipeline/include/pxy_backend_server.h"

#include "proxy/pipeline/include/pxy_result_thread.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_trace.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace ProxyBackend {

namespace {

void* self(const void* p) { return const_cast<void*>(p); }

void freeEntry(void* e) { slapi_entry_free(static_cast<entry*>(e)); }

const char* const SUFFIX_ATTR = "namingcontexts";
const char* const SERVERID_ATTR = "orv-serverId";
const char* const EXTENSIONS_ATTR = "supportedextension";
const char* const CONTROLS_ATTR = "supportedcontrol";
const char* const CONFIGMODE_ATTR = "orv-slapdisconfigurationmode";
const char* const CAPABILITIES_ATTR = "orv-supportedcapabilities";
const char* const WILDCARD_FILTER = "objectclass=*";

const char* const requiredControls[] = {
    "1.3.6.1.4.1.32473.1.10.25",  // modify groups only
    "1.3.6.1.4.1.32473.1.10.26",  // omit group referential integrity
    "1.3.6.1.4.1.32473.1.10.22",  // chaining audit
    "1.3.6.1.4.1.32473.1.10.21",  // group list
    "2.16.840.1.113730.3.4.18",   // proxied authorization
};
const char* const requiredCapabilities[] = {
    "1.3.6.1.4.1.32473.1.32.38", "1.3.6.1.4.1.32473.1.32.27", "1.3.6.1.4.1.32473.1.32.18",
    "1.3.6.1.4.1.32473.1.32.31", "1.3.6.1.4.1.32473.1.32.54", "1.3.6.1.4.1.32473.1.32.8",
};
const char* const requiredExtensions[] = {
    "1.3.6.1.4.1.32473.1.12.50",  // group evaluation
    "1.3.6.1.4.1.32473.1.12.58",  // account status
    "1.3.6.1.4.1.32473.1.12.37",  // user type
};

template <size_t N>
int reportMissing(const char* const (&required)[N], Ldap::Vector<char*>& announced, int msgnum,
                  const char* where) {
  int missing = 0;
  for (const char* oid : required) {
    bool found = false;
    for (unsigned i = 0; i < announced.size() && !found; ++i) found = strcmp(announced[i], oid) == 0;
    if (found) continue;
    ++missing;
    switch (msgnum) {  // the catalog check wants literal numbers
      case 8: PrintMessage(3, 8, 8, where, oid); break;
      case 9: PrintMessage(3, 8, 9, where, oid); break;
      default: PrintMessage(3, 8, 30, where, oid); break;
    }
  }
  return missing;
}

// Every value of every attribute named type goes to list (the entry's own
// texts); true when such an attribute was seen.
bool collectValues(entry& e, const char* type, Ldap::Vector<char*>& list, bool copies) {
  bool seen = false;
  for (attr* a = e.e_attrs; a; a = a->a_next) {
    if (!a->a_type || strcasecmp(a->a_type, type) != 0) continue;
    seen = true;
    for (berval** v = a->a_vals; v && *v; ++v)
      if ((*v)->bv_val) list.add(copies ? slapi_ch_strdup((*v)->bv_val) : (*v)->bv_val);
  }
  return seen;
}

void dropConnection(BackendConnection* c) {
  c->refCount().lock();
  int32_t before = c->refCount().raw()--;
  c->refCount().unlock();
  if (before <= 1) delete c;
}

}  // namespace

const char* const UNKNOWN_ERROR = "Some unhandled error occured.";
const char* const DISCONNECT_ERROR = "This server is not currently in a connected state.";

const char* ProxyException::what() const { return UNKNOWN_ERROR; }

DisconnectedException::DisconnectedException(const char* serverName, int port)
    : m_serverName(slapi_ch_strdup(serverName ? serverName : ""), free), m_port(port) {
  PXY_SCOPE(0x61050100, this);
}

DisconnectedException::DisconnectedException(const DisconnectedException& other)
    : ProxyException(other), m_serverName(slapi_ch_strdup(other.getServerName()), free), m_port(other.m_port) {
  PXY_SCOPE(0x61050200, this);
}

DisconnectedException::~DisconnectedException() { PXY_SCOPE(0x61050300, this); }

const char* DisconnectedException::what() const {
  PXY_SCOPE(0x61050800, this);
  return DISCONNECT_ERROR;
}

void DisconnectedException::setServerName(const char* name) {
  PXY_SCOPE(0x61050500, this);
  if (name) m_serverName.reset(slapi_ch_strdup(name));
}

int DisconnectedException::getPort() {
  PXY_SCOPE(0x61050600, this);
  return m_port;
}

const char* DisconnectedException::getServerName() const {
  PXY_SCOPE(0x61050700, this);
  const char* n = m_serverName.get();
  return n ? n : "";
}

int BackendServer::SERVER_ATTEMPTS = 6;
int BackendServer::WAIT_TIME_SECONDS = 5;

BackendServer::BackendServer(const char* host, int port, ServerCredentials& credentials, int poolSize)
    : m_serverId(slapi_ch_strdup(""), free),
      m_rootDse(nullptr, freeEntry),
      m_poolSize(poolSize),
      m_suffixes(25, 25),
      m_host(slapi_ch_strdup(""), free),
      m_port(port) {
  PXY_SCOPE(0x61040100, this);
  pthread_mutex_init(&m_executeLock, nullptr);
  pthread_mutex_init(&m_stateLock, nullptr);
  pthread_cond_init(&m_stateChanged, nullptr);
  pthread_mutex_init(&m_configModeLock, nullptr);
  // Recursive: a discovery request that fails at once comes back to
  // handleResult on the thread that sent it from there.
  pthread_mutexattr_t recursive;
  pthread_mutexattr_init(&recursive);
  pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_connectLock, &recursive);
  pthread_mutexattr_destroy(&recursive);
  PXY_DEBUG(0xC8010000, "%p BackendServer::BackendServer %s\n", self(this), host ? host : "");
  if (credentials.serverId) m_serverId.reset(slapi_ch_strdup(credentials.serverId));
  if (host) m_host.reset(slapi_ch_strdup(host));
  if (char* attempts = ldap_getenv("SERVER_ATTEMPT_TIME")) {
    int n = atoi(attempts);
    if (n > 0) SERVER_ATTEMPTS = n;
    free(attempts);
  }
  m_credentials = credentials;
  for (int i = 0; i < poolSize; ++i) {
    auto* c = new BackendConnection(m_host.get(), m_port, m_credentials, *this, *this);
    c->refCount().add(1);
    m_connections.push_back(c);
  }
}

BackendServer::~BackendServer() {
  PXY_SCOPE(0x61040200, this);
  PXY_DEBUG(0xC8010000, "%p BackendServer::~BackendServer\n", self(this));
  for (BackendConnection* c : m_connections) dropConnection(c);
  m_connections.clear();
  for (unsigned i = 0; i < m_suffixes.size(); ++i) free(m_suffixes[i]);
  pthread_mutex_destroy(&m_connectLock);
  pthread_mutex_destroy(&m_configModeLock);
  pthread_cond_destroy(&m_stateChanged);
  pthread_mutex_destroy(&m_stateLock);
  pthread_mutex_destroy(&m_executeLock);
}

void BackendServer::setSenderThread(Ldap::Thread& thread) {
  PXY_SCOPE(0x61041b00, this);
  for (BackendConnection* c : m_connections) c->setSenderThread(thread);
}

int BackendServer::connect() {
  PXY_SCOPE(0x61040400, this);
  pthread_mutex_lock(&m_connectLock);
  AutoLock held(&m_connectLock);
  PXY_DEBUG(0xC8010000, "%p BackendServer::connect()\n", self(this));
  if (getState(true) != SERVER_DISCONNECTED) return 1;
  setState(SERVER_CONNECTING);
  int rc = 0;
  for (BackendConnection* c : m_connections)
    if ((rc = c->connect(false)) != 0) break;
  return rc;
}

void BackendServer::disConnect() {
  PXY_SCOPE(0x61040500, this);
  PXY_DEBUG(0xC8010000, "BackendServer::disConnect() called - %d conns\n", static_cast<int>(m_connections.size()));
  for (BackendConnection* c : m_connections) c->disConnect(nullptr);
}

int BackendServer::reConnect() {
  PXY_SCOPE(0x61040600, this);
  PXY_DEBUG(0xC8010000, "BackendServer::reConnect() called - %d conns\n", static_cast<int>(m_connections.size()));
  for (BackendConnection* c : m_connections) c->putInRetryQueue();
  return 0;
}

bool BackendServer::waitForGoodState() {
  PXY_SCOPE(0x61040d00, this);
  PXY_DEBUG(0xC8010000, "%p BackendServer::waitForGoodState() entered\n", self(this));
  pthread_mutex_lock(&m_stateLock);
  if (m_waitedBefore) {
    PXY_DEBUG(0xC8010000, "%p BackendServer::waitForGoodState() waited before...\n", self(this));
    bool ok = m_state == SERVER_CONNECTED;
    if (!ok) PXY_DEBUG(0xC8010000, "%p BackendServer::waitForGoodState() waited before not connected\n", self(this));
    pthread_mutex_unlock(&m_stateLock);
    return ok;
  }
  if (m_state == SERVER_CONNECTED) {
    pthread_mutex_unlock(&m_stateLock);
    return true;
  }
  int timeouts = 0;
  for (;;) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timespec until;
    until.tv_sec = now.tv_sec + WAIT_TIME_SECONDS;
    until.tv_nsec = now.tv_usec * 1000L;
    int rc = pthread_cond_timedwait(&m_stateChanged, &m_stateLock, &until);
    if (rc == ETIMEDOUT) {
      if (timeouts == SERVER_ATTEMPTS) {
        PXY_DEBUG(0xC8010000, "waitForGoodState(),exceeding %ds of wait time,exiting\n",
                  SERVER_ATTEMPTS * WAIT_TIME_SECONDS);
        m_waitedBefore = true;
        pthread_mutex_unlock(&m_stateLock);
        return false;
      }
      ++timeouts;
      if (m_state == SERVER_CONNECTED) break;
      continue;
    }
    if (m_state == SERVER_CONNECTED) {
      PXY_DEBUG(0xC8010000, "waitForGoodState() -> connected!\n");
      break;
    }
    if (m_state == SERVER_DISCONNECTED) {
      PXY_DEBUG(0xC8010000, "waitForGoodState() -> disconnected!\n");
      m_waitedBefore = true;
      pthread_mutex_unlock(&m_stateLock);
      // The exception names the server by its ID and carries its own port.
      throw DisconnectedException(getServerId(), m_port);
    }
    PXY_DEBUG(0xC8010000, "waitForGoodState() -> other!\n");
  }
  pthread_mutex_unlock(&m_stateLock);
  return true;
}

int BackendServer::execute(LDAPOperation& op) {
  PXY_SCOPE(0x61040300, this);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  PXY_DEBUG(0xC8010000, "%p BackendServer::execute( %p )\n", self(this), self(&op));
  if (getState(true) == SERVER_DISCONNECTED) return 81;
  PXY_DEBUG(0xC8010000, "%p BackendServer::execute( %p )before lock\n", self(this), self(&op));
  // Sessions being rebuilt (the server's idle time-out closed them) are
  // waited for, up to the response time-out, off the pipeline's threads.
  const auto waitUntil = std::chrono::steady_clock::now() +
                         std::chrono::seconds(std::max(1, BackendConnection::RESPONSE_TIME.load()));
  pthread_mutex_lock(&m_executeLock);
  PXY_DEBUG(0xC8010000, "%p BackendServer::execute( %p )after lock\n", self(this), self(&op));
  PXY_DEBUG(0xC8010000, "BackendServer %p: selecting a BackendConnection to use...\n", self(this));
  BackendConnection* chosen = nullptr;
  long chosenCount = 0;
  for (;;) {
    bool rebuilding = false;
    for (BackendConnection* c : m_connections)
      if (c->status() == SERVER_CONNECTED) {
        rebuilding = false;
        break;
      } else if (c->status() == SERVER_CONNECTING) {
        rebuilding = true;
      }
    if (!rebuilding || onPipelineThread() || getState(true) == SERVER_DISCONNECTED ||
        std::chrono::steady_clock::now() >= waitUntil)
      break;
    pthread_mutex_unlock(&m_executeLock);
    usleep(20000);
    pthread_mutex_lock(&m_executeLock);
  }
  for (BackendConnection* c : m_connections) {
    if (c->status() != SERVER_CONNECTED) continue;
    long n = c->getUseCount();
    if (n == 0) {
      PXY_DEBUG(0xC8010000, "BackendServer %p: BackendConnection %p has zero ops\n", self(this), self(c));
      chosen = c;
      chosenCount = 0;
      break;
    }
    if (!chosen || n < chosenCount) {
      chosen = c;
      chosenCount = n;
    }
  }
  if (chosen && chosen->status() == SERVER_CONNECTED) {
    PXY_DEBUG(0xC8010000, "BackendServer %p: selected BackendConnection(%d ops) %p  on op %p\n", self(this),
              static_cast<int>(chosenCount), self(chosen), self(&op));
    PXY_DEBUG(0xC8010000, "%p BackendServer::execute sending on connection %p\n", self(this), self(chosen));
    op.setServer(getServerId());
    chosen->send(op);
    pthread_mutex_unlock(&m_executeLock);
    return 0;
  }
  PXY_DEBUG(0xC8010000, "%p BackendServer::execute no good connection found\n", self(this));
  // Disconnected before the creator hears of it, and outside the lock: a
  // creator that sends again must not find this server usable or locked.
  setState(SERVER_DISCONNECTED);
  pthread_mutex_unlock(&m_executeLock);
  // A server group takes an 81 as its cue to send the request to the next
  // server: completing it here too would give the creator an answer (1)
  // for a request still under way elsewhere. Requests sent without a
  // group are completed here.
  if (!op.hasConnectionDownCallback()) {
    op.setResult(1, nullptr, nullptr, nullptr);
    op.getCallback().handleResult(-1, op);
  }
  return 81;
}

BackendServerState BackendServer::getState(bool lock) {
  PXY_SCOPE(0x61040700, this);
  if (lock) pthread_mutex_lock(&m_stateLock);
  BackendServerState s = m_state;
  if (lock) pthread_mutex_unlock(&m_stateLock);
  PXY_DEBUG(0xC8010000, "%s: getState() returns %d\n", getServerId(), static_cast<int>(s));
  return s;
}

void BackendServer::setState(BackendServerState state) {
  PXY_SCOPE(0x61041300, this);
  pthread_mutex_lock(&m_stateLock);
  m_state = state;
  if (state == SERVER_CONNECTED) {
    pthread_mutex_lock(&m_configModeLock);
    m_configOnlyMode = false;
    pthread_mutex_unlock(&m_configModeLock);
  }
  pthread_cond_broadcast(&m_stateChanged);
  pthread_mutex_unlock(&m_stateLock);
  PXY_DEBUG(0xC8010000, "%s: state is now %d\n", getServerId(), static_cast<int>(state));
}

const char* BackendServer::getName() const { return m_host.get(); }

const char* BackendServer::getServerId() {
  PXY_SCOPE(0x61040800, this);
  const char* id = m_serverId.get();
  return id ? id : "";
}

Ldap::Vector<char*>* BackendServer::getSuffixes() {
  PXY_SCOPE(0x61041c00, this);
  auto* out = new Ldap::Vector<char*>(25, 25);
  for (unsigned i = 0; i < m_suffixes.size(); ++i) out->add(m_suffixes[i]);
  return out;
}

void BackendServer::setConfigOnlyMode(bool on) {
  pthread_mutex_lock(&m_configModeLock);
  m_configOnlyMode = on;
  pthread_mutex_unlock(&m_configModeLock);
}

bool BackendServer::getConfigOnlyMode() {
  pthread_mutex_lock(&m_configModeLock);
  bool on = m_configOnlyMode;
  pthread_mutex_unlock(&m_configModeLock);
  return on;
}

void BackendServer::checkConnections() {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8010000, "BackendServer::checkConnections() called - %d conns\n",
            static_cast<int>(m_connections.size()));
  bool anyConnected = false;
  for (BackendConnection* c : m_connections) {
    if (c->wrapper().getStateLocking() != SESSION_CONNECTED) continue;
    anyConnected = true;
    if (c->resultThread()) c->resultThread()->sigCheckConnection();
  }
  if (!anyConnected && getState(true) == SERVER_CONNECTED) setState(SERVER_DISCONNECTED);
}

int BackendServer::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61040f00, this);
  pthread_mutex_lock(&m_connectLock);
  AutoLock held(&m_connectLock);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  const char* target = op.getTargetDn();
  PXY_DEBUG(0xC8010000, "BackendServer::handleResult for %s entered with type=%x, op=%p, targetDN=%s\n",
            getName(), type, self(&op), target ? target : "");
  LDAPResult* result = op.getResult();
  if (!result) {
    PXY_DEBUG(0xC8010000, "BackendServer::handleResult no result in operation\n");
    return 80;
  }
  int rc = result->getRc();
  if (type == 0x61) {
    if (rc != 0) {
      PXY_DEBUG(0xC8010000, "BackendServer::handleResult -> bind was unsuccessful\n");
      if (rc != 81) PrintMessage(3, 8, 11, getName(), m_credentials.bindDn ? m_credentials.bindDn : "");
      setState(SERVER_DISCONNECTED);
    } else {
      PXY_DEBUG(0xC8010000, "BackendServer::handleResult -> bind was successful\n");
      // A further session of a usable server (another of the pool, or one
      // rebuilt) does not make the whole server unusable while it is
      // checked.
      if (getState(true) != SERVER_CONNECTED) setState(SERVER_CONNECTING);
      PrintMessage(3, 8, 3, getName(), m_port);
      doRootDSESearch();
    }
  } else if (type == 0x65) {
    PXY_DEBUG(0xC8010000, "BackendServer::handleResult Root DSE Search Results.\n");
    if (rc != 0) {
      PXY_DEBUG(0xC8010000, "Return code was %x - Dn was %s\n", rc, target ? target : "");
      setState(SERVER_DISCONNECTED);
    } else if (target && *target == '\0' && m_rootDseRc.load() == 0) {
      doUserTypeExOp();
    }
  }
  PXY_DEBUG(0xC8010000, "BackendServer::handleResult %x, %x\n", type, rc);
  return rc;
}

int BackendServer::doRootDSESearch() {
  PXY_SCOPE(0x61040b00, this);
  PXY_DEBUG(0xC8010000, "BackendServer::doRootDSESearch() entered\n");
  PXY_DEBUG(0xC8010000, "BackendServer::doRootDSESearch() about to search\n");
  char* attrs[] = {const_cast<char*>(SUFFIX_ATTR),     const_cast<char*>(SERVERID_ATTR),
                   const_cast<char*>(EXTENSIONS_ATTR), const_cast<char*>(CONTROLS_ATTR),
                   const_cast<char*>(CONFIGMODE_ATTR), const_cast<char*>(CAPABILITIES_ATTR),
                   nullptr};
  Ldap::RefPtr<LDAPOperation> search(
      new LDAPSearch(*this, nullptr, 0, WILDCARD_FILTER, attrs, 0, nullptr, 0, 0, nullptr, 0));
  search->setTargetDn("");
  return execute(*search.get());
}

int BackendServer::doUserTypeExOp() {
  PXY_SCOPE(0x61041400, this);
  Ldap::RefPtr<LDAPOperation> ut(new LDAPUserType(*this, m_credentials.bindDn, nullptr));
  return execute(*ut.get());
}

int BackendServer::handleEntry(entry& e) {
  PXY_SCOPE(0x61041100, this);
  PXY_DEBUG(0xC8010000, "BackendServer::handleEntry entered\n");
  Ldap::Vector<char*> controls(25, 25), extensions(25, 25), capabilities(25, 25);
  int rc = 0;
  bool safeMode = false;
  bool configOnly = false;
  const char* dn = slapi_entry_get_dn(&e);
  if (dn && *dn == '\0' && !m_rootDseParsed.exchange(true)) {
    if (!parseEntryForServerId(e)) {
      rc = 80;
      safeMode = true;
    } else if (parseEntryForConfigMode(e)) {
      rc = 80;
      safeMode = true;
      configOnly = true;
    } else if (!parseEntryForControls(e, controls) || !parseEntryForExtensions(e, extensions) ||
               !parseEntryForCapabilities(e, capabilities) || !parseEntryForNamingContexts(e)) {
      rc = 80;
      safeMode = true;
    } else {
      std::string where = std::string(getName()) + ":" + std::to_string(m_port);
      int missing = reportMissing(requiredControls, controls, 8, where.c_str());
      missing += reportMissing(requiredCapabilities, capabilities, 9, where.c_str());
      missing += reportMissing(requiredExtensions, extensions, 30, where.c_str());
      if (missing) {
        rc = 93;
        safeMode = true;
      }
    }
  }
  if (rc != 0) m_rootDseRc.store(rc);
  if (!m_rootDse.get()) m_rootDse.reset(slapi_entry_dup(&e));
  setConfigOnlyMode(configOnly);
  if (rc != 0) setState(SERVER_DISCONNECTED);
  if (safeMode) __atomic_store_n(&g_safe_mode, 1, __ATOMIC_RELEASE);
  return rc;
}

bool BackendServer::parseEntryForServerId(entry& e) {
  PXY_SCOPE(0x61041800, this);
  for (attr* a = e.e_attrs; a; a = a->a_next) {
    if (!a->a_type || strcasecmp(a->a_type, SERVERID_ATTR) != 0) continue;
    if (!a->a_vals || !a->a_vals[0] || !a->a_vals[0]->bv_val) continue;
    m_serverId.reset(slapi_ch_strdup(a->a_vals[0]->bv_val));
    return true;
  }
  return false;
}

bool BackendServer::parseEntryForConfigMode(entry& e) {
  PXY_SCOPE(0x61041a00, this);
  for (attr* a = e.e_attrs; a; a = a->a_next) {
    if (!a->a_type || strcasecmp(a->a_type, CONFIGMODE_ATTR) != 0) continue;
    if (a->a_vals && a->a_vals[0] && a->a_vals[0]->bv_val && strcasecmp(a->a_vals[0]->bv_val, "TRUE") == 0)
      return true;
  }
  return false;
}

bool BackendServer::parseEntryForControls(entry& e, Ldap::Vector<char*>& list) {
  PXY_SCOPE(0x61041500, this);
  return collectValues(e, CONTROLS_ATTR, list, false);
}

bool BackendServer::parseEntryForExtensions(entry& e, Ldap::Vector<char*>& list) {
  PXY_SCOPE(0x61041700, this);
  return collectValues(e, EXTENSIONS_ATTR, list, false);
}

bool BackendServer::parseEntryForCapabilities(entry& e, Ldap::Vector<char*>& list) {
  PXY_SCOPE(0x61041600, this);
  return collectValues(e, CAPABILITIES_ATTR, list, false);
}

bool BackendServer::parseEntryForNamingContexts(entry& e) {
  PXY_SCOPE(0x61041900, this);
  return collectValues(e, SUFFIX_ATTR, m_suffixes, true);
}

int BackendServer::handleExtResponse(XopRequest& op) {
  PXY_SCOPE(0x61041000, this);
  PXY_DEBUG(0xC8010000, "BackendServer::handleExtResponse entered -> %p\n", self(&op));
  auto* ut = dynamic_cast<LDAPUserType*>(&op);
  if (ut && ut->isAdministrator() && m_rootDseRc.load() == 0) {
    setState(SERVER_CONNECTED);
    return 0;
  }
  if (m_rootDseRc.load() != 0) {
    setState(SERVER_DISCONNECTED);
    return m_rootDseRc.load();
  }
  PrintMessage(3, 8, 12, m_credentials.bindDn ? m_credentials.bindDn : "ANONYMOUS", getName());
  setState(SERVER_DISCONNECTED);
  return 80;
}

void BackendServer::handleReferral(List<Referral*>&) { PXY_SCOPE(0x61041200, this); }

}  // namespace ProxyBackend
