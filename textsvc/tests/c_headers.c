/*
 * c_headers.c - the public headers of the text services compile as C, and
 * their records and calls are usable from C.
 */
#include "textsvc/include/tis_case.h"
#include "textsvc/include/tis_codeset.h"
#include "textsvc/include/tis_converters.h"
#include "textsvc/include/tis_ctype.h"
#include "textsvc/include/tis_ebcdic.h"
#include "textsvc/include/tis_mbwc.h"
#include "textsvc/include/tis_print.h"
#include "textsvc/include/tis_string.h"

int tis_c_headers_probe(void);

int tis_c_headers_probe(void) {
  char out[8];
  tis_cs_t cs = utf8_cs;
  tis_wchar_t w[2] = {0x41, 0};
  int n = tis_from_ucs2(cs, w, -1, out, (int)sizeof out);
  const UniCharType *t = uniQueryCharType(0x41);
  char line[16];
  if (tis_sprintf(cs, 0, line, "%2$s%1$d", 7, "x") != 2 || line[0] != 'x') return 0;
  return n == 2 && out[0] == 'A' && cs->kind == TIS_KIND_UTF8 && tis_wcslen(w) == 1 &&
         tis_towlower(0, w[0]) == 0x61 && (t->mask & TIS_CT_UPPER) && def_eb_to_ucs[0xC1] == 0x41;
}
