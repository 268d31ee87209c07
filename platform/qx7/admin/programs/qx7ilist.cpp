// qx7ilist - lists the registered instances, one name a line.
#include <cstdio>

#include "platform/qx7/admin/src/instance.h"

int main(int argc, char**) {
  if (argc != 1) {
    fprintf(stderr, "qx7ilist: usage: qx7ilist\n");
    return 1;
  }
  for (const auto& n : qx7adm::listInstances()) printf("%s\n", n.c_str());
  return 0;
}
