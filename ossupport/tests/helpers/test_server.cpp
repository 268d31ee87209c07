// test_server.cpp - a stand-in server for the process tests: writes its
// process number to the file named first and waits for a signal. With the
// second argument "ignore-term" it does not end on a termination request.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  if (argc > 2 && strcmp(argv[2], "ignore-term") == 0)
    signal(SIGTERM, SIG_IGN);
  std::string temp = std::string(argv[1]) + ".tmp";
  FILE *f = fopen(temp.c_str(), "w");
  if (f == nullptr)
    return 2;
  fprintf(f, "%d", static_cast<int>(getpid()));
  if (fclose(f) != 0 || rename(temp.c_str(), argv[1]) != 0)
    return 2;
  for (;;)
    pause();
}
