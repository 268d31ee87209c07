// userdb.h - reentrant reads of the password and group databases.
//
// Each read copies what the caller needs out of the database record, so no
// pointer into the C library's buffers outlives the call. The buffers grow
// while the C library says they are too small, so long member lists and
// long home directories are read whole.
#ifndef WEV_OSSUPPORT_USERDB_H
#define WEV_OSSUPPORT_USERDB_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace wevos {

struct UserRecord {
  std::string name;
  std::string home;
  std::string passwd;  // the password field of the password database
  uid_t uid = 0;
  gid_t gid = 0;
};

struct GroupRecord {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// Results of a read: found, no such entry, or the database could not be read.
enum class DbResult { Found, Missing, Failed };

DbResult userByName(const char *name, UserRecord &out);
DbResult userById(uid_t uid, UserRecord &out);
DbResult groupByName(const char *name, GroupRecord &out);
DbResult groupById(gid_t gid, GroupRecord &out);

} // namespace wevos

#endif
