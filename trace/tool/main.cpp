/*
 * main.cpp - tracectl: switches the machine's trace on and off, changes,
 * clears and dumps it, and prints it.
 */
#include <ctype.h>
#include <string.h>

#include "trace/tool/tracectl.h"

int main(int argc, char** argv) {
  using namespace trctool;
  trcErrorName(argv[0]);
  // Subcommands and option names are case-insensitive; values are not.
  for (int i = 1; i < argc; ++i)
    if (i == 1 || argv[i][0] == '-')
      for (char* p = argv[i]; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  if (argc < 2 || strcmp(argv[1], "help") == 0) usage(0);
  const char* cmd = argv[1];
  int n = argc - 2;
  char** args = argv + 2;
  struct { const char* names[3]; int (*run)(int, char**); } table[] = {
      {{"chg", "change"}, cmdChg},         {{"clr", "clear"}, cmdClr},
      {{"dmp", "dump"}, cmdDmp},           {{"flw", "flow"}, cmdFlw},
      {{"fmt", "format"}, cmdFmt},         {{"inf", "info", "information"}, cmdInf},
      {{"off"}, cmdOff},                   {{"on"}, cmdOn},
      {{"web_buffer_info"}, cmdWebBufferInfo}};
  for (const auto& e : table)
    for (const char* name : e.names)
      if (name && strcmp(cmd, name) == 0) {
        int rc = e.run(n, args);
        fflush(stdout);
        return rc;
      }
  usage(0, 102);
}
