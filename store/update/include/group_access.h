/*
 * group_access.h - what the group reads share: the two membership
 * attributes with the object classes a group of each kind has, and the
 * access decision they ask for.
 */
#ifndef WEV_STORE_UPDATE_GROUP_ACCESS_H
#define WEV_STORE_UPDATE_GROUP_ACCESS_H

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/group_sets.h"

// A membership attribute: its mask bit, the class kind bound by
// bindObjectclassParams and the class condition (each %s the object-class
// column).
struct GroupMemberAttr {
  const char* name;
  int mask;
  int kind;
  const char* classCondition;
};
inline constexpr GroupMemberAttr kGroupMemberAttrs[] = {
    {"member", GRP_ATTR_MEMBER, 0, "(%s = ? OR %s = ? OR %s = ? OR %s = ? OR %s = ?)"},
    {"uniquemember", GRP_ATTR_UNIQUEMEMBER, 1, "%s = ?"},
};

#endif
