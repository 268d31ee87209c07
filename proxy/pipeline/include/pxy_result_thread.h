/*
 * pxy_result_thread.h - ResultThread, the one reader of a connection's
 * session: it waits for answers with ldap_result, finds the registered
 * request of each by message id, turns search entries into host entries,
 * stores results in the request and calls its callback.
 *
 * An answer whose request is not registered yet (the sender registers a
 * request only after the client library sent it) is kept and delivered
 * once the request is registered; at most kMaxMissed are kept (the oldest
 * goes first), and all are dropped when the session is replaced or closed.
 * A closed session fails every waiting request with 81 and type -1 and
 * then rebuilds the session (connectionDown) on this thread. Requests
 * registered on a session that has since been replaced fail the same way,
 * without a second rebuild.
 *
 * The thread holds a use of the session handle (ProxyLDWrapper::useLD)
 * while it is inside the client library, so a reconnection on another
 * thread never releases the handle under it. Callbacks run on this thread.
 */
#ifndef WEV_PROXY_PXY_RESULT_THREAD_H
#define WEV_PROXY_PXY_RESULT_THREAD_H

#include <pthread.h>

#include <unordered_map>

#include "proxy/pipeline/include/pxy_connection.h"

namespace ProxyBackend {

class ResultThread : public Ldap::Thread, public IResultThread {
 public:
  static constexpr unsigned kMaxMissed = 256;

  ResultThread(IBackendConnection& connection, Ldap::Vector<LDAPOperation*>& opList, IBackendServer& server,
               ProxyLDWrapper* wrapper);
  ~ResultThread() override;

  void setLd(ProxyLDWrapper* wrapper);
  void getResults(LDAPOperation& op) override;
  void sigCheckConnection() override;
  void decUseCount() override;
  void run() override;

  // Kept answers now (for tests and debug lines).
  unsigned missedMessages() { return m_missedMessages.size(); }

 protected:
  void wake() override;

 private:
  LDAPOperation* getOp(LDAPMessage& msg);
  entry* buildEntry(LDAP* ld, LDAPMessage& msg);
  int gotSearchEntry(LDAPOperation& op, LDAPMessage& msg, LDAP* ld);
  int gotResult(LDAPOperation& op, int type, LDAPMessage& msg, LDAP* ld);
  int gotExtendedResponse(LDAPOperation& op, LDAPMessage& msg, LDAP* ld);
  // Delivers msg to op by its type.
  void dispatch(LDAPOperation& op, LDAPMessage& msg, LDAP* ld);
  void connClosed();
  // Fails with 81 every registered request sent on a session older than
  // generation (or on it too, when inclusive), and drops the kept answers.
  void failStale(unsigned generation, bool inclusive);
  // Fails every registered request that pred picks (under m_lock).
  template <typename Pred>
  void failRegistered(Pred pred);
  void freeMissed();
  void keepMissed(LDAPMessage* msg);
  // Registers op again, with the generation it was sent on.
  void enlist(LDAPOperation& op, unsigned generation);

  IBackendConnection& m_connection;
  IBackendServer& m_server;
  Ldap::Vector<LDAPMessage*> m_missedMessages;
  ProxyLDWrapper* m_ldWrapper;
  Ldap::Vector<LDAPOperation*>& m_opList;
  bool m_checkConnection = false;
  pthread_mutex_t m_lock;
  pthread_cond_t m_signal;
  // The session generation each registered request was sent on; guarded
  // by m_genLock (taken alone).
  std::unordered_map<LDAPOperation*, unsigned> m_sentOn;
  pthread_mutex_t m_genLock;
  unsigned m_seenGeneration = 0;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_RESULT_THREAD_H
