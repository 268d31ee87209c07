// mask_encode.cpp - masking a value into a text: the bits of the value are
// spread over random background bytes, the background is enciphered, and a
// control packet (length, key selectors, modes) travels with it in one blob
// written in base64 with a randomly chosen alphabet.
//
// This is obfuscation with keys built into the library (see
// mask_tables.cpp), kept because stored masked values must stay readable.
#include "security/include/base64_blob.h"
#include "security/include/slapd_mask.h"
#include "security/src/mask_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace secutil::mask;

namespace {

struct FreeWiped {
  size_t n;
  void operator()(unsigned char *p) const {
    wipe(p, n);
    free(p);
  }
};
using Buf = std::unique_ptr<unsigned char, FreeWiped>;

Buf alloc(size_t n) { return Buf(static_cast<unsigned char *>(calloc(n ? n : 1, 1)), FreeWiped{n}); }

void initControlPacket(unsigned char *packet, char tag) {
  memset(packet, 0, kPacketSize);
  packet[0] = '1';
  packet[1] = static_cast<unsigned char>(tag);
}

int scatterData(const unsigned char *data, long n, unsigned char *background, int bufferSize) {
  int k = bitsPerCarrier(n, bufferSize);
  int index = 0;
  for (long i = 0; i < n; ++i)
    bitScatter(data[i], background + i * (8 / k), &index, k);
  return k;
}

} // namespace

extern "C" {

int _slapd_utils_encode(const unsigned char *data, int n, char **out) {
  if (!out || n < 0 || n > kMaxLength || (!data && n > 0))
    return kBadParam;

  const int row = selectEncoding();
  unsigned char packet[kPacketSize];
  initControlPacket(packet, encodings[row].tag);
  {
    Rand r(static_cast<unsigned>(time(nullptr)));
    for (int i = 2; i < kPacketSize; ++i)
      packet[i] = r.nonZeroByte();
  }

  const int B = findBinaryDataBufferSize(n);
  Buf background = alloc(static_cast<size_t>(B));
  if (!background)
    return kNoMemory;
  setBackground(background.get(), static_cast<size_t>(B));
  const int k = scatterData(data, n, background.get(), B);

  expandOnBitPattern(static_cast<unsigned>(k), &packet[21], 0x3F, 6);
  expandOnBitPattern(39, &packet[20], 0x3F, 6);
  expandOnBitPattern(encryptionType, &packet[18], 0x56, 4);

  // Body: B is a multiple of 8, so the background fills whole blocks.
  {
    Rand r(static_cast<unsigned>(time(nullptr)));
    int s = r.selector();
    int rc = desBlocks(background.get(), B, s, encryptionType, false);
    if (rc != kResultOk)
      return rc;
    packet[19] = static_cast<unsigned char>(s);
  }
  expandOnBitPattern(encryptionType, &packet[13], 0xCC, 4);

  unsigned char *control = nullptr;
  int controlLen = 0;
  int rc = encryptData(packet + 18, 8, &control, &controlLen, &packet[12]);
  if (rc != kResultOk)
    return rc;
  Buf controlBuf(control, FreeWiped{static_cast<size_t>(controlLen)});
  scatterSize(n, packet + 2);

  const size_t blobLen = static_cast<size_t>(B) + kBlobExtra;
  Buf blob = alloc(blobLen);
  if (!blob)
    return kNoMemory;
  memcpy(blob.get(), background.get(), kControlOffset);
  memcpy(blob.get() + kControlOffset, packet + 2, 16);
  memcpy(blob.get() + kControlOffset + 16, control, 8);
  memcpy(blob.get() + kControlOffset + kBlobExtra, background.get() + kControlOffset,
         static_cast<size_t>(B - kControlOffset));

  char *body = binaryBlobToString(blob.get(), static_cast<int>(blobLen), encodings[row].alphabet);
  if (!body)
    return kNoMemory;
  size_t bodyLen = strlen(body);
  char *text = static_cast<char *>(calloc(bodyLen + 5, 1));
  if (!text) {
    free(body);
    *out = nullptr;
    return kNoMemory;
  }
  text[0] = '>';
  text[1] = '1';
  text[2] = encodings[row].tag;
  memcpy(text + 3, body, bodyLen);
  text[3 + bodyLen] = '<';
  free(body);
  *out = text;
  return kResultOk;
}

int _slapd_utils_encode_binary(const unsigned char *data, int n, char **out) {
  return _slapd_utils_encode(data, n, out);
}

int _slapd_utils_encode_buffer(const char *text, char **out) {
  if (!text || !out)
    return kBadParam;
  size_t n = strlen(text) + 1;
  if (n > static_cast<size_t>(kMaxLength))
    return kBadParam;
  return _slapd_utils_encode(reinterpret_cast<const unsigned char *>(text), static_cast<int>(n), out);
}

int _slapd_utils_getEncodedSize(int n) {
  int B = findBinaryDataBufferSize(n);
  return 4 * ((B + kBlobExtra + 2) / 3) + 5;
}

void _slapd_utils_encode_buffer_free(char **p) {
  if (p && *p) {
    free(*p);
    *p = nullptr;
  }
}

void _slapd_utils_encode_binary_free(char **p) { _slapd_utils_encode_buffer_free(p); }

} // extern "C"
