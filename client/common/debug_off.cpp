// debug_off.cpp - the debug door with the output switched off, for builds
// that carry the library's code without the process debug log (the fuzz
// targets, which link the codec statically).
#include "client/common/debug.h"

namespace dirclient {
bool debugOn(unsigned) { return false; }
void debugLine(unsigned, const char *, ...) {}
void debugDump(unsigned, const void *, unsigned, const char *) {}
void debugStart() {}
// Kept so that the option reads back what was set.
static unsigned offMask = 0;
unsigned debugMask() { return offMask; }
void setDebugMask(unsigned mask) { offMask = mask; }
} // namespace dirclient

#include "client/common/env_plain.inc"
