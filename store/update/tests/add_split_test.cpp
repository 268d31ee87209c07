// What an add takes out of a new entry, the replacement list of a
// replicated add, and the replicated add of an existing DN.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/update/include/add_split.h"
#include "store/update/tests/group_env.h"

namespace {

// Runs the attribute split, the merge back, the replacement list and the replicated add against
// small entries written as LDIF text, and compares each outcome with literal expectations. The two
// helpers flatten linked lists into sorted vectors, so a null list reads as an empty vector and
// list order never decides a result. Tests on the AddSplit fixture have the schema loaded first;
// the replacement-list test runs without it. The last test also needs database rows and a DN state
// obtained before the call, and then checks that this state was given back.
std::vector<std::string> names(const attrstruct* l) {
  std::vector<std::string> out;
  for (; l; l = l->next) out.push_back(l->name + std::string("=") + (l->value ? l->value : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Gives one name per attribute node, not per value: the two objectclass lines of a base entry come
// out as a single "objectclass".
std::vector<std::string> types(const entry* e) {
  std::vector<std::string> out;
  for (attr* a = e->e_attrs; a; a = a->a_next) out.push_back(a->a_type);
  std::sort(out.begin(), out.end());
  return out;
}

class AddSplit : public grptest::GroupEnv {
 protected:
  // The split looks types up in the schema; the row with an unknown attribute expects 65, and
  // without a loaded schema the other rows could not be told from it.
  void SetUp() override { loadSchema(); }
};

constexpr char kUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST_F(AddSplit, SplitTable) {
  // Holds just the types cn and objectclass, which the check of the remaining types repeats by
  // hand; a type added here must be added there too.
  const std::string base = "dn: cn=a,o=x\nobjectclass: top\nobjectclass: container\ncn: a\n";
  enum Who { kUser, kAdmin, kRepl };
  const struct {
    const char* name;
    int mode;
    Who who;
    const char* extra;  // more lines of the entry
    // For a non-zero code the remaining types of the entry are not compared, so "left" has no
    // effect in those rows.
    int rc;
    std::vector<std::string> restricted, system, left;  // left: types beyond the base ones
    // Null means that the output must still be null after the call, not that the check is skipped;
    // the creator column works the same way.
    const char* uuid;
    const char* creator;  // the operation's creatorsName afterwards
  } cases[] = {
      {"acl to the list", 1, kUser, "aclEntry: access-id:cn=b,o=x:normal:rsc\n", 0,
       {"aclEntry=access-id:cn=b,o=x:normal:rsc"}, {}, {}, nullptr, nullptr},
      {"creator from a user is a system value", 1, kUser, "creatorsName: cn=b,o=x\n", 0, {}, {"creatorsName=cn=b,o=x"},
       {}, nullptr, nullptr},
      {"creator from the administrator", 1, kAdmin, "creatorsName: cn=b,o=x\n", 0, {}, {}, {}, nullptr, "cn=b,o=x"},
      {"creator from an import", 2, kUser, "creatorsName: cn=c,o=x\n", 0, {}, {}, {}, nullptr, "cn=c,o=x"},
      {"uuid from a supplier", 1, kRepl, "orv-entryUUID: 0f8fad5b-d9cb-469f-a165-70867728950e\n", 0, {}, {},
       {}, kUuid, nullptr},
      {"uuid from a user", 1, kUser, "orv-entryUUID: 0f8fad5b-d9cb-469f-a165-70867728950e\n", 0, {},
       {"orv-entryUUID=0f8fad5b-d9cb-469f-a165-70867728950e"}, {}, nullptr, nullptr},
      {"two uuids", 1, kRepl,
       "orv-entryUUID: 0f8fad5b-d9cb-469f-a165-70867728950e\norv-entryUUID: 1f8fad5b-d9cb-469f-a165-70867728950e\n", 65,
       {}, {}, {}, nullptr, nullptr},
      {"bad uuid", 1, kRepl, "orv-entryUUID: not-a-uuid\n", 21, {}, {}, {}, nullptr, nullptr},
      {"two propagation values", 1, kUser, "aclPropagate: TRUE\naclPropagate: FALSE\n", 65, {}, {}, {}, nullptr,
       nullptr},
      {"one propagation value", 1, kUser, "aclPropagate: TRUE\n", 0, {"aclPropagate=TRUE"}, {}, {}, nullptr, nullptr},
      {"tagged acl", 1, kUser, "aclEntry;lang-en: access-id:cn=b,o=x:normal:rsc\n", 65, {}, {}, {}, nullptr, nullptr},
      {"attribute the schema lacks", 1, kUser, "noSuchAttributeAnywhere: 1\n", 65, {}, {}, {}, nullptr, nullptr},
      {"checksum stays", 1, kUser, "orv-entryChecksum: 42\n", 0, {}, {}, {"orv-entryChecksum"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each row because the split takes attributes out of the entry it is given.
    entry* e = str2entry((base + c.extra).c_str(), 0, 0);
    ASSERT_NE(e, nullptr);
    _Backend be{};
    be.be_caller = static_cast<be_callers>(c.mode);
    // A fresh operation per row keeps a creator name stored by one row from being seen by the
    // next.
    Operation op;
    if (c.who == kAdmin) {
      op.o_user_type = 4;
      op.o_admin_group_mark = 1;
    }
    if (c.who == kRepl) op.o_repl = 1;
    attrstruct *restricted = nullptr, *system = nullptr;
    char* uuid = nullptr;
    // The administrator mark goes in twice, inside the operation and as the last argument, and
    // both carry the same value here.
    EXPECT_EQ(rdbm_split_restricted_attrs(e, &restricted, &system, &uuid, &be, &op, op.o_admin_group_mark), c.rc);
    EXPECT_EQ(names(restricted), c.restricted);
    EXPECT_EQ(names(system), c.system);
    if (c.uuid) {
      ASSERT_NE(uuid, nullptr);
      EXPECT_STREQ(uuid, c.uuid);
    } else {
      EXPECT_EQ(uuid, nullptr);
    }
    if (c.creator) {
      ASSERT_NE(op.o_creators_name, nullptr);
      EXPECT_STREQ(op.o_creators_name, c.creator);
    } else {
      EXPECT_EQ(op.o_creators_name, nullptr);
    }
    if (c.rc == 0) {
      // Sorted again after the extra types are added, since types() returns sorted names. The
      // checksum row, for example, expects cn, objectclass, orv-entryChecksum.
      std::vector<std::string> want = {"cn", "objectclass"};
      want.insert(want.end(), c.left.begin(), c.left.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(types(e), want);
    }
    // Both lists and the uuid belong to the caller, whatever the return code.
    FreeAttrStruct(restricted);
    FreeAttrStruct(system);
    free(uuid);
    entry_free(e);
  }
}

// Filter ACLs mark the operation; an operational value that the control
// already set may not come again in the entry.
TEST_F(AddSplit, FilterAclFlagAndDoubleOperationalValue) {
  _Backend be{};
  be.be_caller = BE_CALLER_SERVER;
  Operation op;
  entry* e = str2entry("dn: cn=a,o=x\nobjectclass: top\norv-filterAclInherit: TRUE\n", 0, 0);
  ASSERT_NE(e, nullptr);
  attrstruct *restricted = nullptr, *system = nullptr;
  char* uuid = nullptr;
  EXPECT_EQ(rdbm_split_restricted_attrs(e, &restricted, &system, &uuid, &be, &op, 0), 0);
  // Masked, so other bits set in the flags do not matter to this check.
  EXPECT_EQ(op.o_update_flags & 0x08, 0x08);
  FreeAttrStruct(restricted);
  entry_free(e);

  be.be_caller = BE_CALLER_LDIF_IMPORT;
  Operation imported;
  // Stands for the value set by the control; the entry below brings a different year, so the check
  // after the refusal shows which of the two survived.
  imported.o_modify_timestamp = strdup("20240101000000Z");
  e = str2entry("dn: cn=a,o=x\nobjectclass: top\nmodifyTimestamp: 20250101000000Z\n", 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rdbm_split_restricted_attrs(e, &restricted, &system, &uuid, &be, &imported, 0), 65);
  EXPECT_STREQ(imported.o_modify_timestamp, "20240101000000Z");
  EXPECT_EQ(restricted, nullptr);
  entry_free(e);
}

TEST_F(AddSplit, UuidAndMergeBack) {
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_EQ(generate_entryUUID(&a), 0);
  ASSERT_EQ(generate_entryUUID(&b), 0);
  // 36 is the length of the text form: 32 hex digits and four hyphens.
  EXPECT_EQ(validate_entryUUID(a, 36), 0);
  EXPECT_STRNE(a, b);
  free(a);
  free(b);

  attrstruct* list = nullptr;
  ASSERT_EQ(AddAttribute(&list, "aclEntry", "access-id:cn=b,o=x:normal:rsc", 1, 8, nullptr, 0), 0);
  ASSERT_EQ(AddAttribute(&list, "aclEntry", "group:cn=g,o=x:normal:r", 1, 8, nullptr, 0), 0);
  entry* e = str2entry("dn: cn=a,o=x\nobjectclass: top\n", 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(AddMergeRestrictedAttrs(list, e), 0);
  // Looked up in lower case although it was added as "aclEntry", so the match must ignore case.
  attr* acl = attr_find(e, "aclentry", 0, nullptr);
  ASSERT_NE(acl, nullptr);
  // A set, because the order of the merged values is not part of the expectation; both must sit
  // under the one attribute found.
  std::set<std::string> got;
  for (berval** v = acl->a_vals; v && *v; ++v) got.insert((*v)->bv_val);
  EXPECT_EQ(got, (std::set<std::string>{"access-id:cn=b,o=x:normal:rsc", "group:cn=g,o=x:normal:r"}));
  EXPECT_EQ(AddMergeRestrictedAttrs(nullptr, e), 0);
  // List and entry are freed separately, so the merge must not leave them sharing memory.
  FreeAttrStruct(list);
  entry_free(e);
}

// The replacement list: every incoming attribute replaced with its values,
// every attribute only the stored entry has replaced by none.
TEST(AddConflictMods, ReplaceEverything) {
  entry* existing = str2entry("dn: cn=a,o=x\nobjectclass: top\ncn: a\ndescription: old\n", 0, 0);
  entry* incoming = str2entry("dn: cn=a,o=x\nobjectclass: top\ncn: a\nmail: a@x\nmail: b@x\n", 0, 0);
  ASSERT_TRUE(existing && incoming);
  LDAPMod* mods = nullptr;
  ASSERT_EQ(build_mods(existing, incoming, &mods), 0);
  std::vector<std::string> got;
  for (LDAPMod* m = mods; m; m = m->mod_next) {
    EXPECT_EQ(m->mod_op, LDAP_MOD_REPLACE | LDAP_MOD_BVALUES);
    std::string line = m->mod_type;
    // A replace without values adds nothing to the line, so the removed description shows up as
    // the bare type name.
    for (berval** v = m->mod_bvalues; v && *v; ++v) line += std::string(" ") + (*v)->bv_val;
    got.push_back(line);
  }
  // Sorts the modifications only. The values inside one keep their order, so "mail a@x b@x" also
  // fixes the order in which they are copied.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"cn a", "description", "mail a@x b@x", "objectclass top"}));
  free_ldmll(mods);
  EXPECT_EQ(berval_array_dup(nullptr), nullptr);
  entry_free(existing);
  entry_free(incoming);
}

// A replicated add of an existing DN: replaced (handed to the modify slot
// with the replacement list) only when the stored entry is not newer and
// the supplier sent its time stamps; the DN state is given back on every
// path.
TEST_F(AddSplit, ReplicatedAddOfExistingDn) {
  // The parent goes in first, as entry 2 names entry 1 as its parent.
  addEntry(1, -1, "O=X");
  addEntry(2, 1, "CN=A,O=X", "cn: a\ndescription: old\n");
  // Pins the stored time to noon, the point all stamps in the table are measured against: 115959
  // is one second older, 120000.5 falls in the same second. The row without a control carries a
  // newer stamp, so only the missing control can refuse it.
  ASSERT_TRUE(db_.psql("UPDATE ldaps.ldap_entry SET modify_timestamp = '2024-01-01 12:00:00' WHERE eid = 2"));
  const struct {
    const char* name;
    bool fromControl;
    const char* stamp;
    bool handled;
  } cases[] = {{"no control", false, "20250101000000Z", false},
               {"stored newer", true, "20240101115959Z", false},
               {"same second", true, "20240101120000.5Z", true},
               {"incoming newer", true, "20250101000000Z", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Operation op;
    op.o_repl = 1;
    op.o_modify_timestamp = strdup(c.stamp);
    _RDBMRequest r = request(0, &op);
    uint32_t eid = 0;
    int granted = 0;
    // The handler is entered with the DN already held. Asking for add or modify yields the modify
    // state here because the DN exists, and also returns its EID.
    ASSERT_EQ(dn_cache_request_state("CN=A,O=X", &eid, add_or_modify_pending, &r, nullptr, &granted), 0);
    ASSERT_EQ(granted, modify_pending);
    ASSERT_EQ(eid, 2u);
    entry* e = str2entry("dn: cn=a,o=x\nobjectclass: top\nobjectclass: container\ncn: a\n", 0, 0);
    ASSERT_NE(e, nullptr);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_.be());
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    // Starts as true so that the rows expecting false prove the handler wrote it.
    bool handled = true;
    const int rc = handle_add_replication_conflict(pb, &r, c.fromControl, eid, e, &handled);
    EXPECT_EQ(handled, c.handled);
    LDAPMod* mods = nullptr;
    slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &mods);
    // The replacement list went to the modify and is gone with it.
    EXPECT_EQ(mods, nullptr);
    // A handled add passes on the modify's result, which is not checked; what counts is that the
    // incoming entry has taken over the stored EID.
    if (c.handled) {
      EXPECT_EQ(e->e_id, 2u);
    } else {
      EXPECT_EQ(rc, 0);
    }
    slapi_pblock_destroy(pb);
    entry_free(e);
    ASSERT_NE(cached("CN=A,O=X"), nullptr);
    // The next row requests the same DN, so a state or reference left behind would spoil that row
    // as well.
    EXPECT_EQ(cached("CN=A,O=X")->state, idle);
    EXPECT_EQ(cached("CN=A,O=X")->refcnt, 0);
  }
}

}  // namespace
