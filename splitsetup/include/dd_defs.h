// dd_defs.h - what every unit of the splitter shares: the program globals,
// the exception family, the debug output and the output-file helpers.
//
// Every failure of the splitter is an exception of the InputFileException
// family carrying the input or configuration line it concerns (0 when no
// line applies); the code that finds the failure prints the catalogued
// message (catalog 32) and main turns the exception into the exit status.
#ifndef WEV_SPLITSETUP_DD_DEFS_H
#define WEV_SPLITSETUP_DD_DEFS_H

#include <cstdio>
#include <string>

#include "trace/include/traceapi.h"

// The splitter's message catalog.
inline constexpr int kSplitCatalog = 32;

extern const char* defaultConfigFile;
extern std::string logFileDefault;
extern std::string parentFileDefault;
// Set once an instance's schema was loaded: DNs are then normalised with it.
extern bool schemaInitialized;
// The subtree copied into every server file (the server-local entries).
extern const char* cryptoDN;
extern const char* cryptoDNChild;

// Debug lines go through the global formatter, only with the debug bit on.
#define DD_DEBUG(...)                                                              \
  do {                                                                             \
    if (trcEventsOn(0x04000000)) ldtr_formater_global(0x03400000).debug(0xC8010000, __VA_ARGS__); \
  } while (0)
#define DD_DEBUG_ERR(...)                                                          \
  do {                                                                             \
    if (trcEventsOn(0x04000000)) ldtr_formater_global(0x03400000).debug(0xC8110000, __VA_ARGS__); \
  } while (0)

class InputFileException {
 public:
  InputFileException(int l, std::string m) : line(l), message(std::move(m)) {}
  virtual ~InputFileException() = default;
  int line;
  std::string message;
};

class SplitSetupConfigException : public InputFileException {
 public:
  using InputFileException::InputFileException;
};

class LdifIterateException : public InputFileException {
 public:
  using InputFileException::InputFileException;
};

class DDReferralsException : public InputFileException {
 public:
  using InputFileException::InputFileException;
};

namespace ldifsplit {
class LdifSplitException : public InputFileException {
 public:
  using InputFileException::InputFileException;
};
// Not derived from LdifSplitException: main catches the two apart.
class SplitOutputException : public InputFileException {
 public:
  using InputFileException::InputFileException;
};
}  // namespace ldifsplit

template <class E>
[[noreturn]] void throwFileOpenException(const std::string& file, E* = nullptr) {
  throw E(0, "error opening " + file + ": permission denied or does not exist");
}

template <class E>
[[noreturn]] void throwFileWriteException(const std::string& file, int line, E* = nullptr) {
  throw E(line, file);
}

// Creates or empties the file and writes the LDIF version header.
// The buffer of each input and output stream: a split writes every line of
// the input once or more, and a block of a few kilobytes would make as
// many system calls.
constexpr size_t kStreamBuffer = 256 * 1024;

template <class E>
FILE* openNewLdif(const char* file, E* = nullptr) {
  FILE* f = fopen(file, "w");
  if (!f) throwFileOpenException<E>(file);
  setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
  static const char version[] = "version: 1\n";
  if (fwrite(version, sizeof version - 1, 1, f) != 1 || fwrite("\n", 1, 1, f) != 1) {
    fclose(f);
    throwFileWriteException<E>(file, 0);
  }
  return f;
}

template <class E>
FILE* openExistingLdif(const char* file, E* = nullptr) {
  FILE* f = fopen(file, "a");
  if (!f) throwFileOpenException<E>(file);
  setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
  return f;
}

// Owner read and write bits both set.
bool isFileReadWritable(const char* path);
// One line of the stream into *buffer (at most *size bytes); its length, or
// -1 at the end of the file.
int getNextLine(char** buffer, unsigned* size, FILE* stream, unsigned);

#endif
