// read_file.h - the whole text of a file, for tests that look at what a
// program or the code under test wrote ("" when the file cannot be read).
#ifndef WEV_TESTS_SUPPORT_READ_FILE_H
#define WEV_TESTS_SUPPORT_READ_FILE_H

#include <fstream>
#include <sstream>
#include <string>

namespace wevtest {

inline std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace wevtest

#endif
