// python_peer.h - runs a Python 3 script of a test as a reference peer
// (the Debian interpreter, where python3-ldap and pyasn1 live): each input
// line goes to the script hex-encoded, one a line, on a file named by its
// first argument; the script's output lines come back.
#ifndef WEV_TESTS_SUPPORT_PYTHON_PEER_H
#define WEV_TESTS_SUPPORT_PYTHON_PEER_H

#include <optional>
#include <string>
#include <vector>

namespace wevtest {

// The interpreter to use, or empty when none has the module.
std::string pythonWith(const std::string &module);

// Output lines of the script, or nothing when it could not run.
std::optional<std::vector<std::string>> runPython(const std::string &python, const std::string &script,
                                                  const std::vector<std::string> &inputs);

std::string hexOf(const std::string &bytes);

} // namespace wevtest

#endif
