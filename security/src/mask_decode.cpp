// mask_decode.cpp - reading masked texts back: the masked form (flag "1"),
// the XOR form (flag "0") and the plain-base64 form (any other flag); a
// text not framed by ">" and "<" is not masked and comes back as a copy.
//
// The decoders work on a copy and never change the caller's text, which
// may be a stored or cached value read by other threads. Damaged texts
// (too short for the control area, a key selector the table cannot reach,
// unknown modes or carrier widths) are refused with 89 and read nothing
// outside their buffers.
#include "security/include/base64_blob.h"
#include "security/include/des_cipher.h"
#include "security/include/slapd_mask.h"
#include "security/src/mask_internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace secutil::mask;

namespace {

struct Free {
  void operator()(unsigned char *p) const { free(p); }
};
using Bytes = std::unique_ptr<unsigned char, Free>;

bool framed(const char *t, size_t len) { return len >= 2 && t[0] == '>' && t[len - 1] == '<'; }

int copyOf(const char *text, size_t len, unsigned char **out, int *outLen) {
  auto *c = static_cast<unsigned char *>(malloc(len + 1));
  if (!c)
    return kNoMemory;
  memcpy(c, text, len + 1);
  *out = c;
  *outLen = static_cast<int>(len + 1);
  return kResultOk;
}

// The base64 body of a framed text: after ">", flag and tag, before "<".
bool bodyOf(const char *text, size_t len, std::string *body) {
  if (len < 4)
    return false;
  body->assign(text + 3, len - 4);
  return true;
}

int gatherData(const unsigned char *carriers, int count, unsigned char **out, long n, int k) {
  const unsigned char *list = scatterList(k);
  if (!list)
    return kBadParam;
  auto *res = static_cast<unsigned char *>(calloc(static_cast<size_t>(n) + 1, 1));
  if (!res)
    return kNoMemory;
  const int per = 8 / k;
  int index = 0;
  for (long i = 0; i < n && (i + 1) * per <= count; ++i)
    bitGather(carriers + i * per, &res[i], &index, k);
  *out = res;
  return kResultOk;
}

int decodeMasked(const std::string &body, char tag, unsigned char **out, int *outLen) {
  const Encoding *enc = nullptr;
  for (int r = 0; r < encodingMax; ++r)
    if (encodings[r].tag == tag)
      enc = &encodings[r];
  if (!enc)
    return kResultOk; // no alphabet of that tag: no result
  int m = 0;
  Bytes blob(stringToBinaryBlob(body.c_str(), &m, enc->alphabet));
  if (!blob)
    return kBadParam;
  if (m < kControlOffset + kBlobExtra)
    return kBadParam;
  const unsigned char *control = blob.get() + kControlOffset;

  const int bodyLen = m - kBlobExtra;
  Bytes data(static_cast<unsigned char *>(malloc(static_cast<size_t>(bodyLen))));
  if (!data)
    return kNoMemory;
  memcpy(data.get(), blob.get(), kControlOffset);
  memcpy(data.get() + kControlOffset, blob.get() + kControlOffset + kBlobExtra,
         static_cast<size_t>(m - kControlOffset - kBlobExtra));

  unsigned char *cb = nullptr;
  int cbLen = 0;
  int rc = decryptData(control + 16, 8, &cb, &cbLen, control[10],
                       static_cast<int>(collapseOnBitPattern(control[11], 0xCC)));
  if (rc != kResultOk)
    return rc;
  Bytes clearControl(cb);
  const int bodyMode = static_cast<int>(collapseOnBitPattern(cb[0], 0x56));
  const int bodySelector = cb[1];
  const int k = static_cast<int>(collapseOnBitPattern(cb[3], 0x3F));

  unsigned char *plain = nullptr;
  int plainLen = 0;
  rc = decryptData(data.get(), bodyLen, &plain, &plainLen, bodySelector, bodyMode);
  if (rc != kResultOk)
    return rc;
  Bytes plainBuf(plain);
  const long n = gatherSize(control);
  unsigned char *res = nullptr;
  rc = gatherData(plain, plainLen, &res, n, k);
  wipe(plain, static_cast<size_t>(plainLen));
  if (rc != kResultOk)
    return rc;
  *out = res;
  *outLen = static_cast<int>(n);
  return kResultOk;
}

int decodeXor(const std::string &body, unsigned char **out, int *outLen) {
  int m = 0;
  Bytes raw(base64ToBinaryBlob(body.c_str(), &m));
  if (!raw)
    return kBadParam;
  unsigned char *r = simpleCrypt(raw.get(), m);
  wipe(raw.get(), static_cast<size_t>(m));
  if (!r)
    return kNoMemory;
  *out = r;
  *outLen = m;
  return kResultOk;
}

// The common start of the decoders: an unmasked text comes back as a
// copy (result set, false), a framed one gives its body (true).
bool framedBody(const char *text, unsigned char **out, int *len, std::string *body, int *rc) {
  *rc = kBadParam;
  if (!out)
    return false;
  *out = nullptr;
  if (!text || !len)
    return false;
  size_t tlen = strlen(text);
  if (!framed(text, tlen)) {
    *rc = copyOf(text, tlen, out, len);
    return false;
  }
  return bodyOf(text, tlen, body);
}

} // namespace

extern "C" {

int _noencode_decode_binary(const char *text, unsigned char **out, int *len) {
  std::string body;
  int rc;
  if (!framedBody(text, out, len, &body, &rc))
    return rc;
  int m = 0;
  unsigned char *raw = base64ToBinaryBlob(body.c_str(), &m);
  if (!raw)
    return kBadParam;
  *out = raw;
  *len = m;
  return kResultOk;
}

int _slapd_utils_decode_binary(const char *text, unsigned char **out, int *len) {
  std::string body;
  int rc;
  if (!framedBody(text, out, len, &body, &rc))
    return rc;
  switch (text[1]) {
  case '1':
    return decodeMasked(body, text[2], out, len);
  case '0':
    return decodeXor(body, out, len);
  default:
    return _noencode_decode_binary(text, out, len);
  }
}

int _slapd_utils_decode_buffer(const char *text, char **out) {
  if (!out)
    return kBadParam;
  unsigned char *bytes = nullptr;
  int n = 0;
  int rc = _slapd_utils_decode_binary(text, &bytes, &n);
  *out = reinterpret_cast<char *>(bytes);
  return rc;
}

void _slapd_utils_decode_buffer_free(char **p) {
  if (p && *p) {
    free(*p);
    *p = nullptr;
  }
}

void _slapd_utils_decode_binary_free(unsigned char **p) {
  _slapd_utils_decode_buffer_free(reinterpret_cast<char **>(p));
}

} // extern "C"
