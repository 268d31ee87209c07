// proxy_router.cpp - the routing table and its group searches.
#include "proxy/routing/include/proxy_router.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_util.h"

namespace ProxyBackend {

namespace {
// Maps DNs to the server groups that hold them, through a table of partitions sorted by the DN
// count of their base. A partition is created first, gets its servers next and can then be given
// write servers by id. Group searches fill a caller's list with newly made inner lists that the
// caller must clean up, while the groups in them stay with their partitions. The group searches
// for a DN throw DnMatchException when no partition fits. The router's own answer-handler methods
// take no action.
void* self(const void* p) { return const_cast<void*>(p); }
const char* shown(const char* s) { return s ? s : "NULL"; }

Ldap::Vector<ServerGroup*>* allGroupsOf(IRoutingInfo& info) {
  auto* inner = new Ldap::Vector<ServerGroup*>(25, 25);
  info.getAllServerGroups(*inner);
  return inner;
}

void emptyList(GroupList& list) { cleanupGroupListList(list); }
}  // namespace

const char* const DN_ERROR = "The DN specified did not match any of the held containers.";

DnMatchException::DnMatchException(const char* dn) : m_dn(dn ? strdup(dn) : nullptr, free) {
  PXY_SCOPE(0x61060100, this);
}

// The owning pointer to the DN cannot be copied, so the new exception gets its own copy of the
// string; a null DN stays null.
DnMatchException::DnMatchException(const DnMatchException& other) : ProxyException(other), m_dn(nullptr, free) {
  PXY_SCOPE(0x61060200, this);
  const char* dn = const_cast<DnMatchException&>(other).getDn();
  if (dn) m_dn.reset(strdup(dn));
}

DnMatchException::~DnMatchException() { PXY_SCOPE(0x61060300, this); }

const char* DnMatchException::what() const {
  PXY_SCOPE(0x61060700, this);
  return DN_ERROR;
}

const char* DnMatchException::getDn() {
  PXY_SCOPE(0x61060500, this);
  return m_dn.get();
}

// A null leaves the DN already held.
void DnMatchException::setDn(const char* dn) {
  PXY_SCOPE(0x61060600, this);
  PXY_DATA("0x%s", dn ? dn : "");
  if (dn) m_dn.reset(strdup(dn));
}

RoutingTableEntry::RoutingTableEntry(const char* base) : m_base(base ? strdup(base) : nullptr, free) {}

RoutingTableEntry::~RoutingTableEntry() = default;

const char* RoutingTableEntry::getBase() {
  PXY_SCOPE(0x61270300, this);
  return m_base.get();
}

IRoutingInfo* RoutingTableEntry::getInfo() {
  PXY_SCOPE(0x61270400, this);
  return m_info.get();
}

void RoutingTableEntry::setInfo(IRoutingInfo* info) {
  PXY_SCOPE(0x61270500, this);
  m_info.reset(info);
}

ProxyRouter::ProxyRouter() : m_table(25, 25) {
  PXY_SCOPE(0x61220100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::ProxyRouter\n", self(this));
}

ProxyRouter::~ProxyRouter() {
  PXY_SCOPE(0x61220200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::~ProxyRouter\n", self(this));
  // The router goes with the back end: its entries, their partitions and
  // the groups go too, unless a request still holds a group.
  std::vector<ServerGroup*> groups;
  // The groups are gathered before the entry is deleted, because its info is what lists them, and
  // deleted after the last entry, so no partition is left that points at them.
  for (RoutingTableEntry* e : entries()) {
    Ldap::Vector<ServerGroup*> all(25, 25);
    if (IRoutingInfo* info = e->getInfo()) info->getAllServerGroups(all);
    for (unsigned i = 0; i < all.size(); ++i) groups.push_back(all[i]);
    delete e;
  }
  m_table.clear();
  for (ServerGroup* g : groups)
    if (g->refCount().get() <= 0) delete g;
}

// A snapshot: loops over it are not disturbed by an insertion into the table, but the entries are
// still the table's own.
std::vector<RoutingTableEntry*> ProxyRouter::entries() {
  std::vector<RoutingTableEntry*> out;
  unsigned n = m_table.size();
  for (unsigned i = 0; i < n; ++i) out.push_back(m_table[i]);
  return out;
}

// Compares the base byte for byte, case included, whereas isPartition() and findTreeGroups()
// ignore case; pass a base as it was created. A null or unknown base gives null.
RoutingTableEntry* ProxyRouter::getTableEntry(const char* base) {
  PXY_SCOPE(0x61220300, this);
  PXY_DATA("base=%s", shown(base));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::getTableEntry( %s )\n", self(this), shown(base));
  RoutingTableEntry* found = nullptr;
  if (base)
    for (RoutingTableEntry* e : entries())
      if (e->getBase() && strcmp(e->getBase(), base) == 0) {
        found = e;
        break;
      }
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::getTableEntry( %s ) returning %p\n", self(this), shown(base), self(found));
  return found;
}

// Puts the entry before the first one with an equal or higher count, so the counts stay in rising
// order: a 2 put into 1, 2, 3 goes to index 1, ahead of the old 2. The table then owns the entry.
void ProxyRouter::insertSorted(RoutingTableEntry& entry) {
  PXY_SCOPE(0x61221500, this);
  unsigned depth = getDnCount(entry.getBase());
  std::vector<RoutingTableEntry*> all = entries();
  for (unsigned i = 0; i < all.size(); ++i) {
    if (getDnCount(all[i]->getBase()) >= depth) {
      m_table.insert(i, &entry);
      return;
    }
  }
  m_table.add(&entry);
}

// A base can be created once; a second attempt returns 80 and changes nothing. The info goes to
// the entry and the entry to the table, which the router's destructor empties.
int ProxyRouter::createHashedPartition(const char* base, unsigned partitions) {
  PXY_SCOPE(0x61220A00, this);
  PXY_DATA("base=%s,sz=%d", shown(base), static_cast<int>(partitions));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::createHashedPartition( %s, %d )\n", self(this), shown(base),
            static_cast<int>(partitions));
  if (getTableEntry(base)) {
    PXY_DEBUG(0xC8010000, "%p RoutingTable::createHashedPartition Entry already exists for %s\n", self(this),
              shown(base));
    return 80;
  }
  auto* entry = new RoutingTableEntry(base);
  entry->setInfo(new HashedRoutingInfo(base, partitions));
  insertSorted(*entry);
  dumpTable();
  return 0;
}

int ProxyRouter::addHashedTarget(const char* base, unsigned index, IBackendServer& server, bool readOnly) {
  PXY_SCOPE(0x61220B00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::addHashedTarget( %s, %d, %p, %d )\n", self(this), shown(base),
            static_cast<int>(index), self(&server), readOnly ? 1 : 0);
  RoutingTableEntry* e = getTableEntry(base);
  auto* hashed = e ? dynamic_cast<HashedRoutingInfo*>(e->getInfo()) : nullptr;
  if (!hashed) return 80;
  return hashed->addTarget(server, index, readOnly);
}

// True only if each group of the partition accepted the server. The loop stops at the first
// refusal, and groups before it keep the new master. A base without an entry or without groups
// gives false.
bool ProxyRouter::addMasterTarget(const char* base, const char* serverId) {
  PXY_SCOPE(0x61220F00, this);
  PXY_DATA("base=%s,server=%s", shown(base), shown(serverId));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::addMasterTarget(%s,%s) entered \n", self(this), shown(base),
            shown(serverId));
  RoutingTableEntry* e = getTableEntry(base);
  IRoutingInfo* info = e ? e->getInfo() : nullptr;
  if (!info) return false;
  Ldap::Vector<ServerGroup*> groups(25, 25);
  info->getAllServerGroups(groups);
  bool result = false;
  for (unsigned i = 0; i < groups.size(); ++i) {
    result = groups[i]->makeMaster(serverId);
    if (!result) return false;
  }
  return result;
}

void ProxyRouter::findBaseGroup(GroupList& list, const char* dn) { selectLongestBases(list, dn, false); }

void ProxyRouter::findAllBaseGroups(GroupList& list, const char* dn) { selectLongestBases(list, dn, true); }

// The partitions that hold dn and have the longest base (in bytes): the
// group of dn in one inner list, or all groups of each, one list apiece.
void ProxyRouter::selectLongestBases(GroupList& list, const char* dn, bool allGroups) {
  PXY_SCOPE(0x61220600, this);
  PXY_DATA("dn=%s", shown(dn));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findBaseGroups( %p, %s )\n", self(this), self(&list), shown(dn));
  // Take the bases O=X (3 bytes) and OU=B,O=X (8 bytes), both matching CN=A,OU=B,O=X. The first
  // sets best to 3; the second is longer, empties the list and sets best to 8. Met the other way
  // round, the shorter one is skipped because 3 < 8. Matches of equal length are both kept.
  size_t best = 0;
  bool found = false;
  for (RoutingTableEntry* e : entries()) {
    const char* base = e->getBase();
    IRoutingInfo* info = e->getInfo();
    if (!base || !info || strlen(base) < best || !info->matches(dn)) continue;
    ServerGroup* group = allGroups ? nullptr : info->getServerGroup(dn);
    // This comes before the list is emptied, so a longer base that has no group for dn does not
    // cost the result of a shorter one.
    if (!allGroups && !group) continue;
    if (strlen(base) > best) {
      best = strlen(base);
      // The first match also clears what the caller had in the list, so this search replaces its
      // contents where the others add to it.
      emptyList(list);
    }
    if (allGroups) {
      list.add(allGroupsOf(*info));
    } else {
      if (list.size() == 0) list.add(new Ldap::Vector<ServerGroup*>(25, 25));
      list[0]->add(group);
    }
    found = true;
    PXY_DEBUG(0xC8010000, "%p ProxyRouter::findBaseGroups found group\n", self(this));
  }
  if (!found) throw DnMatchException("");
  PXY_DEBUG(0xC8010000, "ProxyRouter::findBaseGroups %s maps to %d server groups\n", shown(dn),
            static_cast<int>(list.size()));
  debugServerList(list);
}

// Collects what serves the subtree at dn: the group that holds dn itself, then all groups of the
// partitions whose base lies under dn. For dn O=X the base OU=B,O=X is taken. The throw depends on
// the list's size, so pass it in empty.
void ProxyRouter::findChildGroups(GroupList& list, const char* dn) {
  PXY_SCOPE(0x61220700, this);
  PXY_DATA("dn=%s", shown(dn));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findChildGroups( %p, %s )\n", self(this), self(&list), shown(dn));
  // This has to precede the loop, because findBaseGroup() empties the list when it finds a match.
  if (!isPartition(dn)) {
    try {
      findBaseGroup(list, dn);
    } catch (DnMatchException&) {
      // A DN no partition holds adds nothing here.
    }
  }
  for (RoutingTableEntry* e : entries()) {
    const char* base = e->getBase();
    IRoutingInfo* info = e->getInfo();
    if (!base || !info || !dn || !dn_issuffix_norm(base, dn)) continue;
    PXY_DEBUG(0xC8010000, "%p ProxyRouter::findChildGroups found match %s %s\n", self(this), base, dn);
    list.add(allGroupsOf(*info));
  }
  if (list.size() == 0) throw DnMatchException("");
  PXY_DEBUG(0xC8010000, "ProxyRouter::findChildGroups %s maps to %d server groups\n", shown(dn),
            static_cast<int>(list.size()));
  debugServerList(list);
}

// The mirror image of findChildGroups(): the suffix test has its arguments swapped, so bases above
// dn are taken. For CN=A,OU=B,O=X both OU=B,O=X and O=X match, and each adds an inner list with
// all its groups.
void ProxyRouter::findParentGroups(GroupList& list, const char* dn) {
  PXY_SCOPE(0x61220800, this);
  PXY_DATA("dn=%s", shown(dn));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findParentGroups( %p, %s )\n", self(this), self(&list), shown(dn));
  bool found = false;
  for (RoutingTableEntry* e : entries()) {
    const char* base = e->getBase();
    IRoutingInfo* info = e->getInfo();
    if (!base || !info || !dn || !dn_issuffix_norm(dn, base)) continue;
    PXY_DEBUG(0xC8010000, "%p ProxyRouter::findParentGroups found match %s %s\n", self(this), dn, base);
    list.add(allGroupsOf(*info));
    found = true;
  }
  if (!found) throw DnMatchException("");
  PXY_DEBUG(0xC8010000, "ProxyRouter::findParentGroups %s maps to %d server groups\n", shown(dn),
            static_cast<int>(list.size()));
  debugServerList(list);
}

// Tries three cases in order for each partition: dn is the base, dn is held by the partition, or
// one lies under the other. The order matters, since a held DN can also pass the suffix test and
// would then draw in all groups in place of its one.
void ProxyRouter::findTreeGroups(GroupList& list, const char* dn) {
  PXY_SCOPE(0x61220500, this);
  PXY_DATA("dn=%s", shown(dn));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findTreeGroups( %p, %s )\n", self(this), self(&list), shown(dn));
  bool found = false;
  for (RoutingTableEntry* e : entries()) {
    const char* base = e->getBase();
    IRoutingInfo* info = e->getInfo();
    if (!base || !info || !dn) continue;
    auto* inner = new Ldap::Vector<ServerGroup*>(25, 25);
    if (strcasecmp(dn, base) == 0) {
      info->getAllServerGroups(*inner);
      found = true;
      PXY_DEBUG(0xC8010000, "%p ProxyRouter::findTreeGroups %s == %s\n", self(this), dn, base);
    } else if (info->matches(dn)) {
      if (ServerGroup* g = info->getServerGroup(dn)) inner->add(g);
      // Set even when no group came back, so a DN that a partition holds does not raise the
      // exception, though the list may stay empty.
      found = true;
      PXY_DEBUG(0xC8010000, "%p ProxyRouter::findTreeGroups info %p matches %s\n", self(this), self(info), dn);
    } else if (dn_issuffix_norm(dn, base) || dn_issuffix_norm(base, dn)) {
      info->getAllServerGroups(*inner);
      found = true;
      PXY_DEBUG(0xC8010000, "%p ProxyRouter::findTreeGroups dn_issuffix %s %s\n", self(this), dn, base);
    }
    PXY_DEBUG(0xC8010000, "%p ProxyRouter::findTreeGroups found %d groups\n", self(this),
              static_cast<int>(inner->size()));
    // The list takes over a filled inner list; an empty one is deleted here, so this search adds
    // no empty inner lists.
    if (inner->size() > 0)
      list.add(inner);
    else
      delete inner;
  }
  if (!found) throw DnMatchException("");
  PXY_DEBUG(0xC8010000, "ProxyRouter::findTreeGroups %s maps to %d server groups\n", dn,
            static_cast<int>(list.size()));
  debugServerList(list);
}

// Adds one inner list per partition in table order, even an empty one, and does not throw for an
// empty table.
void ProxyRouter::getAllGroups(GroupList& list) {
  PXY_SCOPE(0x61220900, this);
  for (RoutingTableEntry* e : entries())
    if (IRoutingInfo* info = e->getInfo()) list.add(allGroupsOf(*info));
}

// cn=pwdpolicy does not count as a partition, even if the table had such a base. Case is ignored.
bool ProxyRouter::isPartition(const char* dn) {
  PXY_SCOPE(0x61220E00, this);
  PXY_DATA("dn=%s", shown(dn));
  if (!dn || strcasecmp(dn, "cn=pwdpolicy") == 0) return false;
  for (RoutingTableEntry* e : entries())
    if (e->getBase() && strcasecmp(e->getBase(), dn) == 0) return true;
  return false;
}

// partitions is written in two cases: the size for a hashed base, and 1 for cn=pwdpolicy although
// the result is false. Otherwise it keeps the caller's value, so set it beforehand.
bool ProxyRouter::isHashedPartition(const char* dn, int& partitions) {
  if (!dn) return false;
  if (strcasecmp(dn, "cn=pwdpolicy") == 0) {
    partitions = 1;
    return false;
  }
  for (RoutingTableEntry* e : entries()) {
    if (!e->getBase() || strcasecmp(e->getBase(), dn) != 0) continue;
    auto* hashed = dynamic_cast<HashedRoutingInfo*>(e->getInfo());
    if (!hashed) return false;
    partitions = hashed->getSize();
    return true;
  }
  return false;
}

// The strings are the entries' own: do not free them or use them after the router is gone. They
// are added in table order.
void ProxyRouter::getPartitionBases(Ldap::Vector<char*>& out) {
  PXY_SCOPE(0x61220D00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::getPartitionBases entered\n", self(this));
  for (RoutingTableEntry* e : entries()) out.add(const_cast<char*>(e->getBase()));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::getPartitionBases\n", self(this));
  for (unsigned i = 0; i < out.size(); ++i) PXY_DEBUG(0xC8010000, "  %s\n", shown(out[i]));
}

// Appends the bases under dn that the given group serves. The strings are borrowed from the
// entries, and out is not cleared first.
void ProxyRouter::findChildPartitions(Ldap::Vector<char*>& out, ServerGroup& group, const char* dn) {
  PXY_SCOPE(0x61221700, this);
  PXY_DATA("dn=%s", shown(dn));
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findChildPartitions( %p, %p, %s )\n", self(this), self(&out), self(&group),
            shown(dn));
  if (!isPartition(dn)) findBasePartition(out, group, dn);
  for (RoutingTableEntry* e : entries()) {
    const char* base = e->getBase();
    IRoutingInfo* info = e->getInfo();
    if (!base || !info || !dn || !dn_issuffix_norm(base, dn)) continue;
    PXY_DEBUG(0xC8010000, "%p ProxyRouter::findChildPartitions found match %s %s\n", self(this), base, dn);
    Ldap::Vector<ServerGroup*> groups(25, 25);
    info->getAllServerGroups(groups);
    for (unsigned i = 0; i < groups.size(); ++i) {
      // Groups are compared by value, so an equal group in another object counts too. The break
      // keeps a base from being added once per matching group.
      if (*groups[i] == group) {
        out.add(const_cast<char*>(base));
        break;
      }
    }
  }
  PXY_DEBUG(0xC8010000, "%p ProxyRouter::findChildPartitions found %d partitions for %s\n", self(this),
            static_cast<int>(out.size()), shown(dn));
}

void ProxyRouter::findBasePartition(Ldap::Vector<char*>&, ServerGroup&, const char*) {
  PXY_SCOPE(0x61221600, this);
}

void ProxyRouter::getSuffixes(Ldap::Vector<char*>&) { PXY_SCOPE(0x61220C00, this); }

// Compares the first group found for each DN by findBaseGroup(). A DN that no partition holds
// leaves its list empty, which makes the answer false and not an exception; two such DNs are
// therefore not the same either.
bool ProxyRouter::isSameServer(const char* dnA, const char* dnB) {
  GroupList a(25, 25), b(25, 25);
  try {
    findBaseGroup(a, dnA);
  } catch (DnMatchException&) {
  }
  try {
    findBaseGroup(b, dnB);
  } catch (DnMatchException&) {
  }
  bool same = a.size() > 0 && b.size() > 0 && a[0]->size() > 0 && b[0]->size() > 0 && *(*a[0])[0] == *(*b[0])[0];
  cleanupGroupListList(a);
  cleanupGroupListList(b);
  return same;
}

void ProxyRouter::dumpTable() {
  PXY_SCOPE(0x61220400, this);
  if (!trcEventsOn(trace::kDebugMask)) return;
  PXY_DEBUG(0xC8010000, "ROUTING TABLE\n");
  for (RoutingTableEntry* e : entries()) {
    PXY_DEBUG(0xC8010000, "  %s\n", shown(e->getBase()));
    IRoutingInfo* info = e->getInfo();
    if (!info) continue;
    Ldap::Vector<ServerGroup*> groups(25, 25);
    info->getAllServerGroups(groups);
    for (unsigned i = 0; i < groups.size(); ++i) {
      for (IBackendServer* s : groups[i]->readList())
        PXY_DEBUG(0xC8010000, "    %s: %s:%d\n", "READ", s->getName(), s->getPort());
      for (IBackendServer* s : groups[i]->writeList())
        PXY_DEBUG(0xC8010000, "    %s: %s:%d\n", "WRITE", s->getName(), s->getPort());
    }
  }
}

// The number printed is the place within an inner list, so it starts at 0 again for each one.
void ProxyRouter::debugServerList(GroupList& list) {
  PXY_SCOPE(0x61221400, this);
  if (!trcEventsOn(trace::kDebugMask)) return;
  for (unsigned i = 0; i < list.size(); ++i) {
    Ldap::Vector<ServerGroup*>* inner = list[i];
    if (!inner) continue;
    for (unsigned j = 0; j < inner->size(); ++j) {
      std::string writes, reads;
      for (IBackendServer* s : (*inner)[j]->writeList()) writes += std::string(s->getServerId()) + ", ";
      for (IBackendServer* s : (*inner)[j]->readList()) reads += std::string(s->getServerId()) + ", ";
      PXY_DEBUG(0xC8010000, "ServerGroup %d contains the following write servers: %s\n", static_cast<int>(j),
                writes.c_str());
      PXY_DEBUG(0xC8010000, "ServerGroup %d contains the following read servers: %s\n", static_cast<int>(j),
                reads.c_str());
    }
  }
}

// Accepts the answer without looking at it and reports 0, which handleResult() in the operation
// handler also returns once an answer is merged.
int ProxyRouter::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61221000, this);
  PXY_DATA("type=%d,op=0x%p", type, self(&op));
  return 0;
}

int ProxyRouter::handleExtResponse(XopRequest&) {
  PXY_SCOPE(0x61221100, this);
  return 0;
}

int ProxyRouter::handleEntry(entry&) {
  PXY_SCOPE(0x61221200, this);
  return 0;
}

void ProxyRouter::handleReferral(List<Referral*>&) { PXY_SCOPE(0x61221300, this); }

}  // namespace ProxyBackend
