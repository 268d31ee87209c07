// dd_defs.cpp - the splitter's globals and its two plain file helpers.
#include "splitsetup/include/dd_defs.h"

#include <sys/stat.h>

const char* defaultConfigFile = "./ddConfig";
std::string logFileDefault = "splitsetup.log";
std::string parentFileDefault = "parent.ldif";
bool schemaInitialized = false;
const char* cryptoDN = "CN=LOCALHOST";
const char* cryptoDNChild = "CN=CRYPTO";

// Only the owner bits of the mode are tested, not whether this process may open the file; a null
// path or failed stat gives false.
bool isFileReadWritable(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  return (st.st_mode & 0400) && (st.st_mode & 0200);
}

// The buffer never grows, so a longer line arrives in pieces: with *size 8, "abcdefghij" and its
// newline return 7, then 4.
int getNextLine(char** buffer, unsigned* size, FILE* stream, unsigned) {
  if (!buffer || !*buffer || !size || *size == 0 || !stream) return -1;
  if (!fgets(*buffer, static_cast<int>(*size), stream)) return -1;
  size_t n = 0;
  while (n < *size && (*buffer)[n]) ++n;
  return static_cast<int>(n);
}
