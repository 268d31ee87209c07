/*
 * tracectl.h - the routines of the trace control tool.
 *
 * The C part is the program's exported interface (mask strings, record
 * texts, the print engine, the message table); the C++ part is shared by
 * the subcommand handlers and the tests.
 */
#ifndef WEV_TRACE_TOOL_TRACECTL_H
#define WEV_TRACE_TOOL_TRACECTL_H

#include <stdarg.h>
#include <stdio.h>

#include "trace/include/trcbuf.h"

WEV_EXTERN_C_BEGIN

/* The text of six sets: at most 609 characters a set ("0-1,3-4,...,255"),
   five dots and the terminator; trcMaskToStr never writes more. */
#define TRC_MASK_TEXT_SIZE 3660
/* Buffers of one record's full text and of one flow line. */
#define TRC_RECTEXT_SIZE 524288
#define TRC_FLOWTEXT_SIZE 131072
/* The fixed-size print entry points cut their text at 1023 characters. */
#define TRC_PRINT_SIZE 1024

WEV_EXPORT int trcStrToMask(const char* text, unsigned char* mask);
WEV_EXPORT int trcCrashStrToMask(const char* text, unsigned char* mask);
WEV_EXPORT int trcMaskToStr(const unsigned char* mask, char* out);

WEV_EXPORT int trcRecToStrInit(const trcHeader* header);
WEV_EXPORT int trcRecToStr(const void* record, char* out, unsigned long number, int join);
WEV_EXPORT char* trcRecToFnc(const void* record, char* out);
WEV_EXPORT int trcBinToStr(int length, const void* bytes, char* out);

/* The print engine bounds every output to TRC_PRINT_SIZE bytes. */
WEV_EXPORT char* trcPrintCore(char* out, const char* format, va_list args);
WEV_EXPORT int trcPrintStr(char* out, const char* format, ...);
WEV_EXPORT int trcPrintStrVar(char* out, const char* format, va_list args);
WEV_EXPORT int trcPrintOut(const char* format, ...);
WEV_EXPORT int trcPrintOutVar(const char* format, va_list args);
WEV_EXPORT int trcPrintFile(FILE* stream, const char* format, ...);
WEV_EXPORT int trcPrintFileVar(FILE* stream, const char* format, va_list args);

WEV_EXPORT const char* trcMsgGet(int id);
WEV_EXPORT const char* trcMsgGetDefault(int id);
WEV_EXPORT void trcMsgError(const char* format, ...);
WEV_EXPORT void trcErrorName(const char* path);
WEV_EXPORT long strToLong(const char* text);
WEV_EXPORT int strToInt(const char* text);
WEV_EXPORT int get_uid(const char* name);
WEV_EXPORT int get_gid(const char* name);
WEV_EXPORT FILE* trcMsgOpenFile(const char* variable, const char* name, const char* mode);
WEV_EXPORT const char* trcMsgFind(const char* text, const char* key, int length);
WEV_EXPORT extern char trcPgmName[256];

WEV_EXTERN_C_END

#ifdef __cplusplus
#include <string>
#include <vector>

namespace trctool {

/* Usage and error endings of the subcommands: print and exit 1. */
[[noreturn]] void usage(int usageId, int msgId = -1);
[[noreturn]] void fail(int msgId, ...);
[[noreturn]] void failSys(int msgId, ...);
void printMsg(int msgId, ...);

/* Numbers in C notation, consumed entirely; false otherwise. */
bool parseNumber(const char* text, long* value);

/* A trace image: header and record area, copied from the live segment or
   read from a file, with the walks over its record chain. */
struct Image {
  std::vector<char> bytes;
  bool live = false;
  trcHeader* header() { return reinterpret_cast<trcHeader*>(bytes.data()); }
  char* area() { return bytes.data() + TRC_HEADER_SIZE; }
  unsigned areaSize = 0;
  unsigned segSize = 0;
  unsigned end = 0, start = 0;
  bool wrapped = false;
  bool fullInitial = false;
  long size = 0;
  long count = 0;
  bool corrupt = false;
  std::vector<unsigned> index;  /* offsets of the counted records */

  unsigned word(unsigned offset) const;
  void walk();          /* end, start, wrap, size, count */
  void buildIndex();
};

/* Reads the live trace (source null or "-") or a file; ends the program
   with the numbered message of the failure (fail) when it cannot. */
void readTrace(Image& image, const char* source, bool formatting);

/* Name tables. */
std::string recordText(const void* record, unsigned long number, bool join);
std::string flowText(const void* record);
const char* productName(unsigned product);
void namesReset();
void namesLoadFile(const char* path, const trcHeader* header);

int cmdOn(int argc, char** argv);
int cmdOff(int argc, char** argv);
int cmdChg(int argc, char** argv);
int cmdClr(int argc, char** argv);
int cmdDmp(int argc, char** argv);
int cmdWebBufferInfo(int argc, char** argv);
int cmdInf(int argc, char** argv);
int cmdFmt(int argc, char** argv);
int cmdFlw(int argc, char** argv);

}  // namespace trctool
#endif

#endif /* WEV_TRACE_TOOL_TRACECTL_H */
