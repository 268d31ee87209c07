// hashed_routing.cpp - the hashed partition.
#include "proxy/routing/include/hashed_routing.h"

#include <stdlib.h>
#include <string.h>

#include "client/include/dnhash.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

// Spreads the DNs below a base over a fixed set of server groups. The constructor creates one
// group per partition, addTarget() puts servers into them, and the lookups hash a DN to pick one.
// Partition numbers start at 1 and vector indices at 0, so both paths subtract one. With a null
// base no DN matches.
HashedRoutingInfo::HashedRoutingInfo(const char* base, unsigned partitions)
    : m_partitions(partitions), m_base(base ? strdup(base) : nullptr, free), m_groups(partitions, 25) {
  PXY_SCOPE(0x61090100, this);
  // The groups live as long as the back end, which hands them out.
  for (unsigned i = 0; i < partitions; ++i) m_groups.add(new ServerGroup(base, static_cast<int>(i)));
}

HashedRoutingInfo::~HashedRoutingInfo() { PXY_SCOPE(0x61090200, this); }

int HashedRoutingInfo::addTarget(IBackendServer& server, unsigned index, bool readOnly) {
  PXY_SCOPE(0x61090300, this);
  // With 3 partitions, indices 1 to 3 pass; 4 gives 3 >= 3 and is refused.
  if (index == 0 || index - 1 >= m_partitions) return 80;
  m_groups[index - 1]->add(server, readOnly);
  return 0;
}

namespace {
// The partition's group of dn, or null.
ServerGroup* groupOf(const char* dn, const char* base, unsigned partitions, Ldap::Vector<ServerGroup*>& groups) {
  if (!dn || !base) return nullptr;
  int h = get_hash_value_from_dn(dn, base, static_cast<int>(partitions));
  // With 3 partitions, hashes 1 to 3 select groups 0 to 2; anything else yields null.
  if (h < 1 || static_cast<unsigned>(h) > partitions || static_cast<unsigned>(h) > groups.size()) return nullptr;
  return groups[static_cast<unsigned>(h) - 1];
}
}  // namespace

bool HashedRoutingInfo::matches(const char* dn) {
  PXY_SCOPE(0x61090400, this);
  PXY_DATA("dn=0x%s", dn ? dn : "");
  // Uses the same lookup as getServerGroup(), so the two agree.
  return groupOf(dn, m_base.get(), m_partitions, m_groups) != nullptr;
}

ServerGroup* HashedRoutingInfo::getServerGroup(const char* dn) {
  PXY_SCOPE(0x61090500, this);
  PXY_DATA("dn=0x%s", dn ? dn : "");
  return groupOf(dn, m_base.get(), m_partitions, m_groups);
}

void HashedRoutingInfo::getAllServerGroups(Ldap::Vector<ServerGroup*>& out) {
  PXY_SCOPE(0x61090600, this);
  for (unsigned i = 0; i < m_groups.size(); ++i)
    if (out.find(m_groups[i]) == Ldap::Vector<ServerGroup*>::kNotFound) out.add(m_groups[i]);
}

}  // namespace ProxyBackend
