/*
 * pxy_connection.h - one LDAP session from the proxy back end to a back-end
 * server: the session wrapper that the connection, its requests and its
 * result thread share, and BackendConnection, which opens the session
 * (plain or SSL), binds, hands requests to the server's sender thread, and
 * rebuilds the session after a failed bind or a lost connection, paced by
 * the proxy timer.
 *
 * The session handle is counted. The result thread takes a use of it
 * (useLD) for as long as it is inside the client library with it; the
 * unbind of a reconnection takes the handle out of the wrapper at once and
 * unbinds it only when nobody uses it, else the last user does so when it
 * gives its use back (releaseLD). So no thread is ever inside the client
 * library with a handle that has been released. Each new handle gets a new
 * generation number, by which the result thread tells requests and kept
 * answers of a replaced session from those of the current one.
 *
 * Lock order: the result thread's lock before the wrapper's (a request is
 * registered with the generation it went out on), the wrapper's before the
 * timer's (putInRetryQueue); no callback is called under the wrapper's.
 */
#ifndef WEV_PROXY_PXY_CONNECTION_H
#define WEV_PROXY_PXY_CONNECTION_H

#include <pthread.h>

#include <atomic>
#include <vector>

#include "client/include/ldap_session.h"
#include "platform/host/include/slap_list.h"
#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_credentials.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/include/pxy_server.h"
#include "proxy/pipeline/include/pxy_timer.h"

namespace ProxyBackend {

class SenderThread;
class ResultThread;

enum SessionState : int {
  SESSION_NONE = 0,           // no handle
  SESSION_CONNECTING = 1,     // a handle exists; its bind is not sent yet
  SESSION_BINDING = 2,        // the bind has been sent
  SESSION_CONNECTED = 3,      // bound: the only state requests are sent in
  SESSION_BAD = 4,            // lost, or about to be replaced
  SESSION_UNBINDING = 5,      // an unbind of the handle is queued
  SESSION_DISCOVEREDBAD = 6,  // waits in the timer for the next attempt
};

class ProxyLDWrapper : public Ldap::RefCounted {
 public:
  ProxyLDWrapper();
  // Unbinds a handle still set (and any replaced one nobody uses).
  ~ProxyLDWrapper() override;
  ProxyLDWrapper(const ProxyLDWrapper&) = delete;
  ProxyLDWrapper& operator=(const ProxyLDWrapper&) = delete;

  // The handle without locking (for a caller that knows it cannot change).
  LDAP* getLDNoLock() { return m_ld; }
  // Takes the lock and returns the handle; the lock stays held until
  // checkInLD or unlockLD.
  LDAP* checkOutLD();
  // Stores ld (the caller holds the lock) and releases the lock. A new
  // non-null handle starts a new generation.
  void checkInLD(LDAP* ld);
  void lockLD();
  void unlockLD();
  // The caller holds the lock.
  void setState(SessionState s);
  SessionState getState() const { return m_state; }
  void setStateLocking(SessionState s);
  SessionState getStateLocking();
  // The handle when the session is connected and no send found it closed,
  // else null.
  LDAP* getLDAndCheckForConnected();
  // A send on ld found its connection closed: while ld is the handle, the
  // session takes no more requests (the result thread's check, asked for
  // by the failed send, then finds it closed and rebuilds it).
  void sendFailed(LDAP* ld);
  // Connected, and not found closed by a send: what requests may go to.
  bool takesRequests();
  bool wasConnected() const { return m_wasConnected; }

  // A use of the current handle, with its generation; null when there is
  // none (the generation is still given).
  LDAP* useLD(unsigned* generation);
  // Gives a use back; the last user of a replaced handle unbinds it.
  void releaseLD(LDAP* ld);
  // The caller holds the lock: takes the handle out (the wrapper then has
  // none) and unbinds it now when nobody uses it (ldap_unbind's result),
  // else leaves that to its last user (0).
  int retireLD();
  unsigned generation();
  // Replaced handles still waiting for their last user, and how many
  // unbinds had to wait for one.
  unsigned retiredHandles();
  unsigned deferredUnbinds();
  // Uses of the current handle now.
  int currentUsers();

 private:
  struct Use {
    LDAP* ld;
    int users;
    bool retired;
  };
  Use* findUse(LDAP* ld);

  LDAP* m_ld = nullptr;
  SessionState m_state = SESSION_NONE;
  pthread_mutex_t m_lock;
  bool m_wasConnected = false;
  bool m_sendFailed = false;  // for the current handle
  unsigned m_generation = 0;
  std::vector<Use> m_uses;  // handles in use; guarded by m_lock
  unsigned m_deferred = 0;
};

class IBackendConnection {
 public:
  virtual ~IBackendConnection() = default;
  // The session was found closed: rebuild it.
  virtual void connectionDown() = 0;
  // The session was closed with nothing lost (the server's idle time-out):
  // the rebuild that follows reports the server down only if it fails.
  virtual void closedQuietly() {}
  // Sends a health probe on the session (a search of the root DSE).
  virtual void probe() {}
  // Keeps op, which still holds its use of the connection, until the
  // session's rebuild: then it is sent again, or failed when the rebuild
  // fails. false when the connection keeps nothing.
  virtual bool park(LDAPOperation&) { return false; }
  // The same for a request whose send found the session ld closed; it
  // goes at once when ld has been replaced by a connected session.
  virtual bool parkFailedSend(LDAPOperation&, LDAP*) { return false; }
  virtual long incUseCount() = 0;
  virtual long decUseCount() = 0;
  virtual long getUseCount() = 0;
};

class BackendConnection : public LDAPCallback, public IBackendConnection, public ProxyTimedItem {
 public:
  // The seconds a connection waits in the timer before it tries again:
  // 5, or PROXY_RECONNECT_TIME when that is larger.
  static int RECONNECT_TIME;
  // The seconds a request may go unanswered, with nothing else heard on its
  // session meanwhile, before the server is taken for hung: 5, or
  // PROXY_RESPONSE_TIME when set (0: no limit).
  static std::atomic<int> RESPONSE_TIME;  // read by the result threads as they run

  // bindCallback hears the results of the connection's binds (the owning
  // server); the connection holds a reference on owner. credentials must
  // outlive the connection.
  BackendConnection(const char* host, int port, ServerCredentials& credentials, LDAPCallback& bindCallback,
                    IBackendServer& owner);
  ~BackendConnection() override;

  // Keeps thread as the sender thread when it is one (else none).
  void setSenderThread(Ldap::Thread& thread);
  // Opens the session and queues its bind. 0 (also when a bind is already
  // under way), 1 SSL environment failure, 81 no handle, 80 a bad or
  // unbinding session or a handle still set.
  int connect(bool threadRunning);
  // Unbinds (waiting for the sender thread to do it) and connects again:
  // 1 when the connect failed, else 0.
  int reConnect();
  // Queues the unbind of the session; done (may be null) is signalled once
  // it has been executed, or at once when there is nothing to unbind.
  void disConnect(Ldap::CondFlag* done);
  // Hands op to the sender thread; without one, op fails at once with
  // requestFailed(false, 1).
  void send(LDAPOperation& op);

  BackendServerState status() { return getState(); }
  BackendServerState getState();
  // Queues the connection in the timer for a new attempt, at most once.
  void putInRetryQueue();
  void ready() override;
  void connectionDown() override;
  void closedQuietly() override;
  void probe() override;
  bool park(LDAPOperation& op) override;
  bool parkFailedSend(LDAPOperation& op, LDAP* ld) override;
  // Asks the result thread to look at the session when it is connected.
  void selfCheck();

  int handleResult(int type, LDAPOperation& op) override;
  int handleEntry(entry& e) override;
  void handleReferral(List<Referral*>& refs) override;

  long incUseCount() override;
  long decUseCount() override;
  long getUseCount() override;

  ProxyLDWrapper& wrapper() { return m_ldWrapper; }
  ResultThread* resultThread() { return m_resultThread.get(); }
  Ldap::Vector<LDAPOperation*>& opList() { return m_opList; }
  const char* host() { return m_host.get(); }
  int port() const { return m_port; }

 private:
  ProxyLDWrapper m_ldWrapper;
  ServerCredentials& m_credentials;
  LDAPCallback& m_callback;
  AutoDelete<ResultThread> m_resultThread;
  Ldap::Vector<LDAPOperation*> m_opList;
  AutoFree<char> m_host;
  int m_port;
  IBackendServer& m_server;
  SenderThread* m_senderThread = nullptr;
  Ldap::AtomicValue m_useCount;
  // The bind of the current session: a bind result of a replaced session
  // changes nothing. Guarded by m_bindLock.
  LDAPOperation* m_currentBind = nullptr;
  pthread_mutex_t m_bindLock;
  // A session closed quietly is being rebuilt: its failure says the
  // server is down.
  std::atomic<bool> m_unreported{false};
  // Requests waiting for the rebuilt session (each holds a reference and a
  // use); guarded by m_bindLock.
  std::vector<LDAPOperation*> m_parked;
  void releaseParked(bool sendAgain);
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_CONNECTION_H
