/*
 * table_check.cpp - checks a conversion table of the ASCII-based kinds
 * before any converter reads it.
 *
 * The converters index the image with the row, node and prefix numbers they
 * find in it and never check them, so a table is accepted only when every
 * place a conversion can reach lies inside the image: the from-UCS rows of
 * all 256 high bytes, the to-UCS rows of the lead bytes, each trie node on
 * every path a valid lead byte can take (with its declared depth), and each
 * prefix record a from-UCS entry names. A table that fails is treated as
 * absent by the loader.
 */
#include <vector>

#include "textsvc/src/kinds.h"
#include "textsvc/src/table_layout.h"

using namespace tis::layout;

namespace tis {
namespace {

// Longest character a trie may describe: a prefix record and a 2-byte code.
constexpr unsigned kMaxCharLength = kMaxPrefix + 2;

bool in_image(uint32_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// Offset of index r (in 4-byte units from S), or a value past any image.
uint64_t unit_offset(const unsigned char *t, uint32_t r) { return uint64_t(section(t)) + 4ull * r; }

bool from_rows_fit(const unsigned char *t, uint32_t size, uint32_t row_bytes) {
  for (unsigned h = 0; h < 256; ++h)
    if (!in_image(size, unit_offset(t, from_row(t, h)), row_bytes)) return false;
  return true;
}

class TrieCheck {
public:
  TrieCheck(const unsigned char *t, uint32_t size) : t_(t), size_(size), seen_(0x10000, 0) {}

  // Node with `steps` further bytes to read (steps >= 1).
  bool node_ok(uint32_t node, unsigned steps) {
    if (node == kNone) return true;
    uint32_t &mask = seen_[node];
    if (mask & (1u << steps)) return true;
    mask |= 1u << steps;
    const uint64_t at = unit_offset(t_, node);
    if (!in_image(size_, at, 4)) return false;
    const unsigned count = be16(t_ + at);
    if (!in_image(size_, at + 4, 2ull * count)) return false;
    if (steps == 1) return true; // entries are values
    for (unsigned i = 0; i < count; ++i)
      if (!node_ok(be16(t_ + at + 4 + 2 * i), steps - 1)) return false;
    return true;
  }

private:
  const unsigned char *t_;
  uint32_t size_;
  std::vector<uint32_t> seen_; // per node: bit k set once checked with k steps
};

} // namespace

bool check_sbcs_table(const unsigned char *t, uint32_t size) {
  return from_rows_fit(t, size, 256);
}

bool check_dbcs_table(const unsigned char *t, uint32_t size) {
  if (!from_rows_fit(t, size, 512)) return false;
  if (!in_image(size, unit_offset(t, to_ucs(t, 0)), 512)) return false;
  for (unsigned b = 0x80; b < 256; ++b)
    if (char_length(t, b) == 2 && !in_image(size, unit_offset(t, to_ucs(t, b)), 512))
      return false;
  return true;
}

// Kind 4: in double-byte mode every byte from 0x40 up but 0xFF leads.
bool check_ebcdic_dbcs_table(const unsigned char *t, uint32_t size) {
  if (!from_rows_fit(t, size, 512)) return false;
  if (!in_image(size, unit_offset(t, to_ucs(t, 0)), 512)) return false;
  for (unsigned b = 0x40; b < 0xFF; ++b)
    if (!in_image(size, unit_offset(t, to_ucs(t, b)), 512)) return false;
  return true;
}

bool check_mbcs_table(const unsigned char *t, uint32_t size) {
  if (!from_rows_fit(t, size, 1024)) return false;
  for (unsigned h = 0; h < 256; ++h) {
    const uint64_t row = unit_offset(t, from_row(t, h));
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t prefix = be16(t + row + 4 * i), code = be16(t + row + 4 * i + 2);
      if (code < 0x100 || prefix == kNone) continue;
      const uint64_t rec = uint64_t(section(t)) + 16ull * prefix;
      if (!in_image(size, rec, 16) || be16(t + rec + kMaxPrefix) > kMaxPrefix) return false;
    }
  }
  TrieCheck trie(t, size);
  for (unsigned b = 0x80; b < 256; ++b) {
    const unsigned n = char_length(t, b);
    if (n == kMbcsInvalidLead || n == 1) continue;
    if (n == 0 || n > kMaxCharLength) return false;
    if (!trie.node_ok(to_ucs(t, b), n - 1)) return false;
  }
  return true;
}

} // namespace tis
