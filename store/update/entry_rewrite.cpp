// entry_rewrite.cpp - the entry-row rewrite of an existing entry and the
// placeholder members of group entries.
#include "store/update/include/entry_rewrite.h"

#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/rdbm_debug.h"

namespace {
constexpr char kPlaceholder[] = "CN=NULL";
}  // namespace

void free_groupEntries(Group_Entries* list) {
  while (list) {
    Group_Entries* next = list->next;
    free(list);
    list = next;
  }
}

int UpdateEntryTables(_RDBMRequest* req, entry* e) {
  if (!req || !req->hdbc_entry || !e) return RDBM_LDAP_OTHER;
  Operation scratch;
  Operation* op = req->op ? req->op : &scratch;
  int executed = 0, with_creator = 0;
  return bind_and_execute(e, op, rdbm_info(req->be), req->hdbc_entry, nullptr, nullptr, &executed, &with_creator,
                          nullptr);
}

int add_fake_member(entry* e, const char* attribute) {
  char* text = strdup(kPlaceholder);
  if (!text) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_fake_member: strdup() failed in file %s near line %d.\n", __FILE__,
               __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  berval bv{static_cast<ber_len_t>(strlen(text)), text};
  berval* vals[] = {&bv, nullptr};
  int rc = attr_merge(e, attribute, vals, 0, 1, nullptr);
  free(text);
  return rc == 0 ? 0 : RDBM_LDAP_NO_MEMORY;
}

int add_fake_members(entry* e, int* added_member, int* added_uniquemember) {
  if ((e->e_flags & ENTRY_FLAG_MEMBERS) && !attr_find(e, "MEMBER", 1, nullptr)) {
    if (int rc = add_fake_member(e, "MEMBER")) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_fake_members: add_fake_member failed rc=%d.\n", rc);
      return rc;
    }
    *added_member = 1;
  }
  if ((e->e_flags & ENTRY_FLAG_UNIQUEMEMBERS) && !attr_find(e, "UNIQUEMEMBER", 1, nullptr)) {
    if (int rc = add_fake_member(e, "UNIQUEMEMBER")) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_fake_members: add_fake_member() failed rc=%d.\n", rc);
      return rc;
    }
    *added_uniquemember = 1;
  }
  return 0;
}

int remove_fake_members(entry* e, int added_member, int added_uniquemember) {
  int rc = 0;
  if (added_member == 1 && (rc = attr_delete(e, "MEMBER", 0)) < 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - remove_fake_members: bizarre error deleting member after schema check rc=%d.\n", rc);
  if (added_uniquemember == 1 && (rc = attr_delete(e, "UNIQUEMEMBER", 0)) < 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - remove_fake_members: bizarre error deleting uniquemember after schema check rc=%d.\n", rc);
  return rc < 0 ? RDBM_LDAP_OTHER : 0;
}

int update_entry_table_for_groups(_RDBMRequest* req, Group_Entries* groups) {
  for (Group_Entries* g = groups; g; g = g->next) {
    int m = 0, u = 0;
    if (int rc = add_fake_members(g->e, &m, &u)) return rc;
    if (req->op) {
      if (int rc = setOpAttribsInOperation(req->op, OP_TAG_MODIFY)) {
        remove_fake_members(g->e, m, u);
        return rc;
      }
    }
    int rc = UpdateEntryTables(req, g->e);
    int rrc = (m || u) ? remove_fake_members(g->e, m, u) : 0;
    if (rc) return rc;
    if (rrc) return rrc;
  }
  return 0;
}
