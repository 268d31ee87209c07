// LDIF helpers: splitting lines into type and value, writing "type: value"
// lines (base64 when the value needs it), and entries to and from text.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/src/srvutil_internal.h"

namespace srvutil {

namespace {
// A character's position here is its six-bit value, and b64Val is the inverse, so the two must
// change together.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Decodes in place (the result is never longer); blanks are ignored.
// -1 for invalid text.
long b64DecodeInPlace(char* s) {
  // Each character adds six bits to acc, and a byte is written as soon as eight are there. Four
  // characters give at most three bytes, so the write index never passes the read pointer and one
  // buffer serves both. "QUI=" becomes "AB" with two bits left over.
  size_t out = 0;
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (char* p = s; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return -1;  // data after padding
    int v = b64Val(c);
    if (v < 0) return -1;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      s[out++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Six bits left over mean a lone last character, which cannot make a byte; two or four are
  // normal ends. Missing padding is accepted, so "QUI" decodes like "QUI=".
  if (pad > 2 || bits >= 6) return -1;
  // The terminator is not counted in the result. Decoded bytes may themselves contain NUL, so
  // callers need the returned length.
  s[out] = 0;
  return static_cast<long>(out);
}

// Packs three bytes into 24 bits and writes them as four characters. One byte left at the end
// gives two characters and "==", two give three and "=". Empty input gives an empty string.
std::string b64Encode(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < n ? kB64[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < n ? kB64[v & 63] : '=');
  }
  return out;
}

}  // namespace srvutil

namespace {

using srvutil::b64DecodeInPlace;
using srvutil::b64Encode;

// True when the plain form would not read back the same: the line parser skips blanks after the
// colon and takes a second ':' or a '<' as a marker, and a line break would end the value. The
// empty case must come first, because v[0] and v[n - 1] are read next.
bool needsBase64(const char* v, size_t n) {
  if (n == 0) return false;
  unsigned char first = static_cast<unsigned char>(v[0]);
  if (first == ' ' || first == ':' || first == '<') return true;
  if (v[n - 1] == ' ') return true;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == 0 || c == '\n' || c == '\r' || c >= 0x80) return true;
  }
  return false;
}

bool typeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ';' || c == '.' || c == '_';
}

// "type: value" folded at 76 columns.
std::string typeAndValue(const char* type, const char* value, size_t len) {
  std::string line = type;
  if (needsBase64(value, len)) {
    line += ":: ";
    line += b64Encode(reinterpret_cast<const unsigned char*>(value), len);
  } else {
    line += ": ";
    line.append(value, len);
  }
  std::string out;
  out.reserve(line.size() + line.size() / 75 * 2 + 1);
  size_t col = 0;
  for (char c : line) {
    if (col == 76) {
      // The space that marks a continuation uses up column one, so a folded line carries 75
      // characters of text: 160 characters come out as 76, 75 and 9. Testing before the push keeps
      // a line of exactly 76 from getting an empty continuation.
      out += "\n ";
      col = 1;
    }
    out.push_back(c);
    ++col;
  }
  out.push_back('\n');
  return out;
}

// The four password types and the administrator's password.
bool isPasswordType(const char* t) {
  return srvutil::passwordTypeOf(t) != 0 || strcasecmp(t, "orv-slapdAdminPw") == 0;
}

bool isMemberType(const char* t) {
  return strcasecmp(t, "member") == 0 || strcasecmp(t, "uniquemember") == 0;
}

// Writes the DN line first, then one line per value in list order. The two flags drop member or
// password attributes. The result is malloc'ed and NUL-terminated, and belongs to the caller; null
// means no entry or no memory, and *len is then untouched.
char* entryText(const entry* e, int* len, bool members, bool passwords) {
  if (!e) return nullptr;
  std::string out;
  if (e->e_dn) out += typeAndValue("dn", e->e_dn, strlen(e->e_dn));
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    if (!members && isMemberType(a->a_type)) continue;
    if (!passwords && isPasswordType(a->a_type)) continue;
    if (!a->a_vals) continue;
    for (struct berval** v = a->a_vals; *v; ++v)
      out += typeAndValue(a->a_type, (*v)->bv_val, (*v)->bv_len);
  }
  char* r = static_cast<char*>(malloc(out.size() + 1));
  if (!r) return nullptr;
  memcpy(r, out.c_str(), out.size() + 1);
  if (len) *len = static_cast<int>(out.size());
  return r;
}

// None of the entry-to-text functions takes this mutex; callers that need them serialised bracket
// the calls with the lock and unlock functions below.
pthread_mutex_t g_ent2strMutex = PTHREAD_MUTEX_INITIALIZER;

// The values of one attribute as the text gives them, in order; the type
// is the first spelling met.
struct ValueGroup {
  // The type and the values' bytes are borrowed from the parser's buffers, so a group is usable
  // only until those are freed.
  const char* type;
  std::vector<struct berval> vals;
};

// The attributes of groups[0, n) in one block at e->e_attrs: the attribute
// records, then the value arrays, the values' records, the types and the
// values' bytes. False when out of memory (nothing changed).
bool packAttributes(entry* e, const std::vector<ValueGroup>& groups, size_t n) {
  size_t values = 0, bytes = 0;
  for (size_t g = 0; g < n; ++g) {
    values += groups[g].vals.size();
    bytes += strlen(groups[g].type) + 1;
    for (const struct berval& bv : groups[g].vals) bytes += bv.bv_len + 1;
  }
  // Records and pointers come before the bare bytes, so the casts below land on aligned addresses.
  // The n extra pointers are the nulls that end the value arrays: two attributes with three values
  // in all need five array slots and three records.
  const size_t size =
      n * sizeof(attr) + (values + n) * sizeof(struct berval*) + values * sizeof(struct berval) + bytes;
  char* block = static_cast<char*>(malloc(size ? size : 1));
  if (!block) return false;
  auto* attrs = reinterpret_cast<attr*>(block);
  auto** arrays = reinterpret_cast<struct berval**>(attrs + n);
  auto* records = reinterpret_cast<struct berval*>(arrays + values + n);
  char* text = reinterpret_cast<char*>(records + values);
  for (size_t g = 0; g < n; ++g) {
    attr* a = &attrs[g];
    size_t tlen = strlen(groups[g].type);
    memcpy(text, groups[g].type, tlen + 1);
    a->a_type = text;
    text += tlen + 1;
    a->a_info = srvutil::attrInfo(a->a_type);
    // A type the schema lookup does not know is treated as SYNTAX_CIS.
    a->a_syntax = a->a_info ? static_cast<int>(a->a_info->asi_syntax) : SYNTAX_CIS;
    a->a_nvals = nullptr;
    a->a_vals = arrays;
    for (const struct berval& bv : groups[g].vals) {
      if (bv.bv_len) memcpy(text, bv.bv_val, bv.bv_len);
      text[bv.bv_len] = 0;
      records->bv_val = text;
      records->bv_len = bv.bv_len;
      text += bv.bv_len + 1;
      *arrays++ = records++;
    }
    *arrays++ = nullptr;
    a->a_next = g + 1 < n ? &attrs[g + 1] : nullptr;
  }
  // With no attributes the block is dropped and the flag stays off. Otherwise the flag records
  // that types, arrays and values share one allocation and cannot be freed one by one.
  e->e_attrs = n ? attrs : nullptr;
  if (!n) free(block);
  else e->e_flags |= ENTRY_FLAG_PACKED;
  return true;
}

// Builds an entry from LDIF text, or returns null if a line is malformed, the DN is missing or
// memory runs out; no partial entry gets out. A DN that cannot be normalised is an error only with
// normalize set; otherwise its own spelling stands in as e_ndn.
entry* parseEntry(const char* text, bool normalize, bool fixMembers, bool packed) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) return nullptr;
  entry* e = slapi_entry_alloc();
  bool ok = e != nullptr;
  // The values are read in place in the copy and grouped by attribute (a
  // type met again adds to its group), then made the entry's at once. The
  // buffers are kept for the thread's next entry: a search parses many.
  thread_local std::vector<ValueGroup> groups;
  thread_local std::vector<struct berval*> ptrs;
  thread_local std::vector<char*> normalised;
  // Groups past this count may still hold pointers from an earlier entry whose buffers are gone,
  // so loops must stop at used and not at groups.size().
  size_t used = 0;  // groups[0, used) are this entry's
  normalised.clear();
  ValueGroup* current = nullptr;
  char* next = copy;
  while (ok) {
    char* line = str_getline(&next);
    if (!line) break;
    char *type, *value;
    int vlen = 0, isUrl = 0, isB64 = 0;
    int rc = str_parse_line_v_or_bv(line, &type, &value, &vlen, 1, &isUrl, &isB64);
    // Blank lines and comments are skipped, even before the DN.
    if (rc == -2) continue;
    if (rc != 0 || isUrl) {
      ok = false;
      break;
    }
    if (!e->e_dn) {
      // The first line that carries data must be the DN.
      if (strcasecmp(type, "dn") != 0) {
        ok = false;
        break;
      }
      e->e_dn = strndup(value, static_cast<size_t>(vlen));
      if (!e->e_dn) {
        ok = false;
        break;
      }
      e->e_ndn = slapi_dn_normalize_v3(e->e_dn);
      if (!e->e_ndn) {
        if (normalize) ok = false;
        else e->e_ndn = strdup(e->e_dn);
      }
      continue;
    }
    // Lines of one attribute usually follow each other, so the last group is tried before the
    // search. The pointer is set again after emplace_back, which may move the groups.
    if (!current || strcasecmp(current->type, type) != 0) {
      current = nullptr;
      for (size_t g = 0; g < used && !current; ++g)
        if (strcasecmp(groups[g].type, type) == 0) current = &groups[g];
      if (!current) {
        if (used == groups.size()) groups.emplace_back();
        current = &groups[used++];
        current->type = type;
        current->vals.clear();
      }
    }
    struct berval bv;
    bv.bv_val = value;
    bv.bv_len = static_cast<ber_len_t>(vlen);
    if (fixMembers && isMemberType(type)) {
      // The normal form of the value up to its first NUL, as the DN is read.
      std::string val(value, static_cast<size_t>(vlen));
      if (char* n = slapi_dn_normalize_v3(val.c_str())) {
        // Kept in the list because the group only points at this text; when normalising gives
        // null, the value stays as written.
        normalised.push_back(n);
        bv.bv_val = n;
        bv.bv_len = static_cast<ber_len_t>(strlen(n));
      }
    }
    current->vals.push_back(bv);
  }
  if (ok && !e->e_dn) ok = false;
  if (ok && packed) {
    ok = packAttributes(e, groups, used);
  } else {
    for (size_t g = 0; g < used && ok; ++g) {
      ptrs.clear();
      for (struct berval& bv : groups[g].vals) ptrs.push_back(&bv);
      ptrs.push_back(nullptr);
      ok = attr_merge(e, groups[g].type, ptrs.data(), 0, 0, nullptr) == 0;
    }
  }
  // The groups point into these buffers, so they can go only after the attributes have been packed
  // or merged.
  for (char* n : normalised) free(n);
  normalised.clear();
  free(copy);
  if (!ok) {
    entry_free(e);
    return nullptr;
  }
  return e;
}

}  // namespace

extern "C" {

// Cuts the next logical line out of the text, which it modifies. "cn: ab\n cd\nsn: x" gives "cn:
// abcd" and leaves *next at "sn". An empty line comes back as "", and null means the end of the
// text.
char* str_getline(char** next) {
  if (!next || !*next || !**next) return nullptr;
  char* line = *next;
  char* w = line;  // write position: continuations are joined in place
  char* r = line;
  for (;;) {
    if (*r == 0) {
      *next = r;
      break;
    }
    if (*r == '\n') {
      if (r[1] == ' ') {  // continuation: drop "\n "
        r += 2;
        if (w > line && w[-1] == '\r') --w;
        continue;
      }
      *next = r + 1;
      break;
    }
    *w++ = *r++;
  }
  // *next was set before this point and w never runs ahead of r, so the terminator cannot damage
  // the following line.
  if (w > line && w[-1] == '\r') --w;
  *w = 0;
  return line;
}

// Splits one line in place; type and value point into it. Returns 0, -1 for a malformed line or -2
// for a blank or comment line. "cn:: QUI=" gives type "cn", value "AB" and length 2. With decode
// off the base64 text is returned as it is, and *isB64 tells the caller.
int str_parse_line_v_or_bv(char* line, char** type, char** value, int* len, int decode,
                           int* isUrl, int* isB64) {
  if (isUrl) *isUrl = 0;
  if (isB64) *isB64 = 0;
  if (!line || !type || !value || !len) return -1;
  if (*line == 0 || *line == '#') return -2;
  char* colon = strchr(line, ':');
  if (!colon || colon == line) return -1;
  char* tend = colon;
  while (tend > line && (tend[-1] == ' ' || tend[-1] == '\t')) --tend;
  if (tend == line) return -1;
  for (char* p = line; p < tend; ++p)
    if (!typeChar(*p)) return -1;
  *tend = 0;
  char* v = colon + 1;
  bool b64 = false, url = false;
  if (*v == ':') {
    b64 = true;
    ++v;
  } else if (*v == '<') {
    url = true;
    ++v;
  }
  while (*v == ' ' || *v == '\t') ++v;
  long n = static_cast<long>(strlen(v));
  if (b64 && decode) {
    n = b64DecodeInPlace(v);
    if (n < 0) return -1;
  }
  if (url && n == 0) return -1;
  *type = line;
  *value = v;
  *len = static_cast<int>(n);
  if (isB64) *isB64 = b64;
  if (isUrl) *isUrl = url;
  return 0;
}

// Folds malformed lines into the same -2 as blanks and comments, so callers see just 0 or -2.
int str_parse_line(char* line, char** type, char** value, int* len) {
  int rc = str_parse_line_v_or_bv(line, type, value, len, 1, nullptr, nullptr);
  return rc == 0 ? 0 : -2;
}

// A null value is accepted only with length 0. Copying as a C string loses nothing, since a value
// containing NUL has been base64-encoded.
char* ldif_type_and_value(const char* type, const char* value, int len) {
  if (!type || len < 0 || (!value && len > 0)) return nullptr;
  std::string s = typeAndValue(type, value ? value : "", static_cast<size_t>(len));
  return strdup(s.c_str());
}

int put_type_and_value(char** buf, size_t* used, size_t* cap, const char* type,
                       const char* value, int len) {
  if (!buf || !used || !cap || !type || len < 0) return -1;
  std::string s = typeAndValue(type, value ? value : "", static_cast<size_t>(len));
  // Grows to twice the need: seven characters into an empty buffer allocate 16 bytes. If realloc
  // fails, the caller's buffer and counters are unchanged.
  if (*used + s.size() + 1 > *cap) {
    size_t ncap = (*used + s.size() + 1) * 2;
    char* g = static_cast<char*>(realloc(*buf, ncap));
    if (!g) return SRV_LDAP_NO_MEMORY;
    *buf = g;
    *cap = ncap;
  }
  // The terminator is copied but not added to *used, so the next call writes over it and the
  // buffer is a valid string after each call.
  memcpy(*buf + *used, s.c_str(), s.size() + 1);
  *used += s.size();
  return 0;
}

entry* str2entry(const char* text, int normalize, int) { return parseEntry(text, normalize, false, false); }

// Unlike str2entry, this packs the attributes into one block, and a nonzero fix normalises member
// values as DNs.
entry* str2entry_memberFix(const char* text, int, int normalize, int fix) {
  return parseEntry(text, normalize, fix != 0, true);
}

char* entry2str(const entry* e, int* len, int) { return entryText(e, len, true, true); }
char* entry2str_wo_members(const entry* e, int* len, int) {
  return entryText(e, len, false, true);
}
char* entry2str_wo_members_and_pwd_attribs(const entry* e, int* len, int, int, int) {
  return entryText(e, len, false, false);
}

void initEnt2StrMutex(void) {}
void lockEnt2StrMutex(void) { pthread_mutex_lock(&g_ent2strMutex); }
void unlockEnt2StrMutex(void) { pthread_mutex_unlock(&g_ent2strMutex); }

}  // extern "C"
