// qx7icrt - creates an instance: qx7icrt -w 64 -u FENCEDUSER NAME (root only).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx7/admin/src/instance.h"

int main(int argc, char** argv) {
  std::string fenced, name;
  bool width = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-w") && i + 1 < argc) {
      width = !strcmp(argv[++i], "64");
      if (!width) {
        fprintf(stderr, "qx7icrt: only -w 64 is supported\n");
        return 1;
      }
    } else if (!strcmp(argv[i], "-u") && i + 1 < argc) {
      fenced = argv[++i];
    } else if (argv[i][0] != '-' && name.empty()) {
      name = argv[i];
    } else {
      fprintf(stderr, "qx7icrt: usage: qx7icrt -w 64 -u FencedUser InstName\n");
      return 1;
    }
  }
  if (name.empty() || fenced.empty()) {
    fprintf(stderr, "qx7icrt: usage: qx7icrt -w 64 -u FencedUser InstName\n");
    return 1;
  }
  std::string err;
  if (!qx7adm::createInstance(name, fenced, err)) {
    fprintf(stderr, "qx7icrt: %s\n", err.c_str());
    return 1;
  }
  printf("qx7icrt: instance %s created.\n", name.c_str());
  return 0;
}
