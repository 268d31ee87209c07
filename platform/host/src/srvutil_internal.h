// Internal helpers shared by the sources of libsrvutil.
#ifndef WEV_HOST_SRVUTIL_INTERNAL_H
#define WEV_HOST_SRVUTIL_INTERNAL_H

#include <string>

#include "platform/host/include/srvutil.h"

namespace srvutil {

// The schema record of a type, or null (no schema loaded, or unknown).
asyntaxinfo* attrInfo(const char* type);
// True once a schema has been loaded.
bool schemaLoaded();

// A berval holding a copy of the bytes, with one zero byte after them.
struct berval* bvDup(const char* bytes, size_t len);
void bvFree(struct berval* bv);

// Normalised form of a value under the syntax bits (upper-cased for the
// case-ignore syntaxes). False for an invalid integer.
bool normalizedValue(const char* bytes, size_t len, int syntax, std::string& out);

// Upper-cases UTF-8 text in place (ASCII, Latin-1 supplement, Latin
// Extended-A, Greek, Cyrillic).
void upperUtf8(std::string& s);

bool caseEqual(const char* a, const char* b);

}  // namespace srvutil

#endif
