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

#include <chrono>
#include <unordered_map>

#include "proxy/pipeline/include/pxy_connection.h"

namespace ProxyBackend {

class ResultThread : public Ldap::Thread, public IResultThread {
 public:
  static constexpr unsigned kMaxMissed = 256;
  // The seconds between probes of an idle session.
  static constexpr int kProbeEvery = 5;

  ResultThread(IBackendConnection& connection, Ldap::Vector<LDAPOperation*>& opList, IBackendServer& server,
               ProxyLDWrapper* wrapper);
  ~ResultThread() override;

  void setLd(ProxyLDWrapper* wrapper);
  void getResults(LDAPOperation& op) override;
  void sigCheckConnection() override;
  void decUseCount() override;
  bool parkFailedSend(LDAPOperation& op, LDAP* ld) override;
  void sigAbandoned() override;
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
  // The session was lost. quiet: the server closed it on purpose (its
  // notice of disconnection came) or nothing was waiting on it, so no
  // request was lost with it and the server is not taken for down.
  void connClosed(bool quiet = false);
  // A request went unanswered past the response time-out with nothing heard
  // on the session meanwhile: the server is taken out of use, what waited
  // is failed (reads sent elsewhere) and the session rebuilt.
  void sessionHung();
  // Whether a request of the current session has waited too long.
  bool hung(unsigned generation);
  // Whether the server's notice of disconnection came on ld.
  bool noticeCame(LDAP* ld);
  // Whether a request waiting now was sent on a session silent for long.
  bool sentWhenIdle();
  // Abandons on ld (generation) the registered requests whose client
  // abandoned them, and completes them with 88.
  void reapAbandoned(LDAP* ld, unsigned generation);
  // Fails with 81 every registered request sent on a session older than
  // generation (or on it too, when inclusive), and drops the kept answers.
  void failStale(unsigned generation, bool inclusive);
  // Fails every registered request that pred picks (under m_lock).
  // A read with a group behind it that has delivered nothing yet goes back
  // to the group to be sent elsewhere; kPark: any such request waits for
  // the session's rebuild instead. The rest are completed with 81.
  enum Fate { kFail, kPark };
  template <typename Pred>
  void failRegistered(Pred pred, Fate fate = kFail);
  // Probes the session when nothing has come on it for a while.
  void maybeProbe(ProxyLDWrapper& wrapper);
  void freeMissed();
  void keepMissed(LDAPMessage* msg);
  // Registers op again, with the generation it was sent on.
  void enlist(LDAPOperation& op, unsigned generation, bool answered = false);

  IBackendConnection& m_connection;
  IBackendServer& m_server;
  Ldap::Vector<LDAPMessage*> m_missedMessages;
  ProxyLDWrapper* m_ldWrapper;
  Ldap::Vector<LDAPOperation*>& m_opList;
  bool m_checkConnection = false;
  std::atomic<bool> m_abandonAsked{false};
  pthread_mutex_t m_lock;
  pthread_cond_t m_signal;
  // The session generation each registered request was sent on; guarded
  // by m_genLock (taken alone).
  using Clock = std::chrono::steady_clock;
  struct Sent {
    unsigned generation;
    Clock::time_point at;  // sent, or its last answer came
    bool answered;         // some of its answers were delivered
  };
  std::unordered_map<LDAPOperation*, Sent> m_sentOn;
  pthread_mutex_t m_genLock;
  unsigned m_seenGeneration = 0;
  // This thread's own: when anything last came on the current session,
  // and when it was last probed.
  Clock::time_point m_lastHeard = Clock::now();
  Clock::time_point m_lastProbe = Clock::now();
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_RESULT_THREAD_H
