/*
 * global_admin_group.h - the members of the global administration group,
 * whose binds the proxy answers itself, and the thread that keeps them
 * current and checks the back-end servers' connections.
 *
 * The cache is filled by a chain of requests the group object is the
 * callback of: the group entry's search gives the members, each member's
 * base search its entry with its password values, and each member's
 * account-status request whether it may be admitted. A member is admitted
 * only once its status answer was 0 for its latest entry; a locked or
 * expired member leaves the cache. Only members the latest group entry
 * lists are cached: a member's entry that comes after a group entry which
 * no longer lists it (a search of an earlier refresh answered late) is
 * dropped.
 *
 * m_lock (not recursive) serialises the cache's walks and changes. Requests
 * are only queued while it is held; answers wait for it on their own result
 * threads.
 */
#ifndef WEV_PROXY_ROUTING_GLOBAL_ADMIN_GROUP_H
#define WEV_PROXY_ROUTING_GLOBAL_ADMIN_GROUP_H

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/include/pxy_server.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/server_group.h"

namespace ProxyBackend {

extern const char* const ORV_POLICIES;
extern const char* const GLOBAL_ADMIN_GROUP;
extern const char* const MEMBER_ATTR;
extern const char* const PASSWD_ATTR;
extern const char* const WILDCARD_FILTER;

class GlobalAdminGroup : public LDAPCallback {
 public:
  explicit GlobalAdminGroup(ProxyRouter& router);
  ~GlobalAdminGroup() override;
  GlobalAdminGroup(const GlobalAdminGroup&) = delete;
  GlobalAdminGroup& operator=(const GlobalAdminGroup&) = delete;

  int handleResult(int type, LDAPOperation& op) override;
  int handleExtResponse(XopRequest& op) override;
  int handleEntry(entry& e) override;
  void handleReferral(List<Referral*>& refs) override;

  // True when dn (exactly the member's normalised DN) names an admitted
  // member and password matches one of its stored password values.
  bool checkCredentials(const char* dn, const char* password);

  // The group that takes the member searches and status requests; set
  // once before the first refresh.
  void setServerGroup(ServerGroup* group) { m_serverGroup.store(group); }
  ServerGroup* getServerGroup() { return m_serverGroup.load(); }
  // The members cached, admitted or not.
  size_t cachedMembers();

  // Appends every value of every attribute of e (its own texts).
  static bool parseEntryForMembers(entry& e, Ldap::Vector<char*>& members);

 private:
  struct Member {
    entry* e;        // a copy, its e_ndn the key
    bool admitted;   // its status answer for this copy was 0
  };
  int handleGroupEntry(entry& e, const char* ndn);
  int handleMemberEntry(entry& e, const char* ndn);
  void dropMember(size_t i);

  std::vector<Member> m_cache;
  std::vector<std::string> m_listed;  // the latest group entry's members, normalised
  ProxyRouter& m_router;
  pthread_mutex_t m_lock;
  std::atomic<ServerGroup*> m_serverGroup{nullptr};
};

class GlobalAdminGroupThread : public Ldap::Thread {
 public:
  static constexpr int kDefaultPeriod = 30;
  static constexpr int kCheckEvery = 5;

  GlobalAdminGroupThread(ProxyRouter& router, GlobalAdminGroup& group);
  ~GlobalAdminGroupThread() override;

  void setAllServers(std::vector<IBackendServer*>& servers) { m_allServers = servers; }
  int getPeriod() const { return m_period; }

  void run() override;
  // Finds the server group of cn=orvpolicies and gives it to the group;
  // false (the thread ends) when none holds it.
  bool setUp();
  // The work of second tick: the group search every period, the servers'
  // connection checks every fifth second.
  void pass(int tick);

 private:
  ProxyRouter& m_router;
  GlobalAdminGroup& m_adminGroup;
  int m_period = kDefaultPeriod;
  std::vector<IBackendServer*> m_allServers;
  int m_ticks = 0;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_GLOBAL_ADMIN_GROUP_H
