/*
 * server_group.h - the servers that hold one slice of a partition. Reads go
 * round robin over all of them, writes stay with one writable server, and
 * both fail over to the next ready server when the chosen one is down. The
 * group is also the connection-down callback of what it sends, and sends
 * such requests again.
 *
 * Group states (BackendServerState values): 0 normal; 5 read servers
 * exhausted; 6 write servers exhausted; 1 both; 3 and 4 working again after
 * 5 and 6. An exhausted group sends again as soon as one of its servers is
 * ready again.
 */
#ifndef WEV_PROXY_ROUTING_SERVER_GROUP_H
#define WEV_PROXY_ROUTING_SERVER_GROUP_H

#include <pthread.h>

#include <vector>

#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_server.h"

namespace ProxyBackend {

extern const char* const SERVER_ERROR;

class NoMoreServersException : public ProxyException {
 public:
  NoMoreServersException();
  NoMoreServersException(const NoMoreServersException& other);
  NoMoreServersException& operator=(const NoMoreServersException&) = delete;
  ~NoMoreServersException() override;
  const char* what() const override;
  virtual const char* getDn();
  virtual void setDn(const char* dn);  // null changes nothing

 private:
  AutoFree<char> m_dn;
};

constexpr BackendServerState GROUP_READS_BACK = static_cast<BackendServerState>(3);
constexpr BackendServerState GROUP_WRITES_BACK = static_cast<BackendServerState>(4);
constexpr BackendServerState GROUP_READS_EXHAUSTED = static_cast<BackendServerState>(5);
constexpr BackendServerState GROUP_WRITES_EXHAUSTED = static_cast<BackendServerState>(6);

extern int globalServerGroupCounter;

class ServerGroup : public LDAPCallback {
 public:
  using ServerList = std::vector<IBackendServer*>;
  using Advance = void (ServerGroup::*)(bool);
  using Current = unsigned (ServerGroup::*)();

  ServerGroup(const char* base, int index);
  ~ServerGroup() override;
  ServerGroup(const ServerGroup&) = delete;
  ServerGroup& operator=(const ServerGroup&) = delete;

  void add(IBackendServer& server, bool readOnly);
  bool makeMaster(const char* serverId);
  void setBase(const char* base);
  const char* getBase() { return m_base.get(); }
  int getPartition() const { return m_partition; }
  int getGroupNumber() const { return m_groupNumber; }

  // 0 handed to a server; -101 already sent to one of this group's servers
  // by the same caller; 1 no server could take it; 81 the server is down;
  // else the server's own code.
  int execute(ServerList* alreadySent, LDAPOperation& op);
  int executeReadOp(ServerList* alreadySent, LDAPOperation& op);
  int executeWriteOp(ServerList* alreadySent, LDAPOperation& op);

  void incReadNdx(bool advance);
  void incWriteNdx(bool advance);
  unsigned getReadIndex();
  unsigned getWriteIndex();
  BackendServerState getState(bool lock);
  void setState(const BackendServerState state);
  bool operator==(ServerGroup& other);

  int handleResult(int type, LDAPOperation& op) override;

  // Copies of the lists (for the routing table and the tests).
  ServerList readList();
  ServerList writeList();

 private:
  int executeOp(ServerList* alreadySent, LDAPOperation& op, ServerList& list, Advance advance, Current current);
  int doFailOver(LDAPOperation& op, ServerList& list, Advance advance, Current current);
  static bool isAlreadySent(ServerList* alreadySent, ServerList& list);
  bool anyReady(ServerList& list);
  // The first server of list that is ready, else null.
  IBackendServer* firstReady(ServerList& list);
  int executePath(ServerList* alreadySent, LDAPOperation& op, bool write);

  pthread_mutex_t m_lock;
  unsigned m_readIndex = 0;
  unsigned m_writeIndex = 0;
  ServerList m_readList;
  ServerList m_writeList;
  pthread_mutex_t m_stateLock;
  BackendServerState m_state = SERVER_CONNECTED;
  AutoFree<char> m_base;
  int m_groupNumber;
  int m_partition;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_SERVER_GROUP_H
