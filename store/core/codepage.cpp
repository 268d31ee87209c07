// The database code page: which one, the converter pair, conversions,
// character lengths and the 240-byte DN prefix.
#include "store/core/include/codepage.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client/include/ldap_xlate.h"
#include "platform/host/include/srv_misc.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"
#include "textsvc/include/ldap_charconv.h"

namespace {

// Paired by index with XPG_codepage, so an entry added to or moved in one table needs the same
// change in the other. For example, 819 at index 0 goes with "8859-1" and 1208 at index 25 with
// "UTF-8".
const int DB_codepage[26] = {819, 912, 915, 1089, 813, 916, 920, 437, 850, 852, 857, 862, 864,
                             866, 869, 874, 954, 970, 1383, 964, 943, 932, 1386, 950, 5488, 1208};
// An empty name marks a code page that is listed but has no converter name; QX7XPGcodepage answers
// null for it, just as for an unlisted one.
const char* const XPG_codepage[26] = {"8859-1", "8859-2", "8859-5", "8859-6", "8859-7", "8859-8", "8859-9",
                                      "",       "",       "",       "",       "",       "",       "",
                                      "",       "",       "eucJP",  "5601",   "zh_CN.euc", "zh_TW-euc",
                                      "PCK",    "PCK",    "GBK",    "zh_TW-big5", "GB18030", "UTF-8"};

// Until setDBcodepage has run, both flags are 0 and convert hands text through unchanged.
int codepage_is_set = 0;
int translate = 0;
// One converter for each direction. A converter keeps state between calls, so each has its own
// mutex and the two directions do not block each other.
ldap_iconv_t iconv_handle_for_db = nullptr;
ldap_iconv_t iconv_handle_from_db = nullptr;
pthread_mutex_t iconv_db_lock;
pthread_mutex_t iconv_from_db_lock;

// Bits of a UTF-8 lead byte from the top down. char_len starts at mask[1], since it has already
// tested the top bit.
const unsigned char mask[6] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04};

enum { kChunk = 2000, kNoMoreConnections = -1224 };

// A handle that is not null can still lack a converter, so cs is tested as well.
bool opened(ldap_iconv_t cd) { return cd && cd->cs != nullptr; }

// The database's own code page through its configuration; 0 when it
// cannot be had (the caller has printed why), -1 after a failure.
int queryCodepage(const rdbminfo* ri) {
  uint16_t cp = 0;
  char codeset[20] = {0};
  qx7_cfg_item items[2] = {{101, &cp}, {120, codeset}};
  struct sqlca ca;
  memset(&ca, 0, sizeof ca);
  int rc = qxdbcfgget(ri && ri->dbname ? ri->dbname : "", 2, items, &ca);
  // Tested before rc, so that running out of connections gets its own message instead of the
  // general one.
  if (ca.sqlcode == kNoMoreConnections) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - setDBcodepage: query QX7 codepage failed, maximun database connection reached.\n");
    PrintMessage(2, 2, 4);
    return -1;
  }
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setDBcodepage: query QX7 codepage failed, rc=%d\n", rc);
    PrintMessage(2, 2, 15);
    return -1;
  }
  return cp;
}

// Feeds the converter at most 2000 bytes at a time under the direction's
// mutex. to_db selects the direction's handle, lock, texts and failure code.
int xlate_chunked(bool to_db, const char* in, int inlen, char* out, int* outlen) {
  const char* fn = to_db ? "xlate_utf8_to_db" : "xlate_db_to_utf8";
  ldap_iconv_t cd = to_db ? iconv_handle_for_db : iconv_handle_from_db;
  pthread_mutex_t* lock = to_db ? &iconv_db_lock : &iconv_from_db_lock;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, to_db ? "xlate_utf8_to_db: Entering, inlen=%d\n" : "xlate_db_to_utf8: Entering,inlen=%d\n",
             inlen);
  if (int rc = pthread_mutex_lock(lock)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: mutex lock() failed in %s, rc=%d\n", fn, fn, rc);
    return 1;
  }
  char* inp = const_cast<char*>(in);
  char* outp = out;
  // On entry *outlen is the room in out; on return it is the number of bytes written, also after a
  // failed conversion.
  size_t room = static_cast<size_t>(*outlen);
  const size_t given = room;
  size_t remaining = static_cast<size_t>(inlen);
  int status = 0;
  bool left = false;
  while (remaining > 0) {
    size_t chunk = std::min<size_t>(remaining, kChunk);
    // The converter advances inp and outp itself and lowers leftover. With 2500 bytes and a
    // two-byte character across the 2000 mark, the first pass uses 1999 and leaves 1, and the
    // second takes the remaining 501, starting with that character's first byte.
    size_t leftover = chunk;
    errno = 0;
    size_t r = ldap_iconv(cd, &inp, &leftover, &outp, &room);
    // Set afresh on each pass, so a character split at a chunk's end is no longer an error once
    // the next pass completes it. EILSEQ stands in when the converter set no errno.
    status = (r == static_cast<size_t>(-1) || leftover != 0) ? (errno ? errno : EILSEQ) : 0;
    left = leftover != 0;
    // No progress at all ends the loop. A bad byte in mid-chunk first stops a pass early; the next
    // pass starts on it, uses nothing and leaves here with the error.
    if (leftover == chunk) break;
    // An incomplete character at a chunk's end starts the next chunk.
    remaining -= chunk - leftover;
  }
  if (int rc = pthread_mutex_unlock(lock)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: mutex unlock() failed in xlate_utf8_to_db, rc=%d\n", fn, rc);
    return 1;
  }
  int result = 0;
  if (status != 0) {
    const char* err = wev_strerror(status);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               to_db ? "Error - xlate_utf8_to_db: iconv(r failed: %s\n" : "Error - xlate_db_to_utf8: iconv() failed: %s\n",
               err);
    PrintMessage(2, 2, 18, err);
    // Only input left unconverted fails the call. An error reported with all input used is logged
    // and the result stays 0.
    if (left) result = to_db ? RDBM_LDAP_CHAR_CONVERSION : 1;
  }
  *outlen = static_cast<int>(given - room);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, to_db ? "xlate_utf8_to_db: Exiting \n" : "xlate_db_to_utf8: Exiting\n");
  return result;
}

int convert(bool to_db, const char* in, int inlen, char** out, int* outlen, int* allocated) {
  *allocated = 0;
  // A null value of length 1 from the database comes back as null with length 1 and never reaches
  // the converter.
  if (!to_db && in == nullptr && inlen == 1) {
    *out = nullptr;
    *outlen = 1;
    return 0;
  }
  // Without translation the output is the input pointer itself and *allocated stays 0, so the
  // caller must not free it.
  if (!need_translate()) {
    *out = const_cast<char*>(in);
    *outlen = inlen;
    return 0;
  }
  // Allows three output bytes for each input byte: 10 bytes get a buffer of 30. The converter is
  // told this room, so longer output ends as a conversion error and not as an overrun.
  const int size = 3 * inlen;
  char* buf = static_cast<char*>(malloc(size > 0 ? size : 1));
  if (!buf) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, to_db ? "Error - utf8toDB: malloc failed. Out of memory\n"
                                       : "Error - DBtoutf8: malloc failed. Out of memory\n");
    *out = nullptr;
    return RDBM_LDAP_NO_MEMORY;
  }
  int len = size;
  int rc = to_db ? xlate_utf8_to_db(in, inlen, buf, &len) : xlate_db_to_utf8(in, inlen, buf, &len);
  if (rc != 0) {
    free(buf);
    *out = nullptr;
    return rc;
  }
  *out = buf;
  *outlen = len;
  *allocated = 1;
  return 0;
}

}  // namespace

// Gives the type of the program's buffer, and syntax_map_sqltype the type of the column. Both must
// group the syntaxes alike, or a value would be bound with types that do not match.
int syntax_map_ctype(int syntax) {
  switch (syntax) {
    case 32:
    case 64: return SQL_C_LONG;
    case 128:
    case 256: return SQL_C_TYPE_TIMESTAMP;
    default: return SQL_C_CHAR;
  }
}

int syntax_map_sqltype(int syntax) {
  switch (syntax) {
    case 32:
    case 64: return SQL_INTEGER;
    case 128:
    case 256: return SQL_TYPE_TIMESTAMP;
    default: return SQL_VARCHAR;
  }
}

// Null covers two cases: a number not in the table, and one with an empty name, such as 437.
const char* QX7XPGcodepage(int codepage) {
  for (int i = 0; i < 26; ++i)
    if (DB_codepage[i] == codepage) return XPG_codepage[i][0] ? XPG_codepage[i] : nullptr;
  return nullptr;
}

// Picks the code page once per process, from QX7CP if it gives a number other than 0, otherwise
// from the database. It must succeed before text is converted, because it opens the converters and
// initialises their mutexes.
int setDBcodepage(rdbminfo* ri) {
  if (codepage_is_set == 1) return 0;
  int cp = 0;
  if (char* env = ldap_getenv("QX7CP")) {
    // Text that is not a number gives 0, which leads to the database query below. The cast keeps
    // 16 bits, so 65536 also becomes 0.
    cp = static_cast<uint16_t>(atoi(env));
    free(env);
  }
  if (cp == 0) {
    cp = queryCodepage(ri);
    if (cp < 0) return 1;
  }
  const char* name = QX7XPGcodepage(cp);
  if (!name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setDBcodepage: No mapping from QX7 codepage %d to xpg4 codepage.\n", cp);
    PrintMessage(2, 2, 16, cp);
    // codepage_is_set is still 0 here, so a later call tries again.
    return 1;
  }
  int result = 0;
  if (strcasecmp(name, "UTF-8") == 0) {
    translate = 0;
  } else {
    translate = 1;
    // The target code comes first and the source second. A converter already open is kept.
    if (!opened(iconv_handle_for_db)) iconv_handle_for_db = ldap_iconv_open(name, "UTF-8");
    bool ok = opened(iconv_handle_for_db);
    if (ok) {
      if (!opened(iconv_handle_from_db)) iconv_handle_from_db = ldap_iconv_open("UTF-8", name);
      ok = opened(iconv_handle_from_db);
    }
    if (!ok) {
      const char* err = wev_strerror(errno ? errno : EINVAL);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setDBcodepage: ldap_iconv_open() failed: %s\n", err);
      PrintMessage(2, 2, 17, name, err);
      result = 1;
    } else {
      pthread_mutex_init(&iconv_db_lock, nullptr);
      pthread_mutex_init(&iconv_from_db_lock, nullptr);
    }
  }
  codepage_is_set = 1;
  return result;
}

int need_translate() { return translate; }

int char_len(const char* text) {
  if (!text) return 0;
  if (translate == 1) return ldap_char_size(text);
  const unsigned char c = static_cast<unsigned char>(*text);
  if (c < 0x80) return 1;
  // Counts the leading one bits. 0xC3 is 11000011, which gives 2; a continuation byte such as 0x80
  // stops at 1 and is refused. Only this first byte is examined, so the bytes after it are not
  // checked.
  int n = 1;
  while (n < 6 && (c & mask[n])) ++n;
  // Lead bytes of two, three and four bytes (the last up to U+10FFFF).
  if (n == 2 || n == 3 || (n == 4 && c <= 0xF4)) return n;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - char_len: bad UTF8 character %02x found\n", c);
  return -1;
}

// Goes straight to the converter without asking need_translate; utf8toDB is the entry that also
// handles a database in UTF-8.
int xlate_utf8_to_db(const char* in, int inlen, char* out, int* outlen) {
  return xlate_chunked(true, in, inlen, out, outlen);
}

int xlate_db_to_utf8(const char* in, int inlen, char* out, int* outlen) {
  return xlate_chunked(false, in, inlen, out, outlen);
}

int utf8toDB(const char* in, int inlen, char** out, int* outlen, int* allocated) {
  return convert(true, in, inlen, out, outlen, allocated);
}

int DBtoutf8(const char* in, int inlen, char** out, int* outlen, int* allocated) {
  return convert(false, in, inlen, out, outlen, allocated);
}

// dbbuf must have room for the whole converted text with its terminator, as no size is passed in.
// trunc needs RDBM_DN_TRUNC_LEN + 1 bytes.
int xlate_using_utf8toDB(const char* utf8, char* dbbuf, int* dblen, char* trunc, int* trunclen) {
  char* conv = nullptr;
  int len = 0, allocated = 0;
  // The terminator is converted along with the text, so dbbuf ends up terminated and *dblen is one
  // less than the converted length.
  int rc = utf8toDB(utf8, static_cast<int>(strlen(utf8)) + 1, &conv, &len, &allocated);
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - xlate_using_utf8toDB() failed, rc = %d\n", rc);
    return rc;
  }
  memcpy(dbbuf, conv, static_cast<size_t>(len));
  *dblen = len - 1;
  if (allocated) free(conv);
  if (rdbm_dump_on()) PrintDebugDump(dbbuf, static_cast<unsigned>(*dblen), "looking up dn");
  const int limit = std::min(*dblen, static_cast<int>(RDBM_DN_TRUNC_LEN));
  int t = 0;
  const char* p = dbbuf;
  int n;
  // Takes whole characters only. With a limit of 240 and 239 bytes copied, a two-byte character
  // would make 241, so the prefix ends at 239. For a short DN the limit is its own length, which
  // stops the loop at the terminator.
  while ((n = char_len(p)) > 0 && t + n <= limit) {
    memcpy(trunc + t, p, static_cast<size_t>(n));
    t += n;
    p += n;
  }
  *trunclen = t;
  if (n < 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - xlate_using_utf8toDB(): bad UTF8 character found.\n");
    return 2;
  }
  trunc[t] = '\0';
  return 0;
}
