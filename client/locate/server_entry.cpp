// server_entry.cpp - located-server entries and the lists they form:
// making, copying, linking and freeing them, and the public release calls.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"

#include <cstdlib>
#include <cstring>

namespace dirclient::locate {

// Zero filling matters: setText and freeEntry pass the text fields to free(), which accepts null
// but not stray values.
LDAPServerEntry *newEntry() {
  return static_cast<LDAPServerEntry *>(std::calloc(1, sizeof(LDAPServerEntry)));
}

// Does not touch the neighbours; an entry still in a list that lives on must go through
// unlinkEntry first.
void freeEntry(LDAPServerEntry *e) {
  if (!e)
    return;
  char *texts[] = {e->host, e->suffix, e->service, e->domain, e->vendor, e->info};
  for (char *t : texts)
    std::free(t);
  std::free(e);
}

bool setText(char **field, const char *text) {
  char *copy = nullptr;
  // Copying before freeing keeps the old value when memory runs out, and lets text point into the
  // field being replaced.
  if (text && !(copy = strdup(text)))
    return false;
  std::free(*field);
  *field = copy;
  return true;
}

LDAPServerEntry *copyEntry(const LDAPServerEntry *e) {
  LDAPServerEntry *c = newEntry();
  if (!c)
    return nullptr;
  *c = *e;
  c->prev = c->next = nullptr;
  // The structure copy shares the original's texts. They are cleared before setText runs, as it
  // would otherwise free strings that the original still owns.
  c->host = c->suffix = c->service = c->domain = c->vendor = c->info = nullptr;
  if (!setText(&c->host, e->host) || !setText(&c->suffix, e->suffix) ||
      !setText(&c->service, e->service) || !setText(&c->domain, e->domain) ||
      !setText(&c->vendor, e->vendor) || !setText(&c->info, e->info)) {
    freeEntry(c);
    return nullptr;
  }
  return c;
}

// The list takes over e, which must not be linked elsewhere, because both of its links are
// overwritten.
void appendEntry(ServerList &list, LDAPServerEntry *e) {
  e->next = nullptr;
  e->prev = list.tail;
  if (list.tail)
    list.tail->next = e;
  else
    list.head = e;
  list.tail = e;
}

// e must belong to this list, since a missing neighbour is taken to mean head or tail. The entry
// is not freed; it goes back to the caller.
void unlinkEntry(ServerList &list, LDAPServerEntry *e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    list.head = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    list.tail = e->prev;
  e->prev = e->next = nullptr;
}

void freeList(ServerList &list) {
  for (LDAPServerEntry *e = list.head; e;) {
    LDAPServerEntry *n = e->next;
    freeEntry(e);
    e = n;
  }
  list.head = list.tail = nullptr;
}

void Rng::seed(uint64_t v) {
  for (uint64_t &w : s) { // splitmix64 spreads one word over the state
    v += 0x9E3779B97F4A7C15ull;
    uint64_t z = v;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    w = z ^ (z >> 31);
  }
}

uint64_t Rng::next() {
  auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  uint64_t result = rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// For n = 3 the limit is 4294967295, so only the top draw is repeated and each remainder is
// equally likely. The limit needs 64 bits: for a power of two it is 2^32 itself.
uint32_t Rng::upTo(uint32_t n) {
  // Draws below the largest multiple of n are taken, the rest drawn again.
  uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % n);
  while (true) {
    uint64_t r = next() >> 32;
    if (r < limit)
      return static_cast<uint32_t>(r % n) + 1;
  }
}

LocateState::LocateState() {
  randomBytes(rng.s, sizeof rng.s);
  if ((rng.s[0] | rng.s[1] | rng.s[2] | rng.s[3]) == 0)
    rng.s[0] = 1; // the one state the generator cannot leave
}

// Works after locateServers has already freed its lists, because freeList leaves head and tail
// null.
LocateState::~LocateState() {
  close_dns_connection(*this);
  freeList(found);
  freeList(result);
  freeList(cache);
}

} // namespace dirclient::locate

extern "C" {

// Follows next links only, so it must be given the head; entries before the one passed would not
// be freed.
void ldap_server_free_list(LDAPServerEntry *list) {
  CL_DEBUG(dirclient::kLevelTrace, "ldap_server_free_list(%p)\n", static_cast<void *>(list));
  while (list) {
    LDAPServerEntry *n = list->next;
    dirclient::locate::freeEntry(list);
    list = n;
  }
}

void ldap_server_free_list_internal(LDAPServerEntry **list) {
  if (!list)
    return;
  ldap_server_free_list(*list);
  *list = nullptr;
}

} // extern "C"
