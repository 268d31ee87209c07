/*
 * c_header_test.c - the trace buffer's public header compiles as C and its
 * calls link and work from C code.
 */
#include <string.h>

#include "trace/include/trcbuf.h"

int main(void) {
  unsigned char mask[TRC_MASK_SIZE];
  int failures = 0;
  memset(mask, 0xFF, sizeof mask);
  if (trcKeyGet() != TRC_KEY) ++failures;
  if (trcSetCount(mask) != 0) ++failures;
  mask[TRC_SET_CLASS * TRC_SET_SIZE] = 0;
  if (trcSetCount(mask) != 4) ++failures;
  if (trcEventWord(mask + TRC_SET_EVENT * TRC_SET_SIZE) == 0) ++failures;
  if (trcEventsOn(0xFFFFFFFFu)) ++failures; /* nothing loaded yet */
  if (strcmp(trcGetBldLvl("a,b,c, 1.2"), "1.2") != 0) ++failures;
  return failures;
}
