/* c_header_test.c - the interface header compiles as C and its calls work
   from C. */
#include <stdio.h>
#include <string.h>

#include "dbadmin/include/dbadmin.h"

int main(void) {
  struct qx7_db_territory t;
  memset(&t, 0, sizeof t);
  if (strcmp(getQX7CommandLogFile(), "/dev/null") != 0) return 1;
  if (createQX7Instance(NULL, "u") != 89) return 1;
  if (doesNodeExist(NULL, "x")) return 1;
  puts("ok");
  return 0;
}
