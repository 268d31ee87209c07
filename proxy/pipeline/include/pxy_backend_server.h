/*
 * pxy_backend_server.h - one configured back-end directory server: its pool
 * of connections, one usability state for the whole pool, and the discovery
 * each successful bind starts (the root DSE is read and checked for what the
 * proxy needs, then the bind DN must prove to be an administrator there).
 * Only after the discovery is the server usable. A server lacking a required
 * feature puts the host into safe mode.
 *
 * Lock order: m_connectLock before m_executeLock and m_stateLock;
 * m_executeLock before the connections' locks and m_stateLock; m_stateLock
 * is never held while another of these is taken.
 */
#ifndef WEV_PROXY_PXY_BACKEND_SERVER_H
#define WEV_PROXY_PXY_BACKEND_SERVER_H

#include <pthread.h>

#include <atomic>
#include <vector>

#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_connection.h"
#include "proxy/pipeline/include/pxy_credentials.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/include/pxy_server.h"

namespace ProxyBackend {

extern const char* const UNKNOWN_ERROR;
extern const char* const DISCONNECT_ERROR;

class ProxyException {
 public:
  virtual ~ProxyException() = default;
  virtual const char* what() const;
};

class DisconnectedException : public ProxyException {
 public:
  DisconnectedException(const char* serverName, int port);
  DisconnectedException(const DisconnectedException& other);
  DisconnectedException& operator=(const DisconnectedException&) = delete;
  ~DisconnectedException() override;
  const char* what() const override;
  virtual void setServerName(const char* name);  // null changes nothing
  virtual int getPort();
  virtual const char* getServerName() const;

 private:
  mutable AutoFree<char> m_serverName;
  int m_port;
};

class BackendServer : public IBackendServer {
 public:
  // Extra waiting periods of waitForGoodState (SERVER_ATTEMPT_TIME replaces
  // it), and the length of one period; shared by all servers.
  static int SERVER_ATTEMPTS;
  static int WAIT_TIME_SECONDS;

  BackendServer(const char* host, int port, ServerCredentials& credentials, int poolSize);
  ~BackendServer() override;
  BackendServer(const BackendServer&) = delete;
  BackendServer& operator=(const BackendServer&) = delete;

  void setSenderThread(Ldap::Thread& thread);
  int connect();
  void disConnect();
  int reConnect();
  // True once connected; false after the periods ran out. Throws
  // DisconnectedException when the server is seen going disconnected.
  bool waitForGoodState();

  int execute(LDAPOperation& op) override;
  BackendServerState getState(bool lock) override;
  void setState(BackendServerState state) override;
  const char* getName() const override;
  int getPort() const override { return m_port; }
  const char* getServerId() override;
  // A new vector referring to the server's naming-context strings.
  Ldap::Vector<char*>* getSuffixes();
  void setConfigOnlyMode(bool on);
  bool getConfigOnlyMode();
  void checkConnections() override;
  void notFirstAttempt() override {}

  int handleResult(int type, LDAPOperation& op) override;
  int handleEntry(entry& e) override;
  int handleExtResponse(XopRequest& op) override;
  void handleReferral(List<Referral*>& refs) override;

  // The pool, in creation order (for the owner's checks and the tests).
  const std::vector<BackendConnection*>& connections() const { return m_connections; }

 protected:
  int doRootDSESearch();
  int doUserTypeExOp();
  bool parseEntryForServerId(entry& e);
  bool parseEntryForConfigMode(entry& e);
  bool parseEntryForControls(entry& e, Ldap::Vector<char*>& list);
  bool parseEntryForExtensions(entry& e, Ldap::Vector<char*>& list);
  bool parseEntryForCapabilities(entry& e, Ldap::Vector<char*>& list);
  bool parseEntryForNamingContexts(entry& e);

 private:
  pthread_mutex_t m_executeLock;
  pthread_mutex_t m_stateLock;
  pthread_cond_t m_stateChanged;
  pthread_mutex_t m_configModeLock;
  pthread_mutex_t m_connectLock;
  AutoFree<char> m_serverId;
  AutoFree<entry> m_rootDse;
  std::vector<BackendConnection*> m_connections;
  int m_poolSize;
  Ldap::Vector<char*> m_suffixes;
  BackendServerState m_state = SERVER_DISCONNECTED;
  ServerCredentials m_credentials;
  mutable AutoFree<char> m_host;
  int m_port;
  // Result threads of several connections may bring root DSEs at once:
  // exactly one is examined. Its outcome stays: a server whose root DSE
  // failed the check is never confirmed by a later user-type answer.
  std::atomic<bool> m_rootDseParsed{false};
  std::atomic<int> m_rootDseRc{0};
  bool m_configOnlyMode = false;
  bool m_waitedBefore = false;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_BACKEND_SERVER_H
