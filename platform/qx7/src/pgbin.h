/*
 * pgbin.h - where PostgreSQL's programs are: the newest installed
 * /usr/lib/postgresql/<version>/bin. The instances use it (unless the
 * installation names a directory), and so does the test cluster, so both
 * run the same server.
 */
#ifndef QX7_PGBIN_H
#define QX7_PGBIN_H

#include <glob.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qx7 {

inline std::string newestPgBinDir() {
  std::string best;
  glob_t g;
  if (glob("/usr/lib/postgresql/*/bin", 0, nullptr, &g) == 0) {
    std::vector<std::string> dirs(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    // By version number, after "/usr/lib/postgresql/": 9.6 < 15 < 16.
    auto version = [](const std::string& d) { return std::strtod(d.c_str() + 20, nullptr); };
    std::sort(dirs.begin(), dirs.end(), [&](const std::string& a, const std::string& b) { return version(a) < version(b); });
    if (!dirs.empty()) best = dirs.back();
  }
  globfree(&g);
  return best;
}

}  // namespace qx7

#endif
