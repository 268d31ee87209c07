// mask_internal.h - the steps of the masking encoder and decoder: its
// built-in tables, the bit deposit and extraction that place every field
// and data bit, the sizes, the random values and the block ciphering.
//
// The tables (alphabets, mask lists, DES key table) are fixed: texts are
// readable only with the same tables they were written with.
#ifndef SECURITY_SRC_MASK_INTERNAL_H
#define SECURITY_SRC_MASK_INTERNAL_H

#include <cstddef>

namespace secutil::mask {

constexpr int kResultOk = 0;
constexpr int kBadParam = 89;
constexpr int kNoMemory = 90;

constexpr int encodingMax = 16;
constexpr int encryptionType = 11;
constexpr int kModeXor = 1, kModeDes40 = 7, kModeDes56 = 11;
constexpr int kPacketSize = 26;
constexpr int kBlobExtra = 24;      // packet bytes 2-25 in the blob
constexpr int kControlOffset = 47;  // where the packet bytes sit in the blob
constexpr int kKeyRows = 77;        // rows 0-76 of the key table are used
constexpr int kMaxSelector = 153;   // beyond it the fold cannot reach the table
constexpr long kMaxLength = 0xFFFFFF; // the length field has 24 bits

struct Encoding {
  const char *alphabet; // 64 characters
  char tag;
};
extern const Encoding encodings[encodingMax + 1]; // ends with an empty row
extern const unsigned char scatterArray4[40];
extern const unsigned char scatterArray2[27];
extern const unsigned char scatterArray1[13];
const unsigned char *scatterList(int k); // the list for k = 1, 2, 4

// Bit deposit and extraction at the positions of a mask.
int resetBits(unsigned char *byte, unsigned mask, int count);
void expandOnBitPattern(unsigned value, unsigned char *byte, unsigned mask, int count);
unsigned collapseOnBitPattern(unsigned char byte, unsigned mask);

int findBinaryDataBufferSize(long n);
int determineTextSize(const char *s);
int bitsPerCarrier(long n, int bufferSize);

// Data bytes into carriers and back; *index is the running mask index.
void bitScatter(unsigned char data, unsigned char *carriers, int *index, int k);
int bitGather(const unsigned char *carriers, unsigned char *dest, int *index, int k);
void scatterSize(long n, unsigned char *packet2to11);
long gatherSize(const unsigned char *packet2to11);

// Random values: a re-entrant generator whose seed lives in the caller.
struct Rand {
  explicit Rand(unsigned seed) : seed_(seed) {}
  int next();
  unsigned char nonZeroByte();
  int selector() { return next() % kKeyRows; }

private:
  unsigned seed_;
  unsigned cur_ = 0;
  int left_ = 0;
};
int selectEncoding();
void setBackground(unsigned char *buf, size_t len);

// A new 8-byte DES key for a selector (0-153), or null when memory runs out.
unsigned char *makeKey(int selector);
void wipe(void *p, size_t n);

// Enciphers a copy of data with a fresh selector, stored in *selector.
int encryptData(const unsigned char *data, int len, unsigned char **out, int *outLen,
                unsigned char *selector);
// Deciphers a copy of data with the selector and mode.
int decryptData(const unsigned char *data, int len, unsigned char **out, int *outLen,
                int selector, int mode);
// Enciphers len bytes (a multiple of 8) in place under a selector's key.
int desBlocks(unsigned char *buf, int len, int selector, int mode, bool decrypt);

} // namespace secutil::mask

#endif
