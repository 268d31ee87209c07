// qx7start / qx7stop [-f] - starts or stops the current instance
// (QX7INSTANCE); one program, told apart by its name.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx7/admin/src/instance.h"

int main(int argc, char** argv) {
  std::string me = argv[0];
  me = me.substr(me.find_last_of('/') + 1);
  // qx7stop takes "-f" alone, qx7start nothing: anything else is refused
  // before the instance is touched.
  const bool stop = me == "qx7stop";
  if (argc > 2 || (argc == 2 && (!stop || strcmp(argv[1], "-f") != 0))) {
    fprintf(stderr, "%s: usage: %s\n", me.c_str(), stop ? "qx7stop [-f]" : "qx7start");
    return 1;
  }
  qx7adm::Instance in;
  std::string err;
  if (!qx7adm::currentInstance(in, err)) {
    fprintf(stderr, "%s: %s\n", me.c_str(), err.c_str());
    return 1;
  }
  if (stop) {
    bool force = argc == 2;
    int rc = qx7adm::stopInstance(in, force, err);
    if (rc) fprintf(stderr, "qx7stop: %s (%d)\n", err.c_str(), rc);
    else printf("QXL1064N qx7stop processing was successful.\n");
    return rc ? 1 : 0;
  }
  int rc = qx7adm::startInstance(in, err);
  if (rc == -1026) {
    printf("QXL1026N The database manager is already active.\n");
    return 0;
  }
  if (rc) {
    fprintf(stderr, "qx7start: %s (%d)\n", err.c_str(), rc);
    return 1;
  }
  printf("QXL1063N qx7start processing was successful.\n");
  return 0;
}
