// users.cpp - questions about accounts and groups, and the name rule.
//
// Built on the wev_ look-ups. Group membership is decided on exact names
// and group ids, as the system itself decides it: "Bob" is not "bob".
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"

#include <initializer_list>
#include <strings.h>

#include <cstdlib>
#include <cstring>

using wevos::kDebugLevel;

// Answers questions about accounts and groups, finds a user's home directory and primary group
// name, and checks whether a name is acceptable. The account and group questions go through the
// wev_ look-ups, whose null pointer or OS_ID_NOT_FOUND becomes false or nullptr here. isValidName
// looks only at the text it is given. The functions share no state, so they can be called in any
// order.
extern "C" bool doesUserExist(const char *user) {
  OS_TRACE(0x3E050100);
  if (user == nullptr) {
    OS_DEBUG(kDebugLevel, "doesUserExist: passed a null pointer.\n");
    return false;
  }
  return wev_getpwnam_uid(user) != OS_ID_NOT_FOUND;
}

extern "C" bool doesGroupExist(const char *group) {
  OS_TRACE(0x3E050200);
  if (group == nullptr) {
    OS_DEBUG(kDebugLevel, "doesGroupExist: passed a null pointer.\n");
    return false;
  }
  return wev_getgrnam_gid(group) != OS_ID_NOT_FOUND;
}

extern "C" char *getUserHomeDir(const char *user) {
  OS_TRACE(0x3E050400);
  if (user == nullptr) {
    OS_DEBUG(kDebugLevel, "getUserHomeDir: passed a null pointer.\n");
    return nullptr;
  }
  char *home = wev_getpwnam_homedir(user);
  if (home == nullptr) {
    OS_DEBUG(kDebugLevel, "getUserHomeDir: ran out of memory.\n");
    return nullptr;
  }
  // Accounts whose recorded home is the bare parent of all homes live in a
  // directory named after them below it.
  static const char kParent[] = "/export/home";
  // The match ignores case but needs the whole path: for user bob, "/export/home" becomes
  // "/export/home/bob", while "/export/home/" or "/export/home/x" is returned as recorded.
  if (strcasecmp(home, kParent) == 0) {
    OS_DEBUG(kDebugLevel, "getUserHomeDir: Adding '%s' to home dir path.\n", user);
    free(home);
    home = nullptr;
    if (wev_asprintf(&home, "%s/%s", kParent, user) == -1 || home == nullptr) {
      OS_DEBUG(kDebugLevel, "getUserHomeDir: wev_asprintf failed\n");
      return nullptr;
    }
  }
  return home;
}

// Goes from user to group id to group name. An unknown user and an id without a group entry both
// give nullptr; otherwise the caller owns the returned string.
extern "C" char *getUsersPrimaryGroup(const char *user) {
  OS_TRACE43(0x3E050600);
  int gid = wev_get_usr_gid(user);
  if (gid == OS_ID_NOT_FOUND) {
    OS_DEBUG(kDebugLevel, "getUsersPrimaryGroup: wev_get_usr_gid could not find user.\n");
    return nullptr;
  }
  char *name = wev_getgrgid_name(gid);
  if (name == nullptr)
    OS_DEBUG(kDebugLevel, "getUsersPrimaryGroup: wev_getgrgid_name did not find group.\n");
  return name;
}

extern "C" bool isMemberOfGroup(const char *user, const char *group) {
  OS_TRACE43(0x3E050E00);
  if (group == nullptr) {
    OS_DEBUG(kDebugLevel, "isMemberOfGroup: NULL pointer passed in.\n");
    return false;
  }
  char *name = wev_get_usr_name(user);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "isMemberOfGroup: wev_get_usr_name could not find user.\n");
    return false;
  }
  // A group without a member array ends the check here, before the primary group is considered.
  char **members = wev_getgrnam_mem(group);
  if (members == nullptr) {
    OS_DEBUG(kDebugLevel, "isMemberOfGroup: wev_getgrnam_mem did not find group.\n");
    free(name);
    return false;
  }
  bool member = false;
  // The loop runs on after a match because it also frees each member string; leaving early would
  // leak the rest.
  for (char **m = members; *m; ++m) {
    member = member || strcmp(*m, name) == 0;
    free(*m);
  }
  free(members);
  // Otherwise the group may be the user's primary group.
  if (!member) {
    int primary = wev_get_usr_gid(name);
    // Without the first test, a user and a group that both come back as OS_ID_NOT_FOUND would
    // compare equal and count as membership.
    member = primary != OS_ID_NOT_FOUND && primary == wev_getgrnam_gid(group);
  }
  free(name);
  return member;
}

extern "C" bool isValidName(const char *name) {
  OS_TRACE(0x3E050C00);
  if (name == nullptr || *name == '\0') {
    OS_DEBUG(kDebugLevel, "isValidName: Passed a NULL or empty name.\n");
    return false;
  }
  size_t len = strlen(name);
  // The limit counts bytes, so eight pass and nine fail.
  if (len > 8) {
    OS_DEBUG(kDebugLevel, "isValidName: Error: Length violation.\n");
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') {
      OS_DEBUG(kDebugLevel, "isValidName: Error: Character range violation.\n");
      return false;
    }
    // Digits and underscores pass the character test above but not in first place: "a1_" is
    // accepted, "1a" and "_a" are refused.
    if (i == 0 && !letter) {
      OS_DEBUG(kDebugLevel, "isValidName: Error: Not starting with a letter.\n");
      return false;
    }
  }
  // Case is ignored and the bare prefix counts too, so "SQL" and "System1" are refused, while "sy"
  // is too short to match.
  for (const char *prefix : {"orv", "sql", "sys"})
    if (strncasecmp(name, prefix, 3) == 0) {
      OS_DEBUG(kDebugLevel, "isValidName: Error: Cannot start with ORV, SYS or SQL.\n");
      return false;
    }
  // These are refused only as whole names in any case: "PUBLIC" fails, "public1" passes.
  for (const char *reserved : {"Users", "Admins", "guests", "public", "local"})
    if (strcasecmp(name, reserved) == 0) {
      OS_DEBUG(kDebugLevel, "isValidName: Error: Cannot be anyone of Users, Admins, guests, "
                            "public and local.\n");
      return false;
    }
  OS_EXIT_RC(1);
  return true;
}
