// What an add takes out of a new entry, the entry UUID, and a replicated
// add of an existing DN.
#include "store/update/include/add_split.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/ppolicy.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/modify_conflict.h"
#include "support/include/catmsg.h"

namespace {

// A replace that names no values removes the attribute, so build_mods needs this one operation for
// both setting and removing. LDAP_MOD_BVALUES marks the values as berval pointers.
constexpr int kReplace = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;

// Only bit 4 of o_user_type counts, whatever else is set: 6 passes, 3 does not. A null operation
// is no administrator.
bool is_admin(const Operation* op) { return op && (op->o_user_type & 4) != 0; }

// The operation's string an operational attribute goes to.
char** op_field(Operation* op, int id) {
  // The address of the field is returned so that the caller can test whether it is filled and then
  // store into it. Other ids give null, which setOpAttribsInOperationFromEntry turns into an
  // error.
  switch (id) {
    case SPLIT_ID_CREATORSNAME: return &op->o_creators_name;
    case SPLIT_ID_MODIFIERSNAME: return &op->o_modifiers_name;
    case SPLIT_ID_CREATETIMESTAMP: return &op->o_create_timestamp;
    case SPLIT_ID_MODIFYTIMESTAMP: return &op->o_modify_timestamp;
    default: return nullptr;
  }
}

// A null attribute or a null value array counts as 0, so callers can compare the result without
// checks of their own.
int value_count(const attr* a) {
  int n = 0;
  while (a && a->a_vals && a->a_vals[n]) ++n;
  return n;
}

// Undoes a failed split. The caller's pointers are set to null as well, so a caller that cleans up
// after an error does not free the same memory twice.
void free_split(attrstruct** restricted, attrstruct** system, char** uuid) {
  FreeAttrStruct(*restricted);
  FreeAttrStruct(*system);
  free(*uuid);
  *restricted = *system = nullptr;
  *uuid = nullptr;
}

// One restricted or system attribute, value by value; the attribute then
// leaves the entry.
int split_values(entry* e, attr* a, asyntaxinfo* info, int id, attrstruct** restricted, attrstruct** system,
                 char** uuid, bool may_set_uuid) {
  // Kept as a copy so that the name does not depend on the attribute while attr_delete takes it
  // off the entry.
  const std::string name = a->a_type;
  const unsigned cls = static_cast<unsigned>(info->asi_access_class);
  for (int i = 0; a->a_vals && a->a_vals[i]; ++i) {
    const berval* v = a->a_vals[i];
    // A supplied UUID becomes the entry's own only with this right. Without it the value goes on
    // to AddAttribute like the others, and *uuid stays null.
    if (id == SPLIT_ID_ENTRYUUID && may_set_uuid) {
      // *uuid is already filled when a second UUID value turns up, so two values end in 65, the
      // LDAP code for an object class violation.
      if (*uuid) return 65;
      // Has to come before the copy, which takes 36 bytes without looking at bv_len.
      if (int rc = validate_entryUUID(v->bv_val, static_cast<int>(v->bv_len)); rc != 0) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_split_restricted_attrs: validate_entryUUID() failed, rc=%d\n", rc);
        return rc;
      }
      *uuid = static_cast<char*>(malloc(37));
      if (!*uuid) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_split_restricted_attrs: malloc failed. Out of memory\n");
        return RDBM_LDAP_NO_MEMORY;
      }
      // The text form of a UUID is 32 hex digits and 4 hyphens, 36 characters; the 37th byte is
      // for the terminator.
      memcpy(*uuid, v->bv_val, 36);
      (*uuid)[36] = 0;
      continue;
    }
    // The caller lets only two access classes through, so whatever is not restricted here is
    // system.
    attrstruct** list = cls == ACCESS_RESTRICTED ? restricted : system;
    if (int rc = AddAttribute(list, name.c_str(), v->bv_val, 1, cls, info, 0); rc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_split_restricted_attrs: AddAttribute() failed, rc=%d\n", rc);
      return rc;
    }
  }
  // These three attributes may have one value at most. By now the values are in the lists, but the
  // caller drops both lists on a nonzero return.
  if ((id == SPLIT_ID_ACLPROPAGATE || id == SPLIT_ID_OWNERPROPAGATE || id == SPLIT_ID_FILTERACLINHERIT) &&
      value_count(a) > 1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_split_restricted_attrs(): multiple propagation values in entry\n");
    return 65;
  }
  // Reached only when each value was taken over, so an attribute that fails is still on the entry.
  attr_delete(e, name.c_str(), 0);
  return 0;
}

}  // namespace

// The entry UUID is recognised by its asi_wellknown number, ahead of any name. The other ids go by
// the first name in asi_names, ignoring case; later names in that array are not looked at.
int split_attr_id(const asyntaxinfo* info) {
  if (!info) return SPLIT_ID_NONE;
  if (info->asi_wellknown == ATTR_WK_ENTRYUUID) return SPLIT_ID_ENTRYUUID;
  if (!info->asi_names || !info->asi_names[0]) return SPLIT_ID_NONE;
  static const struct {
    const char* name;
    int id;
  } kIds[] = {{"creatorsName", SPLIT_ID_CREATORSNAME},
              {"modifiersName", SPLIT_ID_MODIFIERSNAME},
              {"createTimestamp", SPLIT_ID_CREATETIMESTAMP},
              {"modifyTimestamp", SPLIT_ID_MODIFYTIMESTAMP},
              {"aclPropagate", SPLIT_ID_ACLPROPAGATE},
              {"ownerPropagate", SPLIT_ID_OWNERPROPAGATE},
              {"orv-filterAclInherit", SPLIT_ID_FILTERACLINHERIT},
              {"orv-filterAclEntry", SPLIT_ID_FILTERACLENTRY},
              {"orv-entryChecksum", SPLIT_ID_CHECKSUM},
              {"orv-entryChecksumOp", SPLIT_ID_CHECKSUM_OP}};
  for (const auto& k : kIds)
    if (strcasecmp(info->asi_names[0], k.name) == 0) return k.id;
  return SPLIT_ID_NONE;
}

// Copies a creator, modifier or timestamp value from the entry into the operation. A field that is
// already set is not overwritten but refused with 65. The attribute itself stays on the entry, and
// the caller deletes it.
int setOpAttribsInOperationFromEntry(Operation* op, attr* a) {
  if (!op || !a) return RDBM_LDAP_OTHER;
  asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
  char** field = op_field(op, split_attr_id(info));
  // This also covers an unknown type: a null info gives SPLIT_ID_NONE, and that gives a null
  // field. Past this line info is not null.
  if (!field) return RDBM_LDAP_OTHER;
  if (*field) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromEntry: op attrs already set via control\n");
    return 65;
  }
  // No value fails here just as two do, so a_vals[0] exists below.
  if (value_count(a) != 1) return 65;
  if (int rc = check_syntax(static_cast<int>(info->asi_syntax), a->a_vals[0]); rc != 0) return rc;
  *field = strdup(a->a_vals[0]->bv_val);
  if (!*field) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromEntry: strdup() failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  return 0;
}

// Walks the attributes once and moves the restricted and system ones out of the entry. On success
// the caller owns both lists and the UUID string. On failure all three are null, but attributes
// removed before the error do not return to the entry.
int rdbm_split_restricted_attrs(entry* e, attrstruct** restricted, attrstruct** system, char** uuid, _Backend* be,
                                Operation* op, int administrative_group_mark, char** why) {
  if (!e || !restricted || !system || !uuid || !be || !op) return RDBM_LDAP_OTHER;
  *restricted = *system = nullptr;
  *uuid = nullptr;
  const int mode = be->be_caller;
  const bool privileged = is_admin(op) && administrative_group_mark != 0;
  // An LDIF import, a replicated operation or a privileged administrator may bring a UUID.
  // Replication alone does not give the right, further down, to set the operation's names and
  // timestamps from the entry.
  const bool may_set_uuid = mode == RDBM_MODE_LDIF_IMPORT || op->o_repl == 1 || privileged;
  int rc = 0;
  for (attr* a = e->e_attrs; a && rc == 0;) {
    // Read ahead, because the attribute may be gone from the entry before the loop moves on.
    attr* next = a->a_next;
    asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
    if (!info) {
      PrintMessage(2, 2, 50, a->a_type);
      // A message already in *why is kept. A new one is a strdup copy that the caller has to free.
      if (why && !*why) {
        // The same message for the client, without its line end.
        char text[512];
        getPrintedMessage(text, sizeof text, 2, 2, 50, a->a_type);
        text[strcspn(text, "\n")] = 0;
        *why = strdup(text);
      }
      rc = 65;
      break;
    }
    const int cls = info->asi_access_class;
    if (cls != ACCESS_RESTRICTED && cls != ACCESS_SYSTEM) {
      a = next;
      continue;
    }
    char tags[256];
    // A guarded attribute may not carry language tags, as in creatorsName;lang-en. A failed parse
    // and a non-empty tag buffer both end the split.
    if (parse_language_tags_with_buffer(a->a_type, tags, sizeof tags) != 0 || tags[0]) {
      rc = 65;
      break;
    }
    const int id = split_attr_id(info);
    // In this range of modes the checksum attributes stay in the entry; in others they are split
    // off like the rest. The test relies on the numeric order of the mode constants.
    if ((id == SPLIT_ID_CHECKSUM || id == SPLIT_ID_CHECKSUM_OP) && mode >= RDBM_MODE_SERVER &&
        mode <= RDBM_MODE_BULKLOAD) {
      a = next;
      continue;
    }
    if (id == SPLIT_ID_FILTERACLENTRY || id == SPLIT_ID_FILTERACLINHERIT) op->o_update_flags |= 0x08;
    // The range test needs the four ids to be consecutive, creatorsName first and modifyTimestamp
    // last. For callers without the right, the attribute goes to split_values and lands in a list.
    if (id >= SPLIT_ID_CREATORSNAME && id <= SPLIT_ID_MODIFYTIMESTAMP &&
        (mode == RDBM_MODE_LDIF_IMPORT || privileged)) {
      if ((rc = setOpAttribsInOperationFromEntry(op, a)) != 0) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_split_restricted_attrs: SetOpAttribsInOperationFromEntry rc=%d\n",
                   rc);
        break;
      }
      // Deleted only once the operation has its own copy of the value.
      attr_delete(e, a->a_type, 0);
      a = next;
      continue;
    }
    rc = split_values(e, a, info, id, restricted, system, uuid, may_set_uuid);
    a = next;
  }
  if (rc != 0) free_split(restricted, system, uuid);
  return rc;
}

// Gives the same 37-byte malloc string that split_values makes for a supplied UUID, so the caller
// frees both alike. *uuid is null after a failure.
int generate_entryUUID(char** uuid) {
  if (!uuid) return RDBM_LDAP_OTHER;
  *uuid = static_cast<char*>(malloc(37));
  if (!*uuid) return RDBM_LDAP_NO_MEMORY;
  char* made = createUuidStr();
  if (!made) {
    free(*uuid);
    *uuid = nullptr;
    return RDBM_LDAP_OTHER;
  }
  memcpy(*uuid, made, 36);
  (*uuid)[36] = 0;
  free(made);
  return 0;
}

// Puts a split list back into an entry. A node without a value becomes a value of length zero.
// After a failure the values merged so far stay in the entry.
int AddMergeRestrictedAttrs(attrstruct* list, entry* e) {
  for (attrstruct* n = list; n; n = n->next) {
    berval bv = {static_cast<ber_len_t>(n->value ? strlen(n->value) : 0), n->value};
    berval* vals[] = {&bv, nullptr};
    if (attr_merge(e, n->name, vals, 0, 1, n->attrinfo) != 0) return RDBM_LDAP_NO_MEMORY;
  }
  return 0;
}

// Null comes back both for null input and for lack of memory, so a caller has to tell the two
// apart, as push in build_mods does.
berval** berval_array_dup(berval** values) {
  if (!values) return nullptr;
  size_t n = 0;
  while (values[n]) ++n;
  // The zeroed extra slot keeps the array null-terminated at each step, so ber_bvecfree can
  // release a half-filled one.
  auto* out = static_cast<berval**>(calloc(n + 1, sizeof(berval*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i)
    if (!(out[i] = ber_bvdup(values[i]))) {
      ber_bvecfree(out);
      return nullptr;
    }
  return out;
}

// Makes the list that turns existing into incoming. If existing has cn and sn, and incoming has cn
// and title, the result sets cn and title and holds a replace without values for sn. The caller
// owns the list and releases it with free_ldmll.
int build_mods(entry* existing, entry* incoming, LDAPMod** mods) {
  if (!mods) return RDBM_LDAP_OTHER;
  *mods = nullptr;
  LDAPMod* head = nullptr;
  auto push = [&head](const char* type, berval** vals, bool copy) {
    auto* m = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!m) return false;
    m->mod_op = kReplace;
    m->mod_type = strdup(type);
    m->mod_bvalues = copy ? berval_array_dup(vals) : nullptr;
    // Linked before the copies are checked, so that after a failure free_ldmll(head) releases the
    // unfinished mod with the others.
    m->mod_next = head;
    head = m;
    // A null copy is a failure only if there were values to copy.
    return m->mod_type && (!copy || !vals || m->mod_bvalues);
  };
  // System attributes (the entry UUID among them) are the server's own:
  // the entry keeps them, and a modify could not replace them.
  auto system = [](const attr* a) {
    const asyntaxinfo* i = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
    return i && i->asi_access_class == ACCESS_SYSTEM;
  };
  int rc = 0;
  for (attr* a = incoming ? incoming->e_attrs : nullptr; a && rc == 0; a = a->a_next)
    if (!system(a) && !push(a->a_type, a->a_vals, true)) rc = RDBM_LDAP_NO_MEMORY;
  for (attr* a = existing ? existing->e_attrs : nullptr; a && rc == 0; a = a->a_next)
    if (!system(a) && !attr_find(incoming, a->a_type, 0, a->a_info) && !push(a->a_type, nullptr, false))
      rc = RDBM_LDAP_NO_MEMORY;
  if (rc == 0 && (rc = pwdAddModsForConflictResolution(head)) != 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - build_mods: pwdAddModsForConflictResolution failed, rc=%d\n", rc);
  if (rc != 0) {
    free_ldmll(head);
    return rc;
  }
  *mods = head;
  return 0;
}

// Decides whether a replicated add overwrites the entry that already has its DN. *handled becomes
// true only when the modify is run, and the return value is then the modify's. A return of 0 with
// *handled false means the existing entry was left as it is.
int handle_add_replication_conflict(slapi_pblock* pb, _RDBMRequest* req, bool op_attributes_from_control,
                                    long existing_eid, entry* e, bool* handled) {
  if (!handled || !req || !req->op || !e) return RDBM_LDAP_OTHER;
  *handled = false;
  rdbminfo* ri = rdbm_info(req->be);
  Operation* op = req->op;
  const uint32_t eid = static_cast<uint32_t>(existing_eid);
  // Runs once on each path past the argument check, so the DN's state in the cache is not left
  // open.
  auto complete = [&] { dn_cache_complete_state(e->e_ndn, modify_pending, 0, eid, ri, op->o_txn ? 1 : 0); };
  if (!op_attributes_from_control || !op->o_modify_timestamp) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "handle_add_replication_conflict: op attribs not set - don't replace the entry.\n");
    complete();
    return 0;
  }
  entry* existing = nullptr;
  // The entry comes back write-locked, and each path from here on that got it must release it.
  int rc = entry_cache_get_entry(eid, req, &existing, ENTRY_WRITE_LOCK);
  if (rc != 0 || !existing) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - handle_add_replication_conflict: entry_cache_get_entry_with_buffer failed rc=%d.\n", rc);
    complete();
    return rc ? rc : RDBM_LDAP_OTHER;
  }
  // Compared while the lock is held, because e_modify_ts belongs to the cached entry. A result of
  // zero counts as replace.
  const bool replace = compare_timestamp_strs(op->o_modify_timestamp, existing->e_modify_ts) <= 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "handle_add_replication_conflict: orig=%s, new=%s, replace=%d\n",
             existing->e_modify_ts, op->o_modify_timestamp, replace ? 1 : 0);
  LDAPMod* mods = nullptr;
  if (replace) {
    if ((rc = slapi_pblock_set(pb, SLAPI_MODIFY_MODS, nullptr)) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_add_replication_conflict: slapi_pblock_set rc=%d\n", rc);
    } else if ((rc = checkForEJXData(req->be, e, nullptr)) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_add_replication_conflict: checkForEJXData failed, rc=%d\n", rc);
    } else if ((rc = build_mods(existing, e, &mods)) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_add_replication_conflict: build_mods rc=%d\n", rc);
    } else {
      e->e_id = eid;
    }
  }
  // Released after success and failure alike, and before the modify runs. The list holds copies
  // only, so it stays valid without the lock.
  entry_cache_release_entry_lock(ri, eid, &existing, 0);
  if (rc == 0 && replace && (rc = slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods)) != 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_add_replication_conflict: slapi_pblock_set rc=%d\n", rc);
  // The modify takes the DN's state itself: give the add's back first.
  complete();
  if (rc != 0 || !replace) {
    free_ldmll(mods);
    return rc;
  }
  *handled = true;
  // Outside a transaction the modify checks out a connection of its own:
  // the add's (which has only read) goes back first.
  if (!op->o_txn && req->hdbc_entry) {
    DBXTransact(ri->henv, req->hdbc_entry->hdbc, SQL_ROLLBACK);
    give_connection_back_to_pool(ri, req->hdbc_entry, req->conn, req, 0);
  }
  rc = rdbm_back_modify(pb);
  // The list was made here for the modify; an add's block is not freed
  // as a modify's.
  LDAPMod* used = nullptr;
  // Read back from the block rather than taken from mods, so what the modify left there is what
  // gets freed. The slot is cleared first, so the block keeps no pointer to freed memory.
  if (slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &used) == 0 && used) {
    slapi_pblock_set(pb, SLAPI_MODIFY_MODS, nullptr);
    free_ldmll(used);
  }
  return rc;
}
