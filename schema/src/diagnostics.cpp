// diagnostics.cpp - see diagnostics.h.
#include "schema/src/diagnostics.h"

#include <cstdlib>
#include <vector>

namespace schemadiag {

std::string makeDirectory() {
  const char *base = std::getenv("TMPDIR");
  std::string dir = (base && base[0] == '/') ? base : "/tmp";
  std::string templ = dir + "/schemaparse.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    return std::string();
  return std::string(buf.data());
}

} // namespace schemadiag
