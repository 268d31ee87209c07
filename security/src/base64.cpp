// base64.cpp - base64 writing and reading with a given alphabet (RFC 4648
// section 4 when the alphabet is the standard one), and the two compaction
// routines.
//
// Reading treats the end of the text as padding, so unpadded text reads as
// if padded; groups are always three result bytes apart. A character
// outside the alphabet and "=" makes the whole text unreadable: silently
// decoding it would turn damaged input into wrong values.
#include "security/include/base64_blob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kStdPad[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kPad = 64;
constexpr int kInvalid = 65;

int valueOf(char c, const char *alphabetWithPad, size_t alphabetLen) {
  if (c == '\0')
    return kPad; // the end of the text reads as padding
  const void *p = std::memchr(alphabetWithPad, c, alphabetLen);
  if (p) {
    int v = static_cast<int>(static_cast<const char *>(p) - alphabetWithPad);
    if (v < 64)
      return v;
  }
  return c == '=' ? kPad : kInvalid;
}
} // namespace

extern "C" {

const char *pBase64 = kStd;
const char *pBase64Find = kStdPad;
int outputBinaryDER = 0;
int outputSDUAFile = 0;

void getStringFourBytesFromBinary3(const unsigned char *in, char *out, int valid,
                                   const char *alphabet) {
  unsigned b0 = in[0];
  unsigned b1 = valid > 1 ? in[1] : 0;
  unsigned b2 = valid > 2 ? in[2] : 0;
  out[0] = alphabet[b0 >> 2];
  out[1] = alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
  out[2] = valid > 1 ? alphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
  out[3] = valid > 2 ? alphabet[b2 & 0x3f] : '=';
}

char *binaryBlobToString(const unsigned char *blob, int count, const char *alphabet) {
  if (count < 0)
    count = 0;
  size_t size = static_cast<size_t>(count / 3) * 4 + 5;
  char *out = static_cast<char *>(calloc(size, 1));
  if (!out)
    return nullptr;
  if (!alphabet || strlen(alphabet) < 64) {
    free(out);
    return nullptr;
  }
  char *w = out;
  for (int i = 0; i < count; i += 3, w += 4)
    getStringFourBytesFromBinary3(blob + i, w, count - i >= 3 ? 3 : count - i, alphabet);
  return out;
}

char *binaryBlobToBase64(const unsigned char *blob, int count) {
  return binaryBlobToString(blob, count, kStd);
}

int getBinary3BytesFromString4(const char *in, unsigned char *out, int *count,
                               const char *alphabetWithPad) {
  size_t alen = strlen(alphabetWithPad);
  int v[4];
  int firstPad = -1;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    char c = ended ? '\0' : in[i];
    if (c == '\0')
      ended = true;
    v[i] = valueOf(c, alphabetWithPad, alen);
    if (v[i] == kInvalid)
      return -1;
    if (v[i] == kPad) {
      if (firstPad < 0)
        firstPad = i;
      v[i] = 0;
    }
  }
  unsigned char b0 = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
  unsigned char b1 = static_cast<unsigned char>(((v[1] & 0x0f) << 4) | (v[2] >> 2));
  unsigned char b2 = static_cast<unsigned char>(((v[2] & 0x03) << 6) | v[3]);
  out[0] = b0;
  if (firstPad < 0) {
    out[1] = b1;
    out[2] = b2;
    *count += 3;
  } else if (firstPad == 3) {
    out[1] = b1;
    *count += 2;
  } else if (firstPad >= 1) {
    *count += 1;
  }
  return 0;
}

unsigned char *stringToBinaryBlob(const char *text, int *count, const char *alphabet) {
  if (!text || !count || !alphabet)
    return nullptr;
  size_t len = strlen(text);
  unsigned char *out = static_cast<unsigned char *>(calloc(len / 4 * 3 + 4, 1));
  if (!out)
    return nullptr;
  size_t alen = strlen(alphabet);
  char *work = static_cast<char *>(malloc(alen + 2));
  if (!work) {
    free(out);
    return nullptr;
  }
  memcpy(work, alphabet, alen);
  work[alen] = '=';
  work[alen + 1] = '\0';
  *count = 0;
  for (size_t g = 0; g < len; g += 4) {
    if (getBinary3BytesFromString4(text + g, out + g / 4 * 3, count, work) != 0) {
      free(work);
      free(out);
      *count = 0;
      return nullptr;
    }
  }
  free(work);
  return out;
}

unsigned char *base64ToBinaryBlob(const char *text, int *count) {
  return stringToBinaryBlob(text, count, kStd);
}

char *compactToOnlyString(const char *text, const char *set) {
  if (!text || !set)
    return nullptr;
  const char *start = text + strcspn(text, set);
  if (!*start) {
    printf("No base64 characters found in input buf %s\n", text);
    return nullptr;
  }
  size_t rest = strlen(start);
  char *out = static_cast<char *>(malloc(rest + 1));
  if (!out) {
    printf("Could not malloc buffer of size %d.\n", static_cast<int>(rest));
    return nullptr;
  }
  char *w = out;
  for (const char *p = start; *p; ++p)
    if (strchr(set, *p))
      *w++ = *p;
  *w = '\0';
  return out;
}

char *compactToOnlyBase64(const char *text) { return compactToOnlyString(text, kStd); }

void outputBinary(const unsigned char *bytes, int count) {
  if (!outputBinaryDER || !bytes || count <= 0)
    return;
  FILE *f = fopen("SelfSigned.crt", "wb");
  if (!f)
    return;
  fwrite(bytes, 1, static_cast<size_t>(count), f);
  fclose(f);
}

} // extern "C"
