// qx7idrop - removes an instance: qx7idrop [-f] NAME (root only; -f stops
// a running instance first).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx7/admin/src/instance.h"

int main(int argc, char** argv) {
  bool force = false;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-f")) force = true;
    else if (argv[i][0] != '-' && name.empty()) name = argv[i];
    else name.clear(), i = argc;
  }
  if (name.empty()) {
    fprintf(stderr, "qx7idrop: usage: qx7idrop [-f] InstName\n");
    return 1;
  }
  std::string err;
  if (!qx7adm::dropInstance(name, force, err)) {
    fprintf(stderr, "qx7idrop: %s\n", err.c_str());
    return 1;
  }
  printf("qx7idrop: instance %s removed.\n", name.c_str());
  return 0;
}
