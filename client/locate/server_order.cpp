// server_order.cpp - what happens to the servers found for one query name
// before they join the result: the DN filter, insertion by priority, the
// weighted random order within each priority, and the cache-file search.
//
// Within a priority, servers are drawn one after the other with a chance
// proportional to their weight (RFC 2782): a uniform integer in 1..sum is
// drawn and the first server whose running weight reaches it is taken.
// Servers of weight 0 follow the weighted ones in their order of arrival.
// Weights are summed in 32 bits, so large weights cannot wrap the sum.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"

#include <strings.h>

#include <cctype>
#include <string>
#include <vector>

namespace dirclient::locate {

namespace {

std::vector<std::string> components(const char *dn) {
  std::vector<std::string> out;
  std::string all(dn);
  size_t first = all.find_first_not_of(" \t");
  if (first == std::string::npos)
    return out; // an empty DN has no components
  size_t pos = 0;
  while (true) {
    size_t comma = all.find(',', pos);
    std::string c = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t b = c.find_first_not_of(" \t");
    size_t e = c.find_last_not_of(" \t");
    out.push_back(b == std::string::npos ? std::string() : c.substr(b, e - b + 1));
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return out;
}

// Orders one group of equal priority into `output`.
void loadBalance(LocateState &st, ServerList &output, uint32_t total, ServerList &group) {
  while (!group.empty() && total > 0) {
    uint32_t r = st.rng.upTo(total);
    uint32_t running = 0;
    LDAPServerEntry *pick = nullptr;
    for (LDAPServerEntry *e = group.head; e; e = e->next) {
      if (e->weight == 0)
        continue;
      running += e->weight;
      if (r <= running) {
        pick = e;
        break;
      }
    }
    if (!pick)
      break; // cannot happen while total is the sum of the group's weights
    CL_DEBUG(kLevelTrace, "ldapdns: loadBalance select: %d %f %d/%u %s\n", pick->priority,
             static_cast<double>(r) / total, pick->weight, total, pick->host ? pick->host : "");
    unlinkEntry(group, pick);
    appendEntry(output, pick);
    total -= pick->weight;
  }
  while (LDAPServerEntry *e = group.head) {
    unlinkEntry(group, e);
    appendEntry(output, e);
  }
}

} // namespace

int filterCmp(const char *filter, const char *suffix) {
  if (!filter)
    return 1;
  if (!suffix)
    return 0;
  std::vector<std::string> f = components(filter), s = components(suffix);
  size_t i = f.size(), j = s.size();
  while (i > 0) {
    if (j == 0)
      return 0;
    const std::string &a = f[--i], &b = s[--j];
    if (a.size() != b.size() || strncasecmp(a.c_str(), b.c_str(), a.size()) != 0)
      return 0;
  }
  return 1;
}

void insertElement(LocateState &st, LDAPServerEntry *e) {
  for (LDAPServerEntry *at = st.found.head; at; at = at->next) {
    if (at->priority > e->priority) {
      e->next = at;
      e->prev = at->prev;
      if (at->prev)
        at->prev->next = e;
      else
        st.found.head = e;
      at->prev = e;
      return;
    }
  }
  appendEntry(st.found, e);
}

void redistributeLoad(LocateState &st) {
  if (!st.found.head || !st.found.head->next)
    return;
  ServerList out;
  while (!st.found.empty()) {
    ServerList group;
    unsigned short prio = st.found.head->priority;
    uint32_t total = 0;
    while (st.found.head && st.found.head->priority == prio) {
      LDAPServerEntry *e = st.found.head;
      unlinkEntry(st.found, e);
      appendEntry(group, e);
      total += e->weight;
    }
    if (group.head == group.tail || total == 0) {
      while (LDAPServerEntry *e = group.head) {
        unlinkEntry(group, e);
        appendEntry(out, e);
      }
    } else {
      loadBalance(st, out, total, group);
    }
  }
  st.found = out;
}

void appendDomainList(LocateState &st) {
  while (LDAPServerEntry *e = st.found.head) {
    unlinkEntry(st.found, e);
    appendEntry(st.result, e);
  }
}

int searchConf(LocateState &st) {
  freeList(st.found);
  for (const LDAPServerEntry *e = st.cache.head; e; e = e->next) {
    if (!e->service || !e->domain || strcasecmp(e->service, st.serviceName.c_str()) != 0 ||
        strcasecmp(e->domain, st.domain.c_str()) != 0 || !filterCmp(st.dnFilter, e->suffix))
      continue;
    LDAPServerEntry *c = copyEntry(e);
    if (!c) {
      freeList(st.found);
      return kNoMemory;
    }
    CL_DEBUG(kLevelTrace, "ldapdns: CONF record found: %d %d %d %s\n", c->priority, c->weight,
             c->port, c->host ? c->host : "");
    insertElement(st, c);
  }
  if (st.found.empty()) {
    CL_DEBUG(kLevelTrace, "ldapdns: no LDAP servers found in configuration file\n");
    return kNoServers;
  }
  redistributeLoad(st);
  appendDomainList(st);
  return 0;
}

} // namespace dirclient::locate
