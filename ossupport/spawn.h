// spawn.h - running a program from an argument vector, without a shell.
#ifndef WEV_OSSUPPORT_SPAWN_H
#define WEV_OSSUPPORT_SPAWN_H

#include <string>
#include <vector>

namespace wevos {

// Runs program with argv (null-terminated; argv[0] names it) and the
// caller's environment and standard input, its output and errors going to
// /dev/null, and waits for it. The wait status, or -1 when it could not be
// started (err: the errno) or waited for.
int runQuietly(const std::string &program, std::vector<char *> &argv, int &err);

} // namespace wevos

#endif
