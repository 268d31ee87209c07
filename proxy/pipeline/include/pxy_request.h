/*
 * pxy_request.h - the requests the proxy back end sends to its back-end
 * servers, the callbacks that hear what became of them, and their results.
 *
 * A request (a class derived from LDAPOperation) is made by its creator, the
 * callback told its outcome; it is routed to a server, sent on one of the
 * server's connections by the sender thread, and completed either by the
 * response its connection's result thread brings back (connOk registered it
 * there) or by a failure before any response (requestFailed). Either way
 * the outcome is stored as the request's result before the creator's
 * handleResult is called.
 *
 * Requests and callbacks are reference-counted (Ldap::RefCounted). A request
 * starts with count 0; whoever keeps it beyond a call (a creator's list, a
 * queue, a connection's table) holds one reference, and it is deleted when
 * the last is dropped. Every request holds a reference to its creator, so a
 * creator lives at least as long as the last of its requests.
 *
 * Locks: the target DN, the server name and the result each have their own
 * mutex, taken only around the read or replacement of that field; so have
 * the two texts of a result. Type, message id, handle, thread, controls,
 * callbacks and retry count are plain fields, written before the request is
 * handed to another thread. No operation here holds two of these locks.
 */
#ifndef WEV_PROXY_PXY_REQUEST_H
#define WEV_PROXY_PXY_REQUEST_H

#include <stdlib.h>

#include <atomic>

#include "client/include/ldap_records.h"
#include "platform/host/include/slap_list.h"
#include "proxy/pipeline/include/ldap_vector.h"
#include "platform/host/include/host_refcount.h"
#include "trace/include/traceapi.h"

struct entry;   // the host's entry record
class Referral;  // the host's parsed referral URL
typedef struct ldap LDAP;  // a client-library session

namespace ProxyBackend {

// The request types, as stored in every request.
enum OP_TYPE {
  OP_ADD = 1,
  OP_BIND = 2,
  OP_COMPARE = 3,
  OP_DELETE = 4,
  OP_EXTENDED = 5,
  OP_MODIFY = 6,
  OP_MODRDN = 7,
  OP_SEARCH = 8,
  OP_UNBIND = 9,
};

// The type handleResult gets when a request ended without a response.
constexpr int kNoResponse = -1;
// Connection-down failures a request is handed on for before it goes back to
// its creator.
constexpr int kMaxRetries = 5;

class LDAPOperation;
class XopRequest;      // extended requests
class ProxyLDWrapper;  // a connection's client-library session

// Whoever wants to hear what became of a request. Every event has a default
// that writes a "not handled" debug line and does nothing else.
class LDAPCallback : public Ldap::RefCounted {
 public:
  ~LDAPCallback() override = default;
  // type: the message type of the response that completed op (0x65 a search
  // result, 0x6f a compare result, ...), or kNoResponse.
  virtual int handleResult(int type, LDAPOperation& op);
  virtual int handleExtResponse(XopRequest& op);
  virtual int handleEntry(entry& e);
  virtual void handleReferral(List<Referral*>& refs);
  // True for the client-operation handlers only.
  virtual bool isProxyOp();
};

// True while a connection's reader delivers (handleEntry) an entry whose
// search's next entry it holds already: the entry may be kept to go out to
// the client with the ones after it. False on every other thread.
bool moreEntriesFollow();

// The sender and result threads mark themselves: a request sent from one
// of them never waits for a session to be rebuilt (the rebuild needs
// those very threads).
void markPipelineThread();
bool onPipelineThread();

// The outcome of a request: an LDAP result code, a diagnostic text, a matched
// DN and the response controls. The texts are owned; the controls are not
// (whoever stores them releases them).
class LDAPResult {
 public:
  LDAPResult();
  LDAPResult(int rc, const char* errorMsg, const char* matchedDn, LDAPControl** controls);
  virtual ~LDAPResult();
  LDAPResult(const LDAPResult&) = delete;
  LDAPResult& operator=(const LDAPResult&) = delete;

  int getRc() const { return m_rc; }
  void setRc(int rc) { m_rc = rc; }
  // The stored texts (not copies); null when none.
  const char* getErrorMsg() { return m_errorMsg.get(); }
  const char* getMatchedDn() { return m_matchedDn.get(); }
  LDAPControl** getControls() const { return m_controls; }
  void setControls(LDAPControl** controls) { m_controls = controls; }

  // A null text is ignored (the old one stays); otherwise a copy replaces it.
  void setErrorMsg(const char* msg);
  void setMatchedDn(const char* dn);
  // Code 0, no texts, no controls (the controls are not released).
  void reset();
  // Takes res's code, texts (those res has) and controls pointer (shared).
  void copy(LDAPResult& res);

 private:
  int m_rc;
  AutoFree<char> m_errorMsg;
  AutoFree<char> m_matchedDn;
  LDAPControl** m_controls;
};

// What a request needs of the result thread of the connection it was sent on.
class IResultThread {
 public:
  virtual ~IResultThread() = default;
  // Registers op, whose message id is known, as waiting for its response.
  virtual void getResults(LDAPOperation& op) = 0;
  // Asks the thread to check its connection.
  virtual void sigCheckConnection() = 0;
  // Gives back the connection's use that the failed send took.
  virtual void decUseCount() = 0;
  // A send found the session ld closed: op, which has not reached the
  // server, waits for the session's rebuild (keeping its use). false
  // when the thread's connection keeps nothing.
  virtual bool parkFailedSend(LDAPOperation&, LDAP*) { return false; }
  // An abandoned request waits here: the thread abandons it on its session
  // and completes it.
  virtual void sigAbandoned() {}
};

// A request to a back-end server. Concrete requests supply execute() and
// requiresWrite().
class LDAPOperation : public LDAPCallback {
 public:
  // Takes ownership of controls (a null-terminated list, or null) and one
  // reference to creator for the request's whole life.
  LDAPOperation(LDAPCallback& creator, OP_TYPE type, const char* targetDn, LDAPControl** controls,
                bool primary);
  ~LDAPOperation() override;
  LDAPOperation(const LDAPOperation&) = delete;
  LDAPOperation& operator=(const LDAPOperation&) = delete;

  // Sends the request on its handle: connOk once the client library took
  // it, requestFailed when it did not.
  virtual int execute() = 0;
  // Whether the request must go to a server that takes updates.
  virtual bool requiresWrite() = 0;
  virtual LDAPCallback& getCallback();
  virtual LDAPCallback& getCreatorCallback();

  OP_TYPE getType();
  int getMsgId();
  void setMsgId(int msgId);
  // The stored text (not a copy); null when none.
  const char* getTargetDn();
  void setTargetDn(const char* dn);  // null ignored; stores a copy
  const char* getServer();
  void setServer(const char* server);  // null ignored; stores a copy
  ProxyLDWrapper* getHandle();
  void setHandle(ProxyLDWrapper* handle);
  IResultThread* getThread();
  void setThread(IResultThread* thread);
  LDAPControl** getControls();  // still owned by the request
  LDAPResult* getResult();      // null until set
  void setResult(int rc, const char* errorMsg, const char* matchedDn, LDAPControl** controls);
  void setConnectionDownCallback(LDAPCallback& callback);
  // A request routed by a server group has one: the group sends it to
  // another server, or reports what it could not do.
  bool hasConnectionDownCallback() const { return m_connDownCallback != nullptr; }
  Ldap::Vector<Referral*>& getReferrals() { return m_referrals; }
  bool isPrimary() const { return m_primary; }
  int getRetries() const { return m_retries; }

  // The client library took the request as msgId: register it with the
  // result thread.
  void connOk(int msgId);
  // The request was not taken. connected: the handle was connected when the
  // send was tried; rc: the client library's code, or 1 (81 for a bind)
  // when no send was tried. A connection-down failure (rc 81 or not
  // connected) goes to the connection-down callback, at most kMaxRetries
  // times, and then to the creator; any other failure goes to the creator.
  void requestFailed(bool connected, int rc);
  // The client abandoned the operation: the request is abandoned on the
  // server it waits on, and completed with 88 without its answer. Nothing
  // happens to a request not sent yet or answered already.
  void abandon();
  bool abandoned() const { return m_abandoned.load(); }

 private:
  OP_TYPE m_type;
  int m_msgId = 0;
  AutoFree<char> m_targetDn;
  AutoFree<char> m_server;
  Ldap::Vector<Referral*> m_referrals;
  ProxyLDWrapper* m_handle = nullptr;
  AutoDelete<LDAPResult> m_result;
  LDAPControl** m_controls;
  LDAPCallback* m_connDownCallback = nullptr;
  LDAPCallback& m_creator;
  Ldap::RefPtr<LDAPCallback> m_creatorRef;
  IResultThread* m_thread = nullptr;
  bool m_primary;
  int m_retries = 0;
  std::atomic<bool> m_abandoned{false};
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_REQUEST_H
