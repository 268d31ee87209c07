// The pending operations of a connection: a singly linked list headed by
// c_ops, in arrival order, always walked and changed under c_mutex.
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <new>

#include "admind/include/adm_engine.h"
#include "platform/host/include/plugapi.h"
#include "support/include/debuglog.h"

Operation *adm_op_add(Operation **head, BerElement *ber, unsigned long msgid, unsigned long tag, int opid,
                      int connid) {
  Operation **link = head;
  while (*link) link = &(*link)->o_next;
  Operation *op = nullptr;
  try {
    op = new Operation();
    op->initialize();
  } catch (...) {
    delete op;
    return nullptr;
  }
  *link = op;
  op->o_ber = ber;
  op->o_msgid = static_cast<int32_t>(msgid);
  op->o_tag = static_cast<int32_t>(tag);
  op->o_abandoned = 0;
  op->o_connid = connid;
  op->o_update_flags = 0;
  op->o_result = OP_RESULT_UNSET;
  memset(&op->o_threadid, 0xff, sizeof op->o_threadid);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  op->o_time = tv.tv_sec;
  op->o_time_ms = static_cast<int32_t>(tv.tv_usec / 1000);
  op->o_opid = opid;
  op->o_next = nullptr;
  op->o_ctrls = op->o_resp_ctrls = nullptr;
  op->o_pb = slapi_pblock_new();
  op->o_own_pb = op->o_pb ? 1 : 0;
  return op;
}

// The record's owned parts go with it (request element, identities,
// controls, parameter block).
void adm_op_free(Operation *op) { delete op; }

void adm_op_delete(Operation **head, Operation *op) {
  Operation **link = head;
  while (*link && *link != op) link = &(*link)->o_next;
  if (!*link) {
    if (ldap_debug) PrintDebug(LDAP_DEBUG_TRACE, "op_delete : Operation id %d not found.\n", op ? op->o_opid : -1);
    return;
  }
  *link = op->o_next;
  op->o_next = nullptr;
  adm_op_free(op);
}
