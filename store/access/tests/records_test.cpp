// The access-control records: merging of class permissions, subject
// identity, attribute lists and the request record.
#include <gtest/gtest.h>

#include "store/access/include/acl.h"
#include "store/access/tests/access_env.h"

namespace {

using acltest::joined;

TEST(Records, ClassPermissionsMergeWithTheLastWordWinning) {
  aclstruct* acl = nullptr;
  ASSERT_EQ(0, AddAclEntry(&acl, "CN=X", 1, nullptr));
  aclstruct* s = acl;
  // Each step works on the record the step before left, so the order matters. R is 1 and W is 2:
  // granting both gives 3/0, denying W moves its bit across to give 1/2, and granting W again
  // moves it back to 3/0. A bit therefore stands on one side at most, and the latest call decides
  // which.
  struct {
    int grant, deny, rc;
    const char* after;
  } steps[] = {
      {ACL_PERM_R | ACL_PERM_W, 0, 0, "1|CN=X|-|1:3/0"},
      {0, ACL_PERM_W, 0, "1|CN=X|-|1:1/2"},
      {ACL_PERM_W, 0, 0, "1|CN=X|-|1:3/0"},
      {ACL_PERM_S, ACL_PERM_S, 89, "1|CN=X|-|1:3/0"},  // grant and deny share a bit: nothing changes
  };
  for (auto& st : steps) {
    EXPECT_EQ(st.rc, AddClassPerm(s, ACL_CLASS_NORMAL, st.grant, st.deny, nullptr, nullptr));
    EXPECT_EQ(st.after, joined(acl));
  }
  // Permissions on a single attribute type need that type's name, so a call without one is refused
  // with 89.
  EXPECT_EQ(89, AddClassPerm(s, ACL_CLASS_ATTR, 1, 0, nullptr, nullptr));
  char empty[] = "";
  EXPECT_EQ(89, AddClassPerm(s, ACL_CLASS_ATTR, 1, 0, empty, nullptr));
  // Removal: bits not held, then all of them.
  EXPECT_EQ(89, RemoveClassPerm(s, ACL_CLASS_NORMAL, ACL_PERM_C, 0, nullptr, nullptr));
  // Two refusals are told apart: 89 when the class has a record but the bits are not in it, and 16
  // when the subject has no record of that class.
  EXPECT_EQ(16, RemoveClassPerm(s, ACL_CLASS_SENSITIVE, ACL_PERM_R, 0, nullptr, nullptr));
  // The pointer starts out non-null so that the null check below proves the call itself wrote to
  // it. Taking the last bits drops the whole class record, which leaves the subject with no
  // permissions.
  permstruct* left = reinterpret_cast<permstruct*>(1);
  EXPECT_EQ(0, RemoveClassPerm(s, ACL_CLASS_NORMAL, ACL_PERM_R | ACL_PERM_W, 0, nullptr, &left));
  EXPECT_EQ(nullptr, left);
  EXPECT_EQ(nullptr, s->perms);
  // Erase leaves exactly the placeholder.
  char cn[] = "cn";
  ASSERT_EQ(0, AddClassPerm(s, ACL_CLASS_ATTR, 1, 0, cn, nullptr));
  ASSERT_EQ(0, AddClassPerm(s, ACL_CLASS_OBJECT, ACL_PERM_A, 0, nullptr, nullptr));
  ASSERT_EQ(0, EraseClassPerms(s));
  // The placeholder is a real record of class 0 with nothing granted or denied. It differs from
  // the null perms seen after the last removal above, so code walking the list must expect both.
  EXPECT_EQ("1|CN=X|-|0:0/0", joined(acl));
  FreeAclStruct(acl);
}

TEST(Records, SubjectsAreDnTypeAndFilter) {
  aclstruct* acl = nullptr;
  ASSERT_EQ(0, AddAclEntry(&acl, "CN=G", 2, "(cn=a)"));
  ASSERT_EQ(0, AddAclEntry(&acl, "CN=G", 2, "(cn=b)"));
  ASSERT_EQ(0, AddAclEntry(&acl, "CN=G", 2, "(cn=a)"));  // already there
  ASSERT_EQ(0, AddAclEntry(&acl, "CN=G", 4, nullptr));
  // Four adds leave three subjects. The repeated (cn=a) reports success but adds nothing, while
  // another filter or another type makes a separate subject.
  EXPECT_EQ(3u, acltest::lines(acl).size());
  aclstruct* found = nullptr;
  FindAclEntry(acl, "CN=G", 4, "(cn=a)", &found);
  EXPECT_EQ(nullptr, found);  // a subject without a filter never matches one given
  FindAclEntry(acl, "CN=G", 2, "(cn=b)", &found);
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ("(cn=b)", found->filter);
  // Removal hands the subject over to the caller, unlinked from the list. It therefore has to be
  // freed separately, and freeing it leaves the two remaining subjects alone.
  ASSERT_EQ(0, FindandRemoveAclEntry(&acl, "CN=G", 2, "(cn=b)", &found));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(nullptr, found->next);
  EXPECT_EQ(2u, acltest::lines(acl).size());
  FreeAclStruct(found);
  // AddAclValue without a filter takes the first subject of that DN and type.
  ASSERT_EQ(0, AddAclValue("CN=G", 2, ACL_CLASS_NORMAL, 1, 0, &acl, nullptr, nullptr));
  EXPECT_EQ("2|CN=G|(cn=a)|1:1/0 ; 4|CN=G|-|none", joined(acl));
  EXPECT_EQ(0, AddAclValue("", 2, ACL_CLASS_NORMAL, 1, 0, &acl, nullptr, nullptr));
  aclstruct* copy = nullptr;
  ASSERT_EQ(0, DupAclStruct(&copy, acl));
  EXPECT_EQ(joined(acl), joined(copy));
  // The permissions are taken from the last argument and given to the subject named by DN, type
  // and filter. The type 4 subject already in the copy had none and ends with 1:1/0, which it gets
  // from the type 2 subject at acl->next.
  ASSERT_EQ(0, DupAclEntry(&copy, "CN=G", 4, nullptr, acl->next));
  EXPECT_EQ("2|CN=G|(cn=a)|1:1/0 ; 4|CN=G|-|1:1/0", joined(copy));
  FreeAclStruct(copy);
  FreeAclStruct(acl);
}

TEST(Records, AttributeListsAndOwners) {
  asyntaxinfo info{};
  char name[] = "cn";
  char* names[] = {name, nullptr};
  info.asi_names = names;
  info.asi_wellknown = ATTR_WK_NONE;
  attrstruct* list = nullptr;
  ASSERT_EQ(0, AddAttribute(&list, "CN", "v", 6, 1, &info, 1));
  EXPECT_STREQ("cn", list->name);  // the schema's name
  EXPECT_EQ(-1, list->denied);
  // Items are matched by the name in the schema info, not by the spelling passed in. With the same
  // info, commonName resolves to cn and finds the existing item, so the list does not grow.
  ASSERT_EQ(0, AddAttribute(&list, "commonName", nullptr, 6, 1, &info, 1));
  EXPECT_EQ(nullptr, list->next);
  ASSERT_EQ(0, AddAttribute(&list, "sn", nullptr, 7, 1, nullptr, 1));
  attrstruct* dup = DupAttrStruct(list);
  ASSERT_NE(nullptr, dup);
  // New items go to the head, so the list reads sn, cn while its copy reads cn, sn. Code that
  // cares about order must not assume that DupAttrStruct keeps it.
  EXPECT_STREQ("cn", dup->name);  // reversed
  EXPECT_STREQ("sn", dup->next->name);
  FreeAttrStruct(dup);
  FreeAttrStruct(list);

  ownerinfostruct* info2 = nullptr;
  ASSERT_EQ(0, CreateOwnerInfoStruct(&info2, 0));
  ASSERT_EQ(0, AddOwnerDn(&info2->owners, "CN=A", 1));
  ASSERT_EQ(0, AddOwnerDn(&info2->owners, "CN=A", 1));
  ASSERT_EQ(0, AddOwnerDn(&info2->owners, "CN=A", 2));
  // A null DN is accepted and ignored. With the duplicate of type 1 dropped as well, four calls
  // leave two owners, which the copy below confirms.
  ASSERT_EQ(0, AddOwnerDn(&info2->owners, nullptr, 1));
  info2->srceid = 7;
  ownerinfostruct* copy = nullptr;
  ASSERT_EQ(0, DupOwnerInfoStruct(&copy, info2));
  EXPECT_EQ(7, copy->srceid);
  EXPECT_EQ(0, copy->ownerprop);
  ASSERT_NE(nullptr, copy->owners);
  ASSERT_NE(nullptr, copy->owners->next);
  EXPECT_EQ(nullptr, copy->owners->next->next);
  FreeOwnerInfoStruct(copy);
  FreeOwnerInfoStruct(info2);
}

TEST(Records, RequestRecordResets) {
  accessrequestinfo* ari = nullptr;
  ASSERT_EQ(0, CreateAccessRequestStruct(&ari));
  EXPECT_EQ(-1, ari->parenteid);
  EXPECT_EQ(1, ari->ownerinfo->ownerprop);
  EXPECT_EQ(-1, ari->aclinfo->aclprop);
  // Gives every field checked after a reset a value that the reset has to change, including a
  // chained record and an owner list. An ASSERT inside the lambda leaves only the lambda, so a
  // failure here does not stop the test.
  auto fill = [&] {
    ari->aclinfo->srceid = 5;
    ari->aclinfo->acltype = 2;
    ASSERT_EQ(0, AddAclValue("CN=X", 1, 1, 1, 0, &ari->aclinfo->acls, nullptr, nullptr));
    ASSERT_EQ(0, CreateAclInfoStruct(&ari->aclinfo->chain));
    ari->ownerinfo->srceid = 6;
    ASSERT_EQ(0, AddOwnerDn(&ari->ownerinfo->owners, "CN=O", 1));
    ari->aclexplicit = ari->ownerexplicit = 1;
  };
  fill();
  ResetAccessRequestStruct(ari, 0);
  EXPECT_EQ(5, ari->aclinfo->srceid);
  EXPECT_EQ(6, ari->ownerinfo->srceid);
  // The second argument chooses which halves are cleared: 0 touches neither, 17 clears the ACL and
  // the owner half, and ARI_RESET_OWNER clears the owner half alone.
  ResetAccessRequestStruct(ari, 17);
  EXPECT_EQ(0, ari->aclinfo->srceid);
  EXPECT_EQ(-1, ari->aclinfo->acltype);
  EXPECT_EQ(nullptr, ari->aclinfo->acls);
  EXPECT_EQ(nullptr, ari->aclinfo->chain);
  EXPECT_EQ(-1, ari->aclexplicit);
  EXPECT_EQ(0, ari->ownerinfo->srceid);
  // A reset does not restore the state after creation: ownerprop starts as 1 in a new record but
  // becomes -1 here.
  EXPECT_EQ(-1, ari->ownerinfo->ownerprop);
  EXPECT_EQ(nullptr, ari->ownerinfo->owners);
  EXPECT_EQ(-1, ari->ownerexplicit);
  fill();
  ResetAccessRequestStruct(ari, ARI_RESET_OWNER);
  EXPECT_EQ(5, ari->aclinfo->srceid);
  EXPECT_EQ(0, ari->ownerinfo->srceid);
  ResetAccessRequestStruct(nullptr, 17);
  FreeAccessRequestInfoStruct(ari);
  FreeAccessRequestInfoStruct(nullptr);
}

}  // namespace
