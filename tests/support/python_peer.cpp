// python_peer.cpp - the Python reference peer of the tests: the script
// and its inputs go to temporary files, the output is read through a pipe.
#include "tests/support/python_peer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace wevtest {

namespace {

std::string tempFile(const std::string &contents) {
  // mkstemp overwrites the six X's in this array, so it must be writable, and afterwards it holds
  // the path to return.
  char name[] = "/tmp/wev_pyXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    return {};
  ssize_t n = write(fd, contents.data(), contents.size());
  close(fd);
  return n == static_cast<ssize_t>(contents.size()) ? name : std::string();
}

} // namespace

std::string hexOf(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, since a negative char would index before the table; byte 0xe9 gives "e9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string pythonWith(const std::string &module) {
  for (const char *python : {"/usr/bin/python3", "python3"}) {
    std::string cmd = std::string(python) + " -c 'import " + module + "' >/dev/null 2>&1";
    // The exit status is 0 only when the import succeeds, so an interpreter lacking the module is
    // passed over.
    if (std::system(cmd.c_str()) == 0)
      return python;
  }
  return {};
}

std::optional<std::vector<std::string>> runPython(const std::string &python, const std::string &script,
                                                  const std::vector<std::string> &inputs) {
  std::string lines;
  // Hex keeps an input holding line breaks on one line: "a\nb" becomes 610a62.
  for (const auto &in : inputs)
    lines += hexOf(in) + "\n";
  std::string scriptFile = tempFile(script), inputFile = tempFile(lines);
  std::optional<std::vector<std::string>> result;
  if (!scriptFile.empty() && !inputFile.empty()) {
    std::string cmd = python + " " + scriptFile + " " + inputFile;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      std::vector<std::string> out;
      std::string line;
      // An int, so that EOF stays distinct from byte 0xff.
      int c;
      while ((c = std::fgetc(p)) != EOF) {
        if (c == '\n') {
          out.push_back(line);
          line.clear();
        } else {
          line += static_cast<char>(c);
        }
      }
      // pclose waits for the script; a nonzero exit discards even the lines already read, while a
      // successful silent script yields an empty vector.
      if (pclose(p) == 0)
        result = out;
    }
  }
  if (!scriptFile.empty())
    unlink(scriptFile.c_str());
  if (!inputFile.empty())
    unlink(inputFile.c_str());
  return result;
}

} // namespace wevtest
