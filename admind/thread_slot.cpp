// Thread slot records for in-process callers of the daemon.
#include <stdlib.h>
#include <string.h>

#include "admind/include/admind.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

AdmThreadSlot *NewThread(int arg) {
  auto *t = static_cast<AdmThreadSlot *>(calloc(1, sizeof(AdmThreadSlot)));
  if (!t) {
    PrintDebug(LDAP_DEBUG_TRACE, "NewThread failed to allocate storage for a new thread structure\n");
    PrintMessage(0, 8, 7);
    return nullptr;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "NewThread new thread structure (%p)\n", static_cast<void *>(t));
  memcpy(t->eyecatcher, "LDAPTH  ", 8);
  t->state = 0;
  t->arg = arg;
  memset(&t->tid, 0xff, sizeof t->tid);
  pthread_cond_init(&t->cond, nullptr);
  return t;
}

void AvailThread(AdmThreadSlot *slot) {
  if (!slot) return;
  pthread_cond_destroy(&slot->cond);
  free(slot);
}
