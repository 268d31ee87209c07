// protect.cpp - protecting and recovering the stored password (see
// protect.h). Layout of a blob of T bytes for a password of L bytes:
// salt (20) | L + 4, big-endian (4) | password (L) | filler | digest (20),
// the 4 + L bytes after the salt XORed with the keystream SHA-1(K | salt),
// SHA-1(K | previous block), ..., where K is the pass phrase with every
// byte widened to a zero byte and the byte; the digest is SHA-1(K | the
// first T - 20 plain bytes).
//
// Salt, filler and the blob's length come from the kernel's random
// source. Key material, keystream and plain copies are wiped before they
// are released.
#include "client/userinfo/protect.h"
#include "client/include/digest.h"
#include "client/userinfo/random_bytes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dirclient {

namespace {

// Hides a password in a randomly sized blob and gets it back with the same pass phrase. protect
// fills the blob with random bytes, lays the length and password over them, adds the digest and
// only then applies the keystream. recover undoes this on a private copy and accepts the result
// only if the digest fits. When it does not, hashCode turns blob and phrase into a number from
// which generatePassword builds a plausible password, so the caller sees success either way.
constexpr unsigned kSalt = 20;
constexpr unsigned kDigest = 20;
constexpr unsigned kOverhead = kSalt + 4 + kDigest; // 44
constexpr unsigned kMaxPassword = 1u << 20;

void wipe(void *p, size_t n) {
  // Through volatile, so that the stores are kept although the memory is about to be released.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--)
    *v++ = 0;
}

// Wiped on release.
struct Secret {
  // The destructor wipes only the buffer held at the end, so code that fills b should size it
  // first rather than let it grow.
  std::vector<unsigned char> b;
  ~Secret() { wipe(b.data(), b.size()); }
};

// The phrase "ab" becomes the four bytes 00 61 00 62; an empty phrase gives an empty key.
void keyOf(const char *phrase, Secret &k) {
  size_t n = std::strlen(phrase);
  k.b.resize(2 * n);
  for (size_t i = 0; i < n; ++i) {
    k.b[2 * i] = 0;
    k.b[2 * i + 1] = static_cast<unsigned char>(phrase[i]);
  }
}

// SHA-1 of K followed by data.
void digestOf(const Secret &k, const unsigned char *data, size_t n, unsigned char out[20]) {
  Secret m;
  // Without the reserve, the insert could move the data to a larger buffer and release the old one
  // with the key still in it.
  m.b.reserve(k.b.size() + n);
  m.b.assign(k.b.begin(), k.b.end());
  m.b.insert(m.b.end(), data, data + n);
  sha_digest d;
  SHA(m.b.data(), static_cast<unsigned>(m.b.size()), &d);
  std::memcpy(out, &d, 20);
  wipe(&d, sizeof d);
}

void keystream(const Secret &k, const unsigned char *salt, size_t n, Secret &ks) {
  // Rounded up to whole digests, since digestOf writes 20 bytes at a time: n = 134 gives 140. The
  // size is settled before the loop because prev points into this buffer.
  ks.b.resize((n + 19) / 20 * 20);
  const unsigned char *prev = salt;
  for (size_t at = 0; at < n; at += 20) {
    digestOf(k, prev, 20, &ks.b[at]);
    prev = &ks.b[at];
  }
  ks.b.resize(n);
}

const char kConsonants[] = "bcdfghjklmnpqrstvwxyz"; // 21
const char kVowels[] = "aeiou";                     // 5
const char *const kWords[100] = {
    "apple",   "river",    "garden",  "silver",   "orange",   "winter",    "summer",  "autumn",
    "spring",  "forest",   "castle",  "dragon",   "falcon",   "harbor",    "island",  "jungle",
    "kitten",  "lemon",    "mango",   "meadow",   "mirror",   "monkey",    "nectar",  "ocean",
    "pepper",  "planet",   "pocket",  "purple",   "rabbit",   "rocket",    "saddle",  "shadow",
    "spider",  "sunset",   "tiger",   "tomato",   "turtle",   "velvet",    "violet",  "walnut",
    "willow",  "window",   "yellow",  "zebra",    "anchor",   "badger",    "banana",  "beacon",
    "bridge",  "butter",   "candle",  "canyon",   "carpet",   "cherry",    "circle",  "cobalt",
    "copper",  "cotton",   "coyote",  "crystal",  "desert",   "diamond",   "dolphin", "eagle",
    "ember",   "feather",  "flower",  "galaxy",   "ginger",   "granite",   "hammer",  "honey",
    "horizon", "iceberg",  "jasmine", "lantern",  "magnet",   "marble",    "meteor",  "nutmeg",
    "olive",   "panther",  "pebble",  "pillow",   "quartz",   "raven",     "saturn",  "sparrow",
    "thunder", "tulip",    "cat",     "dog",      "sun",      "sky",       "basketball",
    "butterfly", "waterfall", "pineapple", "strawberry", "chocolate"};

} // namespace

// XORs the data as little-endian words, a short last word padded with zeros: bytes 1 to 6 give
// 0x04030201 ^ 0x00000605. No data gives 0.
unsigned hashCode(const void *data, unsigned length) {
  const auto *p = static_cast<const unsigned char *>(data);
  unsigned h = 0;
  for (unsigned i = 0; i < length; i += 4) {
    unsigned w = 0;
    for (unsigned j = 0; j < 4 && i + j < length; ++j)
      w |= unsigned(p[i + j]) << (8 * j);
    h ^= w;
  }
  return h;
}

int generatePassword(unsigned code, char **password, unsigned *length) {
  // Folds the halves together, so 0x12345678 and 0x56781234 both give 0x444C and the same decoy.
  unsigned v = (code & 0xFFFF) ^ (code >> 16);
  // Spread the 16 bits so that every choice below depends on all of them.
  unsigned x = (v * 0x9E3779B1u) ^ (v << 7);
  std::string s;
  // The low three bits of v choose the shape: a listed word or five made-up letters, a capital
  // first letter, a digit at the end. 0x444C has only the third set, so it gives five lower-case
  // letters and a digit.
  if (v & 1) {
    s = kWords[(x >> 3) % 100];
  } else {
    unsigned y = x >> 1;
    const char pattern[] = "ccvcv";
    for (const char *p = pattern; *p; ++p) {
      if (*p == 'c') {
        s += kConsonants[y % 21];
        y /= 21;
      } else {
        s += kVowels[y % 5];
        y /= 5;
      }
      // Mixes x back in after the division, so the next letter does not depend on the quotient
      // alone.
      y ^= x >> 11;
    }
  }
  if (v & 2)
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (v & 4)
    s += static_cast<char>('0' + (x >> 20) % 10);
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  if (!out)
    return 90;
  std::memcpy(out, s.c_str(), s.size() + 1);
  *password = out;
  *length = static_cast<unsigned>(s.size());
  return 0;
}

int protect(const void *password, unsigned length, const char *pass_phrase, unsigned char **blob,
            unsigned *blob_length) {
  // The upper limit also keeps the length sums below from overflowing. A null password is accepted
  // only with length 0.
  if (length > kMaxPassword || (length && !password) || !pass_phrase)
    return 89;
  Secret k;
  keyOf(pass_phrase, k);
  unsigned short r;
  randomBytes(reinterpret_cast<unsigned char *>(&r), sizeof r);
  unsigned n = r & 0x3FF;
  // n is 0 to 1023. For a 6-byte password at least 50 bytes are needed: n = 700 gives 700, n = 30
  // is too small and gives 30 + 50 = 80.
  unsigned total = n >= length + kOverhead ? n : n + length + kOverhead;
  auto *b = static_cast<unsigned char *>(std::malloc(total));
  if (!b)
    return 90;
  // Fills the whole blob; whatever is not overwritten below stays as salt and filler.
  randomBytes(b, total);
  unsigned stored = length + 4;
  b[20] = static_cast<unsigned char>(stored >> 24);
  b[21] = static_cast<unsigned char>(stored >> 16);
  b[22] = static_cast<unsigned char>(stored >> 8);
  b[23] = static_cast<unsigned char>(stored);
  if (length)
    std::memcpy(b + 24, password, length);
  // Must come before the XOR: the digest covers the plain bytes, which is what recover checks
  // after deciphering.
  digestOf(k, b, total - kDigest, b + total - kDigest);
  Secret ks;
  keystream(k, b, stored, ks);
  for (unsigned i = 0; i < stored; ++i)
    b[20 + i] ^= ks.b[i];
  *blob = b;
  *blob_length = total;
  return 0;
}

int recover(const unsigned char *blob, unsigned blob_length, const char *pass_phrase,
            char **password, unsigned *length) {
  const char *phrase = pass_phrase ? pass_phrase : "";
  // Depends on nothing but the blob and the phrase, so repeating a failed recovery gives the same
  // decoy.
  unsigned code = hashCode(blob, blob ? blob_length : 0) ^
                  hashCode(phrase, static_cast<unsigned>(std::strlen(phrase)));
  if (!blob || blob_length < kOverhead)
    return generatePassword(code, password, length);
  Secret k;
  keyOf(phrase, k);
  unsigned char h1[20];
  // The first keystream block alone uncovers the length field, which tells how much keystream to
  // make.
  digestOf(k, blob, kSalt, h1);
  unsigned n = (unsigned(blob[20] ^ h1[0]) << 24) | (unsigned(blob[21] ^ h1[1]) << 16) |
               (unsigned(blob[22] ^ h1[2]) << 8) | unsigned(blob[23] ^ h1[3]);
  wipe(h1, sizeof h1);
  // The 40 bytes are salt and digest, so the enciphered part cannot run into the digest. A 44-byte
  // blob allows only n = 4, an empty password. The subtraction cannot wrap because shorter blobs
  // have already been turned away.
  if (n < 4 || n > blob_length - 40)
    return generatePassword(code, password, length);
  Secret copy;
  copy.b.assign(blob, blob + blob_length);
  Secret ks;
  keystream(k, blob, n, ks);
  for (unsigned i = 0; i < n; ++i)
    copy.b[20 + i] ^= ks.b[i];
  unsigned char check[20];
  digestOf(k, copy.b.data(), blob_length - kDigest, check);
  // Gathers the differences of all 20 bytes instead of stopping at the first one.
  unsigned diff = 0;
  for (unsigned i = 0; i < kDigest; ++i)
    diff |= unsigned(check[i] ^ blob[blob_length - kDigest + i]);
  if (diff != 0)
    return generatePassword(code, password, length);
  unsigned len = n - 4;
  char *out = static_cast<char *>(std::malloc(len + 1));
  if (!out)
    return 90;
  if (len)
    std::memcpy(out, copy.b.data() + 24, len);
  out[len] = '\0';
  *password = out;
  *length = len;
  return 0;
}

} // namespace dirclient
