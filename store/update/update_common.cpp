// Request controls and the count of updates under way.
#include "store/update/include/update_common.h"

#include <string.h>

LDAPControl* find_request_control(LDAPControl** ctrls, const char* oid) {
  for (LDAPControl** c = ctrls; c && *c; ++c)
    if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, oid) == 0) return *c;
  return nullptr;
}

void set_table_locked_state(_Backend* be, bool* held) {
  if (*held) return;
  pthread_mutex_lock(&be->be_rdbm_mutex);
  ++rdbm_info(be)->table_locked_count;
  pthread_mutex_unlock(&be->be_rdbm_mutex);
  *held = true;
}

void release_table_locked_state(_Backend* be, bool in_txn, bool* held) {
  if (!*held) return;
  pthread_mutex_lock(&be->be_rdbm_mutex);
  if (!in_txn) {
    --rdbm_info(be)->table_locked_count;
    pthread_cond_broadcast(&be->be_rdbm_cond);
  }
  pthread_mutex_unlock(&be->be_rdbm_mutex);
  *held = false;
}
