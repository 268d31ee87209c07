/*
 * codepage.h - the database's code page and the conversions between it and
 * UTF-8, the character length of the database's texts, the 240-byte prefix
 * of a DN, and the bind types of non-string values.
 *
 * The host hands the store every value in UTF-8; a database in another
 * code page gets its texts through a pair of converters opened once per
 * process by setDBcodepage. A database in UTF-8 costs nothing: the
 * caller's own buffer is handed back.
 */
#ifndef WEV_STORE_CORE_CODEPAGE_H
#define WEV_STORE_CORE_CODEPAGE_H

#include "include/wev_export.h"

struct rdbminfo;

enum { RDBM_DN_TRUNC_LEN = 240 };

// CLI C type and SQL type for a value of the given syntax flags.
int syntax_map_ctype(int syntax);
int syntax_map_sqltype(int syntax);

// Code-set name of a database code page, or null when it has none.
const char* QX7XPGcodepage(int codepage);

// Settles the database code page (QX7CP, else the database's configuration)
// and opens the converters; 0, or 1 on failure.
int setDBcodepage(rdbminfo* ri);
int need_translate();

// Byte length of the character at text; 0 for null; -1 for a byte that
// cannot begin a character.
WEV_EXPORT int char_len(const char* text);

// Convert inlen bytes; on success *out/*outlen describe the result and
// *allocated tells whether the caller frees it; on failure *out is null.
WEV_EXPORT int utf8toDB(const char* in, int inlen, char** out, int* outlen, int* allocated);
int DBtoutf8(const char* in, int inlen, char** out, int* outlen, int* allocated);

// Converts a terminated UTF-8 text (a DN) into dbbuf (room for the whole
// converted text and its terminator) and its longest prefix of whole
// characters of at most 240 bytes into trunc (241 bytes). 0, the
// conversion's result, or 2 for a bad character.
int xlate_using_utf8toDB(const char* utf8, char* dbbuf, int* dblen, char* trunc, int* trunclen);

// Chunked conversion into out; *outlen is the room on entry and the bytes
// written on return.
int xlate_utf8_to_db(const char* in, int inlen, char* out, int* outlen);
int xlate_db_to_utf8(const char* in, int inlen, char* out, int* outlen);

#endif
