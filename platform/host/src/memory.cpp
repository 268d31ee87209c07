// Memory helpers and null-terminated string arrays.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/src/srvutil_internal.h"

extern "C" {

char* slapi_ch_strdup(const char* s) { return s ? strdup(s) : nullptr; }
// A size of zero is raised to one, so null can only mean that memory ran out.
void* slapi_ch_malloc(size_t n) { return malloc(n ? n : 1); }
void* slapi_ch_calloc(size_t n, size_t size) { return calloc(n ? n : 1, size ? size : 1); }

// Appends s itself, not a copy, so the array owns it on success. On failure the array is unchanged
// and s still belongs to the caller. *a may be null for a new array.
int charray_add(char*** a, char* s) {
  if (!a) return SRV_LDAP_NO_MEMORY;
  size_t n = 0;
  if (*a)
    while ((*a)[n]) ++n;
  // Room for the n old entries, the new one and the null at the end. The length is counted afresh
  // on each call.
  char** grown = static_cast<char**>(realloc(*a, (n + 2) * sizeof(char*)));
  if (!grown) return SRV_LDAP_NO_MEMORY;
  grown[n] = s;
  grown[n + 1] = nullptr;
  *a = grown;
  return 0;
}

char** charray_dup(char** a) {
  if (!a) return nullptr;
  size_t n = 0;
  while (a[n]) ++n;
  // Zeroed memory keeps a half-filled copy null-terminated, so charray_free can release it when a
  // strdup fails.
  char** out = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    out[i] = strdup(a[i]);
    if (!out[i]) {
      charray_free(out);
      return nullptr;
    }
  }
  return out;
}

// Frees the strings as well as the array, so both must come from malloc or its relatives.
void charray_free(char** a) {
  if (!a) return;
  for (char** p = a; *p; ++p) free(*p);
  free(a);
}

// Appends copies, leaving s with its owner. When memory runs out, the copies added so far stay in
// *a.
int charray_merge_copy(char*** a, char** s) {
  if (!s) return 0;
  for (; *s; ++s) {
    char* c = strdup(*s);
    if (!c || charray_add(a, c) != 0) {
      free(c);
      return SRV_LDAP_NO_MEMORY;
    }
  }
  return 0;
}

// Index of the first match ignoring ASCII case, or -1 for no match or a null argument.
int charray_inlist_with_index(char** a, const char* s) {
  if (!a || !s) return -1;
  for (int i = 0; a[i]; ++i)
    if (strcasecmp(a[i], s) == 0) return i;
  return -1;
}

int charray_inlist(char** a, const char* s) { return charray_inlist_with_index(a, s) >= 0; }

void utfToUpper(char* s) {
  if (!s) return;
  std::string t(s);
  srvutil::upperUtf8(t);
  memcpy(s, t.data(), t.size());  // same length: letters keep their width
}

}  // extern "C"

namespace srvutil {

// Null equals nothing here, not even another null.
bool caseEqual(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Adds a NUL after the bytes without counting it in bv_len, so text values can also be read as C
// strings. bytes may be null when len is 0.
struct berval* bvDup(const char* bytes, size_t len) {
  auto* bv = static_cast<struct berval*>(malloc(sizeof(struct berval)));
  if (!bv) return nullptr;
  bv->bv_val = static_cast<char*>(malloc(len + 1));
  if (!bv->bv_val) {
    free(bv);
    return nullptr;
  }
  if (len) memcpy(bv->bv_val, bytes, len);
  bv->bv_val[len] = 0;
  bv->bv_len = static_cast<ber_len_t>(len);
  return bv;
}

void bvFree(struct berval* bv) {
  if (!bv) return;
  free(bv->bv_val);
  free(bv);
}

namespace {
// Upper-case code point of c within the ranges we handle (same UTF-8 width).
unsigned upperCodePoint(unsigned c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which has no case. 0xFF is left out as its capital, 0x178, lies
  // outside this block.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                               // Latin Extended-A
    // In these two runs the capitals are the odd code points, so 0x13A becomes 0x139; in the rest
    // of the block they are even, so 0x101 becomes 0x100.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    // No pair mapping applies to these. The capital of 0x131, for one, is the ASCII I, which would
    // take one byte in place of two.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c - 1 : c;
  }
  if (c == 0xFF) return 0x178;
  // Latin Extended-B: the runs of pairs (the rest has no simple pairs).
  if ((c >= 0x1CD && c <= 0x1DC) && !(c & 1)) return c - 1;
  if (((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233)) && (c & 1))
    return c - 1;
  // Greek: final sigma, the letters with tonos and dialytika.
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  // Final sigma has to be handled before this range, since subtracting 0x20 from 0x3C2 would give
  // 0x3A2, which is not a letter.
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c >= 0x3D8 && c <= 0x3EF && (c & 1)) return c - 1;       // archaic and Coptic pairs
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  // In these runs a small letter is odd and follows its capital; the run from 0x4C1 below is the
  // other way round.
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) && (c & 1))
    return c - 1;
  if (c >= 0x4C1 && c <= 0x4CE && !(c & 1)) return c - 1;
  if (c == 0x4CF) return 0x4C0;
  if (c >= 0x561 && c <= 0x586) return c - 0x30;                // Armenian
  // Three-byte letters of the same width upper-cased.
  if (c >= 0x1E00 && c <= 0x1EFF && c != 0x1E96 && !(c >= 0x1E97 && c <= 0x1E9F) && (c & 1)) return c - 1;
  if (c >= 0x24D0 && c <= 0x24E9) return c - 0x1A;              // circled letters
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;              // full-width Latin
  return c;
}
}  // namespace

// Works in place and never changes the string's length. ASCII is handled directly, and two- and
// three-byte sequences are decoded, mapped and written back: C3 A9 is 0xE9, which maps to 0xC9 and
// is stored as C3 89.
void upperUtf8(std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') s[i] = static_cast<char>(b - 32);
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      unsigned c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      unsigned u = upperCodePoint(c);
      // Written back only if the result still needs two bytes. The overlong form C1 A1 decodes to
      // 'a', maps to 0x41 and is therefore left alone.
      if (u >= 0x80 && u < 0x800) {
        s[i] = static_cast<char>(0xC0 | (u >> 6));
        s[i + 1] = static_cast<char>(0x80 | (u & 0x3F));
      }
      i += 2;
      continue;
    }
    if ((b & 0xF0) == 0xE0 && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      unsigned c = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      unsigned u = upperCodePoint(c);
      if (u >= 0x800 && u < 0x10000) {
        s[i] = static_cast<char>(0xE0 | (u >> 12));
        s[i + 1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s[i + 2] = static_cast<char>(0x80 | (u & 0x3F));
      }
      i += 3;
      continue;
    }
    // Moves one byte only, so a broken or four-byte sequence is passed over piece by piece and the
    // scan picks up at the next readable character.
    ++i;  // other sequences are left as they are
  }
}

}  // namespace srvutil
