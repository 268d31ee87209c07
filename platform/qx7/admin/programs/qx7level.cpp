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
  if (qx7adm::runAs(me, {qx7adm::pgProgram("postgres"), "-V"}, {"PATH=/usr/bin:/bin", "LANG=C"}, &out) == 0) {
    size_t sp = out.find_last_of(' ');
    version = out.substr(sp == std::string::npos ? 0 : sp + 1);
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  }
  if (version.size() > 900) version.resize(900);
  printf("qx7level: QX7 database stand-in on PostgreSQL %s\n", version.empty() ? "(unknown)" : version.c_str());
  printf("Product level: \"QX7 v9.1.0\", build \"%s\".\n", QX7_BUILD_DATE);
  return 0;
}
