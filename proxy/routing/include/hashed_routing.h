/*
 * hashed_routing.h - what the routing table asks of a partition
 * (IRoutingInfo), and the hashed partition: the entries below one base DN
 * spread over a fixed number of server groups by the client library's DN
 * hash, partition k served by the k-th group.
 */
#ifndef WEV_PROXY_ROUTING_HASHED_ROUTING_H
#define WEV_PROXY_ROUTING_HASHED_ROUTING_H

#include "proxy/pipeline/include/ldap_vector.h"
#include "proxy/routing/include/server_group.h"

namespace ProxyBackend {

class IRoutingInfo {
 public:
  virtual ~IRoutingInfo() = default;
  virtual bool matches(const char* dn) = 0;
  virtual ServerGroup* getServerGroup(const char* dn) = 0;
  virtual void getAllServerGroups(Ldap::Vector<ServerGroup*>& out) = 0;
};

class HashedRoutingInfo : public IRoutingInfo {
 public:
  HashedRoutingInfo(const char* base, unsigned partitions);
  ~HashedRoutingInfo() override;
  HashedRoutingInfo(const HashedRoutingInfo&) = delete;
  HashedRoutingInfo& operator=(const HashedRoutingInfo&) = delete;

  // index counts partitions from 1; 80 when out of range.
  int addTarget(IBackendServer& server, unsigned index, bool readOnly);
  bool matches(const char* dn) override;
  ServerGroup* getServerGroup(const char* dn) override;
  // Appends each group not already in out, in partition order.
  void getAllServerGroups(Ldap::Vector<ServerGroup*>& out) override;
  int getSize() const { return static_cast<int>(m_partitions); }
  const char* getBase() { return m_base.get(); }

 private:
  unsigned m_partitions;
  AutoFree<char> m_base;
  Ldap::Vector<ServerGroup*> m_groups;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_HASHED_ROUTING_H
