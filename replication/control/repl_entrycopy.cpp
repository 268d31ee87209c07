// repl_entrycopy.cpp - an entry copy prepared for an add at another
// server: only the access control and ownership set on the entry itself
// go, and the supplier's creator, modifier and times go as the
// operation's values, so the receiver keeps them.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/srvutil.h"
#include "replication/include/repl_entrycopy.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

namespace {

// Every attribute of that type (language-tagged copies share it).
void removeAll(entry* e, const char* type) {
  while (attr_delete(e, type, 0) == 0) {
  }
}

// Whether the value names the entry itself.
bool namesEntry(const entry* e, const char* value) {
  if (!value || !e->e_ndn) return false;
  if (strcasecmp(value, e->e_ndn) == 0) return true;
  char* n = repl::normalize(value);
  bool same = n && strcasecmp(n, e->e_ndn) == 0;
  free(n);
  return same;
}

const char* valueText(const berval* v) { return v && v->bv_val ? v->bv_val : nullptr; }

}  // namespace

extern "C" void getExplicitACLs(entry* e) {
  if (!e) return;
  if (attr* src = attr_find(e, "ACLSOURCE", 0, nullptr)) {
    bool own = false;
    for (berval** v = src->a_vals; v && *v && !own; ++v) own = namesEntry(e, valueText(*v));
    if (!own)
      for (const char* t : {"ACLENTRY", "ACLPROPAGATE", "orv-filteraclentry", "orv-filteraclinherit"}) removeAll(e, t);
    removeAll(e, "ACLSOURCE");
  }
  if (attr* src = attr_find(e, "OWNERSOURCE", 0, nullptr)) {
    const char* first = src->a_vals && src->a_vals[0] ? valueText(src->a_vals[0]) : nullptr;
    if (first && !namesEntry(e, first)) {
      removeAll(e, "ENTRYOWNER");
      removeAll(e, "OWNERPROPAGATE");
    }
    removeAll(e, "OWNERSOURCE");
  }
}

extern "C" int getOpAttrsFromEntry(entry* e, Operation* op) {
  if (!e || !op) {
    repl::debug("getOpAttrsFromEntry: inputs are NULL!\n");
    return 1;
  }
  char** fields[] = {&op->o_creators_name, &op->o_modifiers_name, &op->o_create_timestamp, &op->o_modify_timestamp};
  const char* types[] = {"creatorsName", "modifiersName", "createTimestamp", "modifyTimestamp"};
  for (char** f : fields) {
    free(*f);
    *f = nullptr;
  }
  int rc = 0;
  for (int i = 0; i < 4 && rc == 0; ++i) {
    attr* a = attr_find(e, types[i], 0, nullptr);
    const char* v = a && a->a_vals ? valueText(a->a_vals[0]) : nullptr;
    if (!v) {
      rc = 1;
    } else if (!(*fields[i] = strdup(v))) {
      rc = 90;
    } else {
      removeAll(e, types[i]);
    }
  }
  if (rc != 0)
    for (char** f : fields) {
      free(*f);
      *f = nullptr;
    }
  return rc;
}
