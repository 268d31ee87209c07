/*
 * proxy_router.h - the proxy back end's routing table: one entry per
 * configured partition, ordered by depth (shallowest first; among equal
 * depths the latest first), and the questions the handlers ask of it:
 * which server groups hold a DN, lie below or above it, or all of them.
 *
 * The table is filled while the back end is configured and only read
 * afterwards; each access to it takes the vector's own mutex.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_ROUTER_H
#define WEV_PROXY_ROUTING_PROXY_ROUTER_H

#include "proxy/pipeline/include/ldap_vector.h"
#include "proxy/routing/include/hashed_routing.h"

namespace ProxyBackend {

extern const char* const DN_ERROR;

class DnMatchException : public ProxyException {
 public:
  explicit DnMatchException(const char* dn);
  DnMatchException(const DnMatchException& other);
  DnMatchException& operator=(const DnMatchException&) = delete;
  ~DnMatchException() override;
  const char* what() const override;
  virtual const char* getDn();
  virtual void setDn(const char* dn);  // null changes nothing

 private:
  AutoFree<char> m_dn;
};

class RoutingTableEntry {
 public:
  explicit RoutingTableEntry(const char* base);
  virtual ~RoutingTableEntry();
  RoutingTableEntry(const RoutingTableEntry&) = delete;
  RoutingTableEntry& operator=(const RoutingTableEntry&) = delete;
  const char* getBase();
  IRoutingInfo* getInfo();
  void setInfo(IRoutingInfo* info);  // owns it; the previous one is deleted

 private:
  AutoFree<char> m_base;
  AutoDelete<IRoutingInfo> m_info;
};

using GroupList = Ldap::Vector<Ldap::Vector<ServerGroup*>*>;

class ProxyRouter : public LDAPCallback {
 public:
  ProxyRouter();
  ~ProxyRouter() override;
  ProxyRouter(const ProxyRouter&) = delete;
  ProxyRouter& operator=(const ProxyRouter&) = delete;

  int createHashedPartition(const char* base, unsigned partitions);
  int addHashedTarget(const char* base, unsigned index, IBackendServer& server, bool readOnly);
  bool addMasterTarget(const char* base, const char* serverId);
  RoutingTableEntry* getTableEntry(const char* base);

  // Each throws DnMatchException ("") when no partition answers.
  void findBaseGroup(GroupList& list, const char* dn);
  void findAllBaseGroups(GroupList& list, const char* dn);
  void findChildGroups(GroupList& list, const char* dn);
  void findParentGroups(GroupList& list, const char* dn);
  void findTreeGroups(GroupList& list, const char* dn);
  void getAllGroups(GroupList& list);

  bool isPartition(const char* dn);
  bool isHashedPartition(const char* dn, int& partitions);
  void getPartitionBases(Ldap::Vector<char*>& out);
  void findChildPartitions(Ldap::Vector<char*>& out, ServerGroup& group, const char* dn);
  void findBasePartition(Ldap::Vector<char*>& out, ServerGroup& group, const char* dn);
  void getSuffixes(Ldap::Vector<char*>& out);
  bool isSameServer(const char* dnA, const char* dnB);
  void dumpTable();
  void debugServerList(GroupList& list);

  int handleResult(int type, LDAPOperation& op) override;
  int handleExtResponse(XopRequest& op) override;
  int handleEntry(entry& e) override;
  void handleReferral(List<Referral*>& refs) override;

 private:
  void insertSorted(RoutingTableEntry& entry);
  void selectLongestBases(GroupList& list, const char* dn, bool allGroups);
  // The entries, copied out of the table under its mutex.
  std::vector<RoutingTableEntry*> entries();

  Ldap::Vector<RoutingTableEntry*> m_table;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_ROUTER_H
