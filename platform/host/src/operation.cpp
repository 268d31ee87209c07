// The operation record's reset, clean-up and destruction.
#include "platform/host/include/host_operation.h"

#include <stdlib.h>
#include <sys/time.h>

#include "platform/host/include/host_connection.h"

// The parameter block belongs to the plug-in interface library; a process
// without it never sets an own block.
extern "C" void slapi_pblock_destroy(slapi_pblock*) __attribute__((weak));

namespace {

// Walks the null-terminated list, freeing the OID, value bytes and struct of each control, then
// the array itself. The caller's pointer is cleared through the reference, so a second cleanUp()
// finds nothing to free.
void free_controls(LDAPControl**& ctrls) {
  if (!ctrls) return;
  for (LDAPControl** c = ctrls; *c; ++c) {
    free((*c)->ldctl_oid);
    free((*c)->ldctl_value.bv_val);
    free(*c);
  }
  free(ctrls);
  ctrls = nullptr;
}

void free_text(char*& p) {
  free(p);
  p = nullptr;
}

}  // namespace

Operation::Operation() { initialize(); }

// Overwrites the pointers without freeing them, so an operation that already holds data must go
// through cleanUp() first.
int Operation::initialize() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  o_time = tv.tv_sec;
  o_time_ms = static_cast<int32_t>(tv.tv_usec / 1000);
  o_dn = o_original_dn = nullptr;
  // A negative number means none was assigned; the audit record then falls back to o_msgid.
  o_opid = -1;
  o_msgid = 0;
  o_ctrls = o_resp_ctrls = nullptr;
  o_result = OP_RESULT_UNSET;
  o_tag = o_connid = o_user_type = 0;
  o_superuser = 1;
  o_dn_alt = o_local_user = nullptr;
  o_abandoned = 0;
  o_repl_ctx_dn = nullptr;
  o_repl_state = {};
  o_update_flags = 0;
  o_creators_name = o_modifiers_name = o_create_timestamp = nullptr;
  o_modify_timestamp = o_base_timestamp = nullptr;
  o_internal = o_txn = o_repl = 0;
  o_repl_change_text = nullptr;
  o_no_conflict = o_skip_conflict = 0;
  for (auto& b : o_flags) b = 0;
  o_admin_group_mark = o_completed = 0;
  o_result_sent = 0;
  o_groups_own = 0;
  o_groupListStale = 1;
  o_groupList = nullptr;
  return 0;
}

void Operation::cleanUp() {
  free_controls(o_ctrls);
  free_controls(o_resp_ctrls);
  // The second argument makes ber_free release the buffer along with the element.
  if (o_ber) {
    ber_free(o_ber, 1);
    o_ber = nullptr;
  }
  free_text(o_dn);
  free_text(o_original_dn);
  free_text(o_dn_alt);
  free_text(o_local_user);
  free_text(o_repl_ctx_dn);
  free_text(o_repl_change_text);
  free_text(o_creators_name);
  free_text(o_modifiers_name);
  free_text(o_create_timestamp);
  free_text(o_modify_timestamp);
  free_text(o_base_timestamp);
  // The head moves to the next node before the current one is freed, so the list ends up empty.
  while (ConnListNode* n = o_groupList) {
    o_groupList = n->next;
    free(n->item);
    free(n);
  }
}

Operation::~Operation() {
  // The weak symbol has a null address when the library is absent, so it is tested before the
  // call. A block that is not owned is left alone.
  if (o_own_pb && o_pb && slapi_pblock_destroy) slapi_pblock_destroy(o_pb);
  o_pb = nullptr;
  o_connref.release();
  cleanUp();
}
