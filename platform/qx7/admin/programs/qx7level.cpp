// qx7level - the product level, in lines the installers parse.
#include <cstdio>
#include <unistd.h>
#include <string>

#include "platform/qx7/admin/src/instance.h"

#ifndef QX7_BUILD_DATE
#define QX7_BUILD_DATE "20261221"
#endif

int main(int argc, char**) {
  if (argc != 1) {
    fprintf(stderr, "qx7level: usage: qx7level\n");
    return 1;
  }
  std::string version;
  // The server's version from its own program, run as this user.
  qx7adm::Owner me;
  me.uid = geteuid();
  std::string out;
  // "postgres (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)": the word after
  // the product name, not what a packager appends.
  if (qx7adm::runAs(me, {qx7adm::pgProgram("postgres"), "-V"}, {"PATH=/usr/bin:/bin", "LANG=C"}, &out) == 0) {
    const std::string tag = "(PostgreSQL) ";
    size_t at = out.find(tag);
    if (at != std::string::npos) {
      at += tag.size();
      version = out.substr(at, out.find_first_of(" \r\n", at) - at);
    }
  }
  if (version.size() > 900) version.resize(900);
  printf("qx7level: QX7 database stand-in on PostgreSQL %s\n", version.empty() ? "(unknown)" : version.c_str());
  printf("Product level: \"QX7 v9.1.0\", build \"%s\".\n", QX7_BUILD_DATE);
  return 0;
}
