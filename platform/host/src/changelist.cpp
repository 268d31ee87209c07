// ChangeList (the group-entry DNs an update changed) and the change
// notification that carries one change to the event queue.
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/slap_objects.h"

// Keeps changed DNs in a singly linked list that owns a copy of each. New DNs go in at the head,
// so index 0 is the latest added.
ChangeList::~ChangeList() { clear(); }

void ChangeList::clear() {
  for (changes* c = head; c;) {
    changes* n = c->next;
    free(c->dn);
    free(c);
    c = n;
  }
  head = nullptr;
  free(text);
  text = nullptr;
  count = 0;
}

const char* ChangeList::operator[](int i) const {
  // The range check throws a string literal, so a handler must catch const char*.
  if (i < 0 || i >= count) throw "Subscript operator[] out of range!";
  const changes* c = head;
  for (int k = 0; c && k < i; ++k) c = c->next;
  return c ? c->dn : nullptr;
}

int ChangeList::add(const char* dn) {
  if (!dn) return 89;
  auto* c = static_cast<changes*>(malloc(sizeof(changes)));
  if (!c || !(c->dn = strdup(dn))) {
    // free accepts null, so this covers both failed allocations.
    free(c);
    return 90;
  }
  c->next = head;
  head = c;
  ++count;
  return 0;
}

// Adds to what the list already holds; DNs added before a throw stay in it.
void ChangeList::copy(const changes* chain) {
  for (const changes* c = chain; c; c = c->next)
    if (c->dn && add(c->dn) != 0) throw "Fatal Error: Out of memory";
}

ChangeNotification::~ChangeNotification() { free(dn); }
