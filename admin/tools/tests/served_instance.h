// served_instance.h - an instance whose server serves a directory, made as
// an administrator makes it: instcreate in the sandbox of an installation of
// the build, then the directory database on its database instance.
#ifndef WEV_ADMIN_TOOLS_TESTS_SERVED_INSTANCE_H
#define WEV_ADMIN_TOOLS_TESTS_SERVED_INSTANCE_H

#include <functional>
#include <string>

namespace tooltest {

// Its home, its administrator and that one's password.
inline const std::string kServedHome = "/home/inst1/wevslapd-inst1";
inline const char kServedAdmin[] = "cn=root";
inline const char kServedAdminPassword[] = "Adm-pw-1234";

// Runs body in the sandbox of setuptest::withInstall with the database
// programs and the owner inst1, once instcreate made inst1 (seed
// "seed-of-inst1-0123456789", ports 1389, 1636, 13538 and 13539 on
// 127.0.0.1) and its database LDAPDB was added, with the administrator
// above; the database instance is stopped afterwards. The server is not
// started.
void withServedInstance(const std::function<void()> &body);

} // namespace tooltest

#endif
