// operation.cpp - LDAPOperation: what every request to a back-end server
// holds (type, target, controls, result, creator) and the two ways a send
// ends: taken by the client library (connOk) or not (requestFailed).
#include <string.h>

#include "client/include/ldap_controls.h"
#include "platform/host/include/slap_objects.h"
#include "proxy/pipeline/include/pxy_request.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

namespace {
// Result code that requestFailed treats as a lost connection even when the handle was connected at
// the time of the send.
constexpr int kServerDown = 81;
// Each thread has its own copy, which starts false, so the mark needs no lock. Nothing here clears
// it: a marked thread stays marked until it ends.
thread_local bool tl_pipelineThread = false;
}  // namespace

void markPipelineThread() { tl_pipelineThread = true; }
bool onPipelineThread() { return tl_pipelineThread; }

LDAPOperation::LDAPOperation(LDAPCallback& creator, OP_TYPE type, const char* targetDn, LDAPControl** controls,
                             bool primary)
    : m_type(type),
      m_targetDn(nullptr, free),
      m_server(nullptr, free),
      m_referrals(25, 25),
      m_result(nullptr, false),
      m_controls(controls),
      m_creator(creator),
      m_creatorRef(&creator),
      m_primary(primary) {
  PXY_SCOPE(0x61140100, this);
  PXY_DEBUG(0xC8040000, "%p LDAPOperation::LDAPOperation\n", static_cast<void*>(this));
  // A null DN leaves the target null, as for a modify-DN request.
  setTargetDn(targetDn);
}

LDAPOperation::~LDAPOperation() {
  PXY_SCOPE(0x61140200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPOperation::~LDAPOperation\n", static_cast<void*>(this));
  ldap_controls_free(m_controls);
  m_controls = nullptr;
  // The referral records collected for the request go with it.
  m_referrals.scan([](Referral* r) {
    delete r;
    return false;
  });
  // The pointers are dangling after the scan, so the vector is emptied before its own destructor
  // runs.
  m_referrals.clear();
  // Then, as the members go in reverse order: the creator's reference (the
  // creator is deleted when this was its last), the result, the referral
  // vector, the server name and the target DN.
}

// Overridable, unlike the creator itself: LDAPSearch returns itself here so that entries pass its
// skip list first.
LDAPCallback& LDAPOperation::getCallback() {
  PXY_SCOPE(0x61141600, this);
  return m_creator;
}

LDAPCallback& LDAPOperation::getCreatorCallback() {
  PXY_SCOPE(0x61141700, this);
  return m_creator;
}

OP_TYPE LDAPOperation::getType() {
  PXY_SCOPE(0x61140300, this);
  return m_type;
}

int LDAPOperation::getMsgId() {
  PXY_SCOPE(0x61140400, this);
  return m_msgId;
}

void LDAPOperation::setMsgId(int msgId) {
  PXY_SCOPE(0x61140900, this);
  PXY_DATA("msgId=%d", msgId);
  m_msgId = msgId;
}

const char* LDAPOperation::getTargetDn() {
  PXY_SCOPE(0x61140600, this);
  return m_targetDn.get();
}

void LDAPOperation::setTargetDn(const char* dn) {
  // The copy is made before the old text is released, so even the stored text itself may be passed
  // in. Pointers got earlier from getTargetDn do not survive the replacement.
  if (dn) m_targetDn.reset(strdup(dn));
}

const char* LDAPOperation::getServer() {
  PXY_SCOPE(0x61140500, this);
  return m_server.get();
}

void LDAPOperation::setServer(const char* server) {
  PXY_SCOPE(0x61140E00, this);
  PXY_DATA("server=%s", server ? server : "");
  if (server) m_server.reset(strdup(server));
}

ProxyLDWrapper* LDAPOperation::getHandle() {
  PXY_SCOPE(0x61140700, this);
  return m_handle;
}

void LDAPOperation::setHandle(ProxyLDWrapper* handle) {
  PXY_SCOPE(0x61140800, this);
  PXY_DATA("ldW=0x%p", static_cast<void*>(handle));
  m_handle = handle;
}

IResultThread* LDAPOperation::getThread() {
  PXY_SCOPE(0x61140B00, this);
  return m_thread;
}

void LDAPOperation::setThread(IResultThread* thread) {
  PXY_SCOPE(0x61140C00, this);
  PXY_DATA("thr=0x%p", static_cast<void*>(thread));
  m_thread = thread;
}

LDAPControl** LDAPOperation::getControls() {
  PXY_SCOPE(0x61140A00, this);
  return m_controls;
}

LDAPResult* LDAPOperation::getResult() {
  PXY_SCOPE(0x61140F00, this);
  return m_result.get();
}

void LDAPOperation::setResult(int rc, const char* errorMsg, const char* matchedDn, LDAPControl** controls) {
  PXY_SCOPE(0x61141000, this);
  // Each call replaces the whole result, so a retried request keeps just its latest outcome. The
  // controls pointer is stored as it is, not copied.
  m_result.reset(new LDAPResult(rc, errorMsg, matchedDn, controls));
}

void LDAPOperation::setConnectionDownCallback(LDAPCallback& callback) {
  PXY_SCOPE(0x61141300, this);
  PXY_DATA("cb=0x%p", static_cast<void*>(&callback));
  // No reference is taken, unlike for the creator: the callback must outlive its use by this
  // request.
  m_connDownCallback = &callback;
}

void LDAPOperation::connOk(int msgId) {
  PXY_SCOPE(0x61141200, this);
  IResultThread* thread = getThread();
  // The id must be in place before registration, because the result thread matches answers to
  // requests by it.
  setMsgId(msgId);
  if (thread) thread->getResults(*this);
}

void LDAPOperation::abandon() {
  PXY_SCOPE(0x61000000, this);
  // The flag is set before the thread is signalled, so the thread finds it when it looks. With no
  // thread set, the flag is all that changes.
  m_abandoned = true;
  if (IResultThread* thread = getThread()) thread->sigAbandoned();
}

void LDAPOperation::requestFailed(bool connected, int rc) {
  PXY_SCOPE(0x61141100, this);
  // Read before any callback runs: a retry may route the request to another connection, and the
  // use given back at the end must be that of the connection that failed.
  IResultThread* thread = getThread();
  PXY_DEBUG(0xC8010000, "%p LDAPOperation::requestFailed %i, %i.\n", static_cast<void*>(this), connected ? 1 : 0,
            rc);
  // For example, (true, 81) and (false, 1) both count as connection down, while (true, 1) goes
  // straight to the creator.
  if (rc == kServerDown || !connected) {
    PXY_DEBUG(0xC8110000, "%p LDAPOperation::requestFailed connectionDown rc=%i\n", static_cast<void*>(this), rc);
    setResult(rc, nullptr, nullptr, nullptr);
    // Failures one to five find m_retries at 0 to 4 and are handed on; the sixth finds 5 and goes
    // to the creator.
    bool retry = m_connDownCallback && m_retries < kMaxRetries;
    if (!retry) m_creator.handleResult(kNoResponse, *this);
    // Just a handle that seemed connected needs the check; (false, 1) skips it.
    if (connected && thread) {
      PXY_DEBUG(0xC8040000, "%p LDAPOperation::requestFailed() calling sigCheckConnection\n",
                static_cast<void*>(this));
      thread->sigCheckConnection();
    }
    if (retry) {
      // Counted before the callback, since that may send the request again and a new failure must
      // see the new count.
      ++m_retries;
      m_connDownCallback->handleResult(kNoResponse, *this);
    }
  } else {
    PXY_DEBUG(0xC8110000, "%p LDAPOperation::requestFailed returning to client rc=%i\n", static_cast<void*>(this),
              rc);
    setResult(rc, nullptr, nullptr, nullptr);
    m_creator.handleResult(kNoResponse, *this);
  }
  if (thread) thread->decUseCount();
}

}  // namespace ProxyBackend
