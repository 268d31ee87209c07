/*
 * host_operation.h - the host's operation record.
 *
 * The host hands every request to a back end as an Operation; the store
 * reuses one record for its internal operations with cleanUp() followed by
 * initialize(). One definition for the host, the store, the plug-ins and the
 * offline tools. An operation is used by one thread at a time; its
 * reference count may be dropped from any.
 */
#ifndef WEV_STORE_HOST_OPERATION_H
#define WEV_STORE_HOST_OPERATION_H

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <cstdint>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/host_refcount.h"

class Connection;
namespace Ldap {
class CondFlag;
}
struct ConnListNode;

// Operation tags (the protocol's request choices).
enum {
  OP_TAG_BIND = 0x60,
  OP_TAG_UNBIND = 0x42,
  OP_TAG_SEARCH = 0x63,
  OP_TAG_MODIFY = 0x66,
  OP_TAG_ADD = 0x68,
  OP_TAG_DELETE = 0x4a,
  OP_TAG_MODRDN = 0x6c,
  OP_TAG_COMPARE = 0x6e,
  OP_TAG_EXTENDED = 0x77
};

#define OP_RESULT_UNSET (-99)

class WEV_EXPORT Operation : public Ldap::RefCounted {
 public:
  Operation();
  ~Operation() override;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Fresh state; frees nothing (call cleanUp first on a used record). 0.
  int initialize();
  // Frees what the record owns and nulls the pointers.
  void cleanUp();

  Ldap::RefPtr<Connection> o_connref;
  BerElement* o_ber = nullptr;
  time_t o_time = 0;
  int32_t o_time_ms = 0;
  char* o_dn = nullptr;              // bound identity, normalised
  char* o_original_dn = nullptr;
  int32_t o_opid = -1;               // -1: made by the host
  int32_t o_msgid = 0;
  LDAPControl** o_ctrls = nullptr;
  LDAPControl** o_resp_ctrls = nullptr;
  slapi_pblock* o_pb = nullptr;
  int32_t o_result = OP_RESULT_UNSET;
  int32_t o_tag = 0;
  int32_t o_connid = 0;
  int32_t o_user_type = 0;           // bits as c_user_type
  unsigned char o_superuser = 1;
  char* o_dn_alt = nullptr;          // the second identity
  char* o_local_user = nullptr;
  int32_t o_abandoned = 0;
  char* o_repl_ctx_dn = nullptr;     // replication context DN
  // Replication state: context id, master-server flag, entry kind,
  // change-recorded flag and the context-change, status-removal,
  // subtree-delete, delete-mode and suffix-check marks.
  struct {
    int32_t ctx_id;
    int32_t master_server;
    int32_t entry_kind;
    int32_t change_recorded;
    unsigned char ctx_change, status_removal, subtree_delete, delete_mode;
    unsigned char suffix_check, pad[3];
    int32_t change_id;
    int32_t reserved;
  } o_repl_state{};
  int32_t o_update_flags = 0;        // 0x02, 0x08, 0x10, 0x400
  char* o_creators_name = nullptr;   // operational-attribute values
  char* o_modifiers_name = nullptr;
  char* o_create_timestamp = nullptr;
  char* o_modify_timestamp = nullptr;
  char* o_base_timestamp = nullptr;
  int32_t o_internal = 0;            // 1: trusted (internal) request
  int32_t o_txn = 0;
  int32_t o_repl = 0;
  char* o_repl_change_text = nullptr;
  int32_t o_no_conflict = 0;
  int32_t o_skip_conflict = 0;
  unsigned char o_flags[13]{};       // [0] group-control mode, [1] split ACL
  int32_t o_admin_group_mark = 0;    // 0, 1, 2
  int32_t o_completed = 0;
  int32_t o_own_pb = 0;              // 1: o_pb belongs to the record
  // The requester's groups when they are the operation's own rather than
  // its connection's: one proxy connection carries many identities, each
  // request naming its own (proxied authorisation, the group control).
  // o_groups_own 1: the access checks use o_groupList, gathering the
  // groups of o_dn into it first while o_groupListStale is 1.
  int32_t o_groups_own = 0;
  int32_t o_groupListStale = 1;
  ConnListNode* o_groupList = nullptr;

  // Host-only state (not reset by initialize).
  Operation* o_next = nullptr;
  pthread_t o_threadid{};
  Ldap::CondFlag* o_proxyCond = nullptr;  // the proxy's completion flag
  int32_t o_hostCleanup = 0;
  void* o_audit_pending = nullptr;
  int32_t o_result_sent = 0;         // one final result per operation
};

// The slot of the control with the OID in a null-terminated control list
// (a request's or a response's), or null.
inline LDAPControl** rdbm_find_control(LDAPControl** ctrls, const char* oid) {
  for (LDAPControl** c = ctrls; c && *c; ++c)
    if ((*c)->ldctl_oid && oid && strcmp((*c)->ldctl_oid, oid) == 0) return c;
  return nullptr;
}

#endif  // WEV_STORE_HOST_OPERATION_H
