/*
 * admin_env.h - what the administrative tests share: an installation in
 * the sandbox (INSTALL with links to the built programs), instance owners
 * made with useradd, and running programs with a chosen environment.
 */
#ifndef QX7ADMIN_TESTS_ADMIN_ENV_H
#define QX7ADMIN_TESTS_ADMIN_ENV_H

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace qx7admtest {

inline const char kInstall[] = "/opt/ORV/ldap/V6.0/qx7";

// The sandbox every test runs in: /etc copy-on-write, empty /home,
// /opt/ORV and /var/qxdata.
wevtest::Sandbox sandbox();
// Inside the sandbox: INSTALL with links to the built programs.
void makeInstall();
// Adds an OS user with that password (its shadow entry holds the hash).
void addUser(const std::string& name, const std::string& password);
// Runs a program (absolute path) with the environment; output in *out.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out = nullptr);
// The environment of a caller of the instance.
std::vector<std::string> instanceEnv(const std::string& instance);

// Stops the current instance (fast) when the test body ends, however it
// ends: the cluster must not outlive the sandbox.
struct StopAtEnd {
  ~StopAtEnd();
};

// Inside the sandbox: a user and its instance, created, started and
// attached, with the database DIRDB at /var/qxdata (owned by the user).
void makeInstance(const std::string& name, const std::string& password);

}  // namespace qx7admtest

#endif
