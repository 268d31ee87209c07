// The reader of input LDIF files: file checks, logical lines, "file:"
// values and code-page conversion.
#include "offline/include/ldif_reader.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "client/include/ldap_xlate.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "support/include/debuglog.h"

namespace {

// User messages of the reader (catalog and number as the tools report).
void message(int catalog, int number, const char* text) {
  fprintf(stderr, "%s\n", text);
  // The catalog and number reach the debug log alone; the user sees just the text.
  PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "message %d/%d: %s\n", catalog, number, text);
}

// Grows the logical-line buffer in 4096-byte steps so that need bytes fit.
bool makeRoom(char** buffer, int* capacity, long need) {
  if (need <= *capacity) return true;
  // Growth starts from the present capacity: from 0, a need of 5000 bytes ends at 8192.
  int cap = *capacity;
  while (cap < need) cap += 4096;
  char* g = static_cast<char*>(realloc(*buffer, static_cast<size_t>(cap)));
  // A failed realloc leaves the old block intact and *buffer still points to it, so the caller can
  // go on to free it.
  if (!g) return false;
  *buffer = g;
  *capacity = cap;
  return true;
}

}  // namespace

// Returns one logical line without its newline. A line is complete once the next physical line is
// known not to begin with a space, so one piece is read ahead and kept in *lookahead for the next
// call. The text lives in *buffer, which later calls overwrite and the caller frees. Null means
// end of input, or no memory when *error is set.
char* getline(FILE* fp, int* lineCounter, int* error, int* length, int* capacity,
              char** lookahead, char** buffer) {
  *error = 0;
  *length = 0;
  char* la = *lookahead;
  int laLen = static_cast<int>(strnlen(la, LDIF_LOOKAHEAD_SIZE - 1));
  if (!makeRoom(buffer, capacity, laLen + 1L)) {
    *error = SRV_LDAP_NO_MEMORY;
    return nullptr;
  }
  memcpy(*buffer, la, static_cast<size_t>(laLen));
  (*buffer)[laLen] = 0;
  *length = laLen;
  ++*lineCounter;
  for (;;) {
    if (!fgets(la, LDIF_LOOKAHEAD_SIZE, fp)) {
      // Emptying the lookahead makes the next call start with length 0, so it returns null instead
      // of repeating the last line.
      la[0] = 0;
      if (*length > 0 && (*buffer)[*length - 1] == '\n') (*buffer)[--*length] = 0;
      return *length > 0 ? *buffer : nullptr;
    }
    int pieceLen = static_cast<int>(strlen(la));
    const char* piece = la;
    // The newline stays until the next piece is known. From "cn: ab", " c" and "sn: d" the result
    // is "cn: abc", and "sn: d" waits. A physical line longer than the lookahead arrives in pieces
    // with no newline between them; these are joined without looking at their first character.
    if (*length > 0 && (*buffer)[*length - 1] == '\n') {
      (*buffer)[--*length] = 0;
      if (piece[0] != ' ') return *buffer;  // the piece waits for the next call
      ++piece;  // exactly one space marks the continuation
      --pieceLen;
    }
    if (!makeRoom(buffer, capacity, static_cast<long>(*length) + pieceLen + 1)) {
      *error = SRV_LDAP_NO_MEMORY;
      return nullptr;
    }
    // The extra byte moves the terminating zero along with the text.
    memmove(*buffer + *length, piece, static_cast<size_t>(pieceLen) + 1);
    *length += pieceLen;
    ++*lineCounter;
  }
}

// Looks for the two key-stash attributes near the top of the file, from the present position of
// fp. *lineCount comes in with the attribute lines the caller has already read and goes on
// counting. After a return of 0 the caller frees whatever strings the two pointers hold; null
// means that the attribute was not found.
int getPseudoCryptoSyncData(FILE* fp, int* lineCount, char** cryptoSync, char** cryptoSalt) {
  if (!fp || !lineCount || !cryptoSync || !cryptoSalt) {
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR,
               "Error - getPseudoCryptoSyncData: Invalid parameter. rc = %d\n", 1);
    return 1;
  }
  *cryptoSync = *cryptoSalt = nullptr;
  int found = 0, physical = 0, error = 0, length = 0, capacity = 0;
  char lookahead[LDIF_LOOKAHEAD_SIZE] = "";
  char* la = lookahead;
  char* buffer = nullptr;
  int rc = 0;
  while (found < 2) {
    char* line = getline(fp, &physical, &error, &length, &capacity, &la, &buffer);
    if (!line) {
      if (error) rc = SRV_LDAP_NO_MEMORY;
      break;
    }
    if (line[0] == '#' || line[0] == 0) continue;
    if (++*lineCount > 10) break;
    char *type, *value;
    int vlen;
    // A line that does not parse ends the search without an error of its own; what was found up to
    // then decides the result.
    if (str_parse_line(line, &type, &value, &vlen) != 0) {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Invalid line %d detected\n", physical);
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Bad line in entry ending at line %d ignored.\n",
                 physical);
      break;
    }
    char** slot = strcasecmp(type, "orv-slapdCryptoSync") == 0   ? cryptoSync
                  : strcasecmp(type, "orv-slapdCryptoSalt") == 0 ? cryptoSalt
                                                                 : nullptr;
    if (!slot) continue;
    free(*slot);  // a repeated attribute keeps its last value
    *slot = static_cast<char*>(malloc(static_cast<size_t>(vlen) + 1));
    if (!*slot) {
      rc = SRV_LDAP_NO_MEMORY;
      break;
    }
    // The value is copied by its length and closed with a zero. The copy must be separate because
    // the line buffer is reused by the next getline call and freed at the end.
    memcpy(*slot, value, static_cast<size_t>(vlen));
    (*slot)[vlen] = 0;
    ++found;
  }
  free(buffer);
  // One value alone is refused; one attribute given twice (the other
  // missing) counts as no header.
  bool one = found == 1;
  // Releasing both strings here means that a failing return leaves the caller nothing to free.
  if (one || rc != 0) {
    free(*cryptoSync);
    free(*cryptoSalt);
    *cryptoSync = *cryptoSalt = nullptr;
    if (one) return 1;
  }
  return rc;
}

// Checks an input file before use and returns a stream at its beginning, which the caller closes;
// null means refusal. *keyStashMatch becomes 1 when the header is present and matches. Otherwise
// it is left alone, so the caller must set it beforehand.
FILE* openLdifFile(const char* path, int* keyStashMatch) {
  std::string bad = std::string("Cannot read the input file ") + (path ? path : "(null)") + ".";
  struct stat st;
  // stat follows links, so a link to a regular file passes, while folders and devices are refused.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    message(27, 15, bad.c_str());
    return nullptr;
  }
  FILE* fp = fopen(path, "r");
  if (!fp) {
    message(27, 15, bad.c_str());
    return nullptr;
  }
  int lineCount = 0;
  char buf[LDIF_LOOKAHEAD_SIZE];
  bool firstSeen = false;
  while (fgets(buf, sizeof buf, fp)) {
    if (buf[0] == '#' || buf[0] == '\n' || buf[0] == 0) continue;
    ++lineCount;
    if (firstSeen) break;  // the line after a first attribute line
    firstSeen = true;
    buf[strcspn(buf, "\r\n")] = 0;
    char *type, *value;
    int vlen;
    if (str_parse_line(buf, &type, &value, &vlen) != 0) break;
    if (strcmp(type, "version") == 0) {
      // atoi gives 0 for text without leading digits, so such a version is refused just as 2 would
      // be.
      if (atoi(value) != 1) {
        message(27, 15, bad.c_str());
        fclose(fp);
        return nullptr;
      }
      break;
    }
  }
  char *sync = nullptr, *salt = nullptr;
  // The search goes on where the loop stopped; after a version line lineCount is 1.
  int rc = getPseudoCryptoSyncData(fp, &lineCount, &sync, &salt);
  if (rc != 0) {
    message(0, 64, "getPseudoCryptoSyncData");
    fclose(fp);
    return nullptr;
  }
  if (sync && salt) {
    int match = 0;
    int crc = checkKeyStashFile(1, g_DirKeyData, sync, salt, &match);
    // A check that fails and a check that finds a mismatch are treated alike: the file is refused.
    if (crc != 0 || !match) {
      message(34, 7, "The key stash of the input file does not match the directory key stash.");
      free(sync);
      free(salt);
      fclose(fp);
      return nullptr;
    }
    if (keyStashMatch) *keyStashMatch = 1;
  }
  free(sync);
  free(salt);
  fclose(fp);
  // The checks have consumed lines of the first stream, so a new one is opened to start at the
  // top. If this open fails, null is returned without a message.
  return fopen(path, "r");
}

// Reads a whole file into a new heap block in *buffer and returns its length, or -1. A zero
// follows the contents, but these may hold zero bytes themselves, so callers must go by the
// length. An empty file gives length 0 and a one-byte block.
int fromfile(const char* path, char** buffer, int lineno) {
  auto fail = [lineno](const char* what, FILE* fp) {
    if (fp) fclose(fp);
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "%s", what);
    std::string m = "Cannot read the file named at line " + std::to_string(lineno) + ".";
    message(6, 8, m.c_str());
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Unable to read file specified at line %d, entry ignored.\n",
               lineno);
    return -1;
  };
  FILE* fp = fopen(path, "rb");
  if (!fp) return fail("fopen failed.\n", nullptr);
  if (fseek(fp, 0, SEEK_END) != 0) return fail("fseek failed.\n", fp);
  long size = ftell(fp);
  if (size < 0) return fail("fseek failed.\n", fp);
  *buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!*buffer) {
    fclose(fp);
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "malloc failed.\n");
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Out of memory processing line %d, entry ignored.\n", lineno);
    return -1;
  }
  // On this failure the block stays in *buffer; ldut_process_url releases it in its own failure
  // step.
  if (fseek(fp, 0, SEEK_SET) != 0) return fail("fseek failed.\n", fp);
  size_t got = fread(*buffer, 1, static_cast<size_t>(size), fp);
  if (got != static_cast<size_t>(size)) {
    free(*buffer);
    *buffer = nullptr;
    return fail("fread failed.\n", fp);
  }
  fclose(fp);
  (*buffer)[size] = 0;
  return static_cast<int>(size);
}

// Replaces a "file:" value with the contents of the named file. On success *value points to
// *fileBuffer, so that block must outlive the value. On failure the entry loses its DN.
// *fileBuffer must be null or a heap block on entry, because a bad prefix frees it before it is
// set here.
int ldut_process_url(char** value, int* length, int lineno, entry* e, char** fileBuffer) {
  auto failure = [&]() {
    if (e && e->e_dn) {
      free(e->e_dn);
      e->e_dn = nullptr;
    }
    free(*fileBuffer);
    *fileBuffer = nullptr;
    return -1;
  };
  if (!value || !*value || strncmp(*value, "file:", 5) != 0) {
    std::string m = "Unsupported URL at line " + std::to_string(lineno) + ".";
    message(6, 9, m.c_str());
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Unsupported URL at lineno %d.\n", lineno);
    return failure();
  }
  const char* path = *value + 5;
  if (*path == '/')
    while (path[1] == '/') ++path;  // a run of slashes counts as one
  *fileBuffer = nullptr;
  int n = fromfile(path, fileBuffer, lineno);
  *length = n;
  if (n < 0) return failure();
  *value = *fileBuffer;
  return 0;
}

// Converts a value to UTF-8 in a buffer that is reused from call to call. Three output bytes are
// reserved for one input byte, plus the zero: 10 bytes need 31. On success *value points into
// *convBuffer, so the next conversion overwrites it.
int ldut_utf8_conversion(int lineno, char** value, int* length, int* outLength, int* capacity,
                         char** convBuffer) {
  *outLength = *length * 3;
  if (*capacity < *outLength + 1) {
    char* g = static_cast<char*>(realloc(*convBuffer, static_cast<size_t>(*outLength) + 1));
    if (!g) {
      // The buffer and its capacity are reset together; a stale capacity would let the next call
      // write through a null pointer.
      free(*convBuffer);
      *convBuffer = nullptr;
      *capacity = 0;
      return SRV_LDAP_NO_MEMORY;
    }
    *convBuffer = g;
    *capacity = *outLength + 1;
  }
  size_t inlen = static_cast<size_t>(*length);
  size_t room = static_cast<size_t>(*outLength);
  int rc = ldap_xlate_local_to_utf8(*value, &inlen, *convBuffer, &room);
  if (rc != 0) {
    std::string m = "Cannot convert the value at line " + std::to_string(lineno) + " to UTF-8.";
    message(6, 10, m.c_str());
    free(*convBuffer);
    *convBuffer = nullptr;
    *capacity = 0;
    return rc;
  }
  // room now holds the bytes left over: with 30 reserved and 18 left, 12 were written.
  int converted = *outLength - static_cast<int>(room);
  (*convBuffer)[converted] = 0;
  *value = *convBuffer;
  *length = *outLength = converted;
  return 0;
}

namespace {

struct CharsetRow {
  const char* name;
  const char* codepage;
  bool dbcs;
};
// Names match by exact case and spelling, so "CP-1252" is found and "CP1252" is not.
const CharsetRow kCharsets[] = {
    {"ISO-8859-1", "ISO88591", false}, {"ISO-8859-2", "ISO88592", false}, {"ISO-8859-5", "ISO88595", false},
    {"ISO-8859-6", "ISO88596", false}, {"ISO-8859-7", "ISO88597", false}, {"ISO-8859-8", "ISO88598", false},
    {"ISO-8859-9", "ISO88599", false}, {"ISO-8859-15", "ISO885915", false}, {"CP437", "437", false},
    {"CP850", "850", false},           {"CP852", "852", false},           {"CP857", "857", false},
    {"CP862", "862", false},           {"CP864", "864", false},           {"CP866", "866", false},
    {"CP869", "869", false},           {"TIS-620", "TIS620", false},      {"CP1250", "1250", false},
    {"CP1251", "1251", false},         {"CP1253", "1253", false},         {"CP1254", "1254", false},
    {"CP1255", "1255", false},         {"CP1256", "1256", false},         {"EUC-JP", "EUCJP", true},
    {"EUC-KR", "EUCKR", true},         {"EUC-CN", "EUCCN", true},         {"EUC-TW", "EUCTW", true},
    {"Shift-JIS", "SJIS", true},       {"GBK", "GBK", true},              {"Big5", "BIG5", true},
    {"KSC", "949", true},              {"GB18030", "GB18030", true},      {"CP-1252", "1252", false},
};


}  // namespace

// Returns a constant string that must not be freed, or null for an unknown or null name. "KSC"
// gives "949" and sets *dbcs to 1.
const char* ldut_charset_codepage(const char* name, int* dbcs) {
  if (dbcs) *dbcs = 0;
  for (const CharsetRow& r : kCharsets)
    if (name && strcmp(r.name, name) == 0) {
      if (dbcs) *dbcs = r.dbcs ? 1 : 0;
      return r.codepage;
    }
  return nullptr;
}
