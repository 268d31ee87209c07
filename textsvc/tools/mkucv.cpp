/*
 * mkucv.cpp - writes the conversion tables of the text services at build
 * time, from the C library's iconv.
 *
 *   mkucv <code-set list> <output directory>
 *
 * Each line of the list names a table, the iconv name of its code set and
 * its kind (1 single-byte, 2 double-byte, 3 multi-byte, 4 EBCDIC
 * double-byte with shift-out/shift-in, 8 EBCDIC single-byte, 10 GB18030);
 * '#' starts a comment. For every table the program asks iconv how each
 * byte sequence decodes and how each UCS-2 value encodes, and writes what
 * it learns in the table format the library reads. Bytes and values below
 * 0x80 stand for themselves in the ASCII-based kinds and are written as
 * such. Mappings the format cannot hold (characters outside the Basic
 * Multilingual Plane, a byte sequence that decodes to several characters, a
 * single-byte table entry that encodes to several bytes) are left
 * unmappable. EBCDIC tables hold every byte and value (the library's
 * built-in invariant characters take precedence when it converts).
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSection = 0x6E0;
constexpr uint16_t kNone = 0xFFFF;
constexpr unsigned kMaxDepth = 4;

struct Iconv {
  iconv_t cd;
  Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

enum class Decode { Char, Incomplete, Invalid };

// Decodes bytes as exactly one character; value set for Char (kNone when it
// lies outside the BMP or the bytes make more than one character).
Decode decode(Iconv &cv, const std::vector<unsigned char> &bytes, uint16_t *value) {
  iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
  char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(bytes.data()));
  size_t inleft = bytes.size();
  uint32_t out[8];
  char *o = reinterpret_cast<char *>(out);
  size_t oleft = sizeof out;
  size_t r = iconv(cv.cd, &in, &inleft, &o, &oleft);
  if (r == static_cast<size_t>(-1)) {
    if (errno == EINVAL) return Decode::Incomplete;
    if (errno != E2BIG) return Decode::Invalid;
  }
  iconv(cv.cd, nullptr, nullptr, &o, &oleft); // flush a held-back character
  const size_t chars = (sizeof out - oleft) / 4;
  if (inleft != 0 || chars == 0) return Decode::Invalid;
  *value = chars == 1 && out[0] <= 0xFFFF ? static_cast<uint16_t>(out[0]) : kNone;
  return Decode::Char;
}

// Encodes one UCS value; empty when unmappable.
std::vector<unsigned char> encode(Iconv &cv, uint32_t u) {
  iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
  char *in = reinterpret_cast<char *>(&u);
  size_t inleft = 4;
  unsigned char out[32];
  char *o = reinterpret_cast<char *>(out);
  size_t oleft = sizeof out;
  if (iconv(cv.cd, &in, &inleft, &o, &oleft) == static_cast<size_t>(-1)) return {};
  iconv(cv.cd, nullptr, nullptr, &o, &oleft);
  return std::vector<unsigned char>(out, out + (sizeof out - oleft));
}

struct Writer {
  std::vector<unsigned char> img = std::vector<unsigned char>(kSection, 0);
  void put16(size_t at, uint16_t v) {
    img[at] = static_cast<unsigned char>(v >> 8);
    img[at + 1] = static_cast<unsigned char>(v);
  }
  void put32(size_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v >> 16));
    put16(at + 2, static_cast<uint16_t>(v));
  }
};

// Pool of 4-byte-aligned blocks after S, shared when equal; indexes count
// 4-byte units from S.
class Pool {
public:
  explicit Pool(Writer &w) : w_(w) {}
  uint32_t add(const std::vector<unsigned char> &block) {
    auto it = seen_.find(block);
    if (it != seen_.end()) return it->second;
    const size_t at = w_.img.size();
    const uint32_t index = static_cast<uint32_t>((at - kSection) / 4);
    w_.img.insert(w_.img.end(), block.begin(), block.end());
    while ((w_.img.size() - kSection) % 4) w_.img.push_back(0);
    seen_[block] = index;
    return index;
  }

private:
  Writer &w_;
  std::map<std::vector<unsigned char>, uint32_t> seen_;
};

std::vector<unsigned char> row16(const uint16_t *v, size_t n) {
  std::vector<unsigned char> b(2 * n);
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<unsigned char>(v[i] >> 8);
    b[2 * i + 1] = static_cast<unsigned char>(v[i]);
  }
  return b;
}

bool fits(uint32_t index, const std::string &name) {
  if (index < kNone) return true;
  std::fprintf(stderr, "mkucv: %s: mapping section too large for 16-bit indexes\n",
               name.c_str());
  return false;
}

// The EBCDIC question mark, the substitution byte of EBCDIC tables, and
// the shift bytes of the double-byte EBCDIC code pages.
constexpr unsigned char kEbcdicSub = 0x6F;
constexpr unsigned char kShiftOut = 0x0E, kShiftIn = 0x0F;

void header(Writer &w, const std::string &name, uint16_t kind) {
  const bool ebcdic = kind == 4 || kind == 8;
  w.put32(0x00, kSection);
  std::memcpy(&w.img[0x08], "ucv", 3);
  std::snprintf(reinterpret_cast<char *>(&w.img[0x10]), 22, "%s", name.c_str());
  w.put16(0x30, kind);
  w.put16(0x3A, '?');                        // substitution source
  w.img[0x3C] = ebcdic ? kEbcdicSub : '?';   // substitution byte
}

// Kind 1, or kind 8 (EBCDIC: no byte stands for itself).
bool single_byte(const std::string &name, Iconv &dec, Iconv &enc, Writer &w, uint16_t kind) {
  const bool ascii = kind == 1;
  header(w, name, kind);
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t v = kNone;
    if (ascii && b < 0x80)
      v = static_cast<uint16_t>(b);
    else if (decode(dec, {static_cast<unsigned char>(b)}, &v) != Decode::Char)
      v = kNone;
    w.put16(0x2E0 + 2 * b, v);
  }
  Pool pool(w);
  for (unsigned high = 0; high < 256; ++high) {
    std::vector<unsigned char> row(256, w.img[0x3C]);
    for (unsigned low = 0; low < 256; ++low) {
      const uint32_t u = high << 8 | low;
      if (ascii && u < 0x80) {
        row[low] = static_cast<unsigned char>(u);
      } else if (u < 0xD800 || u > 0xDFFF) {
        auto bytes = encode(enc, u);
        if (bytes.size() == 1) row[low] = bytes[0];
      }
    }
    const uint32_t r = pool.add(row);
    if (!fits(r, name)) return false;
    w.put16(0xE0 + 2 * high, static_cast<uint16_t>(r));
  }
  return true;
}

// From-UCS codes of a double- or multi-byte table: the encoded bytes of
// every BMP value (empty when unmappable); ascii: values below 0x80 are
// themselves.
std::vector<std::vector<unsigned char>> encode_all(Iconv &enc, bool ascii = true) {
  std::vector<std::vector<unsigned char>> codes(0x10000);
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (ascii && u < 0x80)
      codes[u] = {static_cast<unsigned char>(u)};
    else if (u < 0xD800 || u > 0xDFFF)
      codes[u] = encode(enc, u);
  }
  return codes;
}

// Writes the 256 from-UCS rows of 16-bit codes; code_of gives the code of a
// value from the bytes iconv encodes it to.
template <class CodeOf>
bool write_code_rows(Writer &w, Pool &pool, const std::string &name,
                     const std::vector<std::vector<unsigned char>> &codes, CodeOf code_of) {
  for (unsigned high = 0; high < 256; ++high) {
    uint16_t row[256];
    for (unsigned low = 0; low < 256; ++low)
      row[low] = static_cast<uint16_t>(code_of(codes[high << 8 | low]));
    const uint32_t r = pool.add(row16(row, 256));
    if (!fits(r, name)) return false;
    w.put16(0xE0 + 2 * high, static_cast<uint16_t>(r));
  }
  return true;
}

bool double_byte(const std::string &name, Iconv &dec, Iconv &enc, Writer &w) {
  header(w, name, 2);
  Pool pool(w);
  auto codes = encode_all(enc);
  const bool rows = write_code_rows(w, pool, name, codes, [](const std::vector<unsigned char> &c) {
    return c.size() == 1 ? c[0] : c.size() == 2 ? static_cast<uint16_t>(c[0] << 8 | c[1]) : kNone;
  });
  if (!rows) return false;
  uint16_t singles[256];
  for (unsigned b = 0; b < 256; ++b) {
    singles[b] = kNone;
    uint16_t v = kNone;
    unsigned len = 0;
    if (b < 0x80) {
      len = 1;
      singles[b] = static_cast<uint16_t>(b);
    } else {
      switch (decode(dec, {static_cast<unsigned char>(b)}, &v)) {
      case Decode::Char:
        len = 1;
        singles[b] = v;
        break;
      case Decode::Incomplete:
        len = 2;
        break;
      case Decode::Invalid:
        break;
      }
    }
    w.img[0x4E0 + b] = static_cast<unsigned char>(len);
    if (len != 2) continue;
    uint16_t row[256];
    for (unsigned t = 0; t < 256; ++t) {
      row[t] = kNone;
      if (decode(dec, {static_cast<unsigned char>(b), static_cast<unsigned char>(t)}, &v) ==
          Decode::Char)
        row[t] = v;
    }
    const uint32_t r = pool.add(row16(row, 256));
    if (!fits(r, name)) return false;
    w.put16(0x2E0 + 2 * b, static_cast<uint16_t>(r));
  }
  const uint32_t r = pool.add(row16(singles, 256));
  if (!fits(r, name)) return false;
  w.put16(0x2E0, static_cast<uint16_t>(r));
  return true;
}

// A byte-trie level: entries indexed by byte, each a child or a value.
struct Trie {
  Decode kind[256];
  uint16_t value[256];
  Trie *child[256] = {};
  ~Trie() {
    for (Trie *c : child) delete c;
  }
};

// Depth of the characters under prefix (all leaves of one lead byte must be
// equally deep); 0 when none.
Trie *explore(Iconv &dec, std::vector<unsigned char> &prefix, unsigned *depth) {
  auto *t = new Trie;
  for (unsigned c = 0; c < 256; ++c) {
    prefix.push_back(static_cast<unsigned char>(c));
    t->kind[c] = decode(dec, prefix, &t->value[c]);
    if (t->kind[c] == Decode::Char) {
      if (*depth == 0) *depth = static_cast<unsigned>(prefix.size());
      if (*depth != prefix.size()) t->kind[c] = Decode::Invalid;
    } else if (t->kind[c] == Decode::Incomplete) {
      if (prefix.size() < kMaxDepth)
        t->child[c] = explore(dec, prefix, depth);
      else
        t->kind[c] = Decode::Invalid;
    }
    prefix.pop_back();
  }
  return t;
}

// Writes a trie level as a node; kNone for a level without any character.
uint32_t write_node(const Trie &t, Pool &pool, const std::string &name, bool *ok) {
  uint16_t entry[256];
  int first = -1, last = -1;
  for (unsigned c = 0; c < 256; ++c) {
    entry[c] = kNone;
    if (t.kind[c] == Decode::Char)
      entry[c] = t.value[c];
    else if (t.child[c])
      entry[c] = static_cast<uint16_t>(write_node(*t.child[c], pool, name, ok));
    if (entry[c] != kNone) {
      if (first < 0) first = static_cast<int>(c);
      last = static_cast<int>(c);
    }
  }
  if (first < 0) return kNone;
  std::vector<uint16_t> node = {static_cast<uint16_t>(last - first + 1),
                                static_cast<uint16_t>(first)};
  node.insert(node.end(), entry + first, entry + last + 1);
  const uint32_t r = pool.add(row16(node.data(), node.size()));
  if (!fits(r, name)) *ok = false;
  return r;
}

bool multi_byte(const std::string &name, Iconv &dec, Iconv &enc, Writer &w) {
  header(w, name, 3);
  auto codes = encode_all(enc);
  // Prefix records first, so their 16-byte index stays small.
  std::map<std::vector<unsigned char>, uint16_t> prefixes;
  for (const auto &c : codes)
    if (c.size() >= 2 && c.size() <= 16)
      prefixes.emplace(std::vector<unsigned char>(c.begin(), c.end() - 2), 0);
  uint16_t next = 0;
  for (auto &[bytes, index] : prefixes) {
    index = next++;
    std::vector<unsigned char> rec(16, 0);
    std::copy(bytes.begin(), bytes.end(), rec.begin());
    rec[15] = static_cast<unsigned char>(bytes.size());
    w.img.insert(w.img.end(), rec.begin(), rec.end());
  }
  Pool pool(w);
  for (unsigned high = 0; high < 256; ++high) {
    std::vector<uint16_t> row(512);
    for (unsigned low = 0; low < 256; ++low) {
      const auto &c = codes[high << 8 | low];
      uint16_t prefix = kNone, code = kNone;
      if (c.size() == 1) {
        prefix = 0;
        code = c[0];
      } else if (c.size() >= 2 && c.size() <= 16) {
        prefix = prefixes[std::vector<unsigned char>(c.begin(), c.end() - 2)];
        code = static_cast<uint16_t>(c[c.size() - 2] << 8 | c[c.size() - 1]);
      }
      row[2 * low] = prefix;
      row[2 * low + 1] = code;
    }
    const uint32_t r = pool.add(row16(row.data(), row.size()));
    if (!fits(r, name)) return false;
    w.put16(0xE0 + 2 * high, static_cast<uint16_t>(r));
  }
  bool ok = true;
  for (unsigned b = 0; b < 256; ++b) {
    unsigned len = 255;
    uint16_t entry = kNone;
    if (b < 0x80) {
      len = 1;
      entry = static_cast<uint16_t>(b);
    } else {
      std::vector<unsigned char> prefix = {static_cast<unsigned char>(b)};
      uint16_t v = kNone;
      switch (decode(dec, prefix, &v)) {
      case Decode::Char:
        len = 1;
        entry = v;
        break;
      case Decode::Incomplete: {
        unsigned depth = 0;
        Trie *t = explore(dec, prefix, &depth);
        if (depth >= 2) {
          len = depth;
          entry = static_cast<uint16_t>(write_node(*t, pool, name, &ok));
        }
        delete t;
        break;
      }
      case Decode::Invalid:
        break;
      }
    }
    w.img[0x4E0 + b] = static_cast<unsigned char>(len);
    w.put16(0x2E0 + 2 * b, entry);
  }
  return ok;
}

// Kind 4: to-UCS entry 0 is the row of the single bytes, entry b the row of
// the double-byte characters with lead byte b (every byte from 0x40 up but
// 0xFF can lead); from-UCS codes below 0x100 are single bytes, others the
// two bytes written between shift-out and shift-in.
bool ebcdic_double_byte(const std::string &name, Iconv &dec, Iconv &enc, Writer &w) {
  header(w, name, 4);
  Pool pool(w);
  auto codes = encode_all(enc, false);
  const bool rows = write_code_rows(w, pool, name, codes, [](std::vector<unsigned char> c) {
    if (!c.empty() && c.back() == kShiftIn) c.pop_back();
    return c.size() == 1 && c[0] != kShiftOut ? c[0]
           : c.size() == 3 && c[0] == kShiftOut ? static_cast<uint16_t>(c[1] << 8 | c[2])
                                                : kNone;
  });
  if (!rows) return false;
  uint16_t singles[256];
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t v = kNone;
    singles[b] = decode(dec, {static_cast<unsigned char>(b)}, &v) == Decode::Char ? v : kNone;
  }
  uint32_t r = pool.add(row16(singles, 256));
  if (!fits(r, name)) return false;
  w.put16(0x2E0, static_cast<uint16_t>(r));
  for (unsigned lead = 0x40; lead < 0xFF; ++lead) {
    uint16_t row[256];
    for (unsigned t = 0; t < 256; ++t) {
      uint16_t v = kNone;
      row[t] = decode(dec, {kShiftOut, static_cast<unsigned char>(lead),
                            static_cast<unsigned char>(t)}, &v) == Decode::Char
                   ? v
                   : kNone;
    }
    r = pool.add(row16(row, 256));
    if (!fits(r, name)) return false;
    w.put16(0x2E0 + 2 * lead, static_cast<uint16_t>(r));
  }
  return true;
}

// GB18030 code numbers: 1 to 24066 two-byte codes, from 24067 the linear
// index of a four-byte code plus 24067.
constexpr uint32_t kGbFourByteBase = 24067;
constexpr uint32_t kGbLastNumber = 0xFFFE;

std::vector<unsigned char> gb_bytes(uint32_t g) {
  if (g < kGbFourByteBase) {
    const uint32_t n = g - 1;
    return {static_cast<unsigned char>(n / 191 + 0x81), static_cast<unsigned char>(n % 191 + 0x40)};
  }
  const uint32_t l = g - kGbFourByteBase;
  return {static_cast<unsigned char>(l / 12600 + 0x81), static_cast<unsigned char>(l / 1260 % 10 + 0x30),
          static_cast<unsigned char>(l / 10 % 126 + 0x81), static_cast<unsigned char>(l % 10 + 0x30)};
}

uint32_t gb_number(const std::vector<unsigned char> &c) {
  if (c.size() == 2) return (c[0] - 0x81u) * 191 + (c[1] - 0x40u) + 1;
  return (c[0] - 0x81u) * 12600 + (c[1] - 0x30u) * 1260 + (c[2] - 0x81u) * 10 + (c[3] - 0x30u) +
         kGbFourByteBase;
}

// One range list with its page index and value array, from a map of codes
// 0..0xFFFE (kNone: no mapping). Runs of at least kRun consecutive results
// become computed ranges (kind 2), the rest value-array ranges (kind 1).
// With split, an unmapped code never lies inside a range (a from-UCS
// value array cannot say "unmappable"); otherwise short gaps are covered.
struct RangeList {
  std::vector<uint16_t> records, pages, values;
};

RangeList make_ranges(const std::vector<uint16_t> &map, bool split) {
  constexpr uint32_t kRun = 8, kGap = 8;
  const uint32_t n = static_cast<uint32_t>(map.size());
  RangeList out;
  auto run_length = [&](uint32_t c) {
    uint32_t k = 1;
    while (c + k < n && map[c + k] != kNone && map[c + k] == map[c] + k) ++k;
    return k;
  };
  auto gap_length = [&](uint32_t c) {
    uint32_t k = 0;
    while (c + k < n && map[c + k] == kNone) ++k;
    return k;
  };
  bool open = false; // a kind-1 record is being extended
  for (uint32_t c = 0; c < n;) {
    if (map[c] == kNone) {
      const uint32_t gap = gap_length(c);
      if (split || gap >= kGap || !open) {
        open = false;
        c += gap;
        continue;
      }
      for (uint32_t i = 0; i < gap; ++i) out.values.push_back(kNone);
      out.records[out.records.size() - 3] = static_cast<uint16_t>(c + gap - 1);
      c += gap;
      continue;
    }
    const uint32_t run = run_length(c);
    if (run >= kRun) {
      out.records.insert(out.records.end(), {static_cast<uint16_t>(c),
                                             static_cast<uint16_t>(c + run - 1), 2, map[c]});
      open = false;
      c += run;
      continue;
    }
    if (!open) {
      out.records.insert(out.records.end(), {static_cast<uint16_t>(c), static_cast<uint16_t>(c), 1,
                                             static_cast<uint16_t>(out.values.size())});
      open = true;
    }
    for (uint32_t i = 0; i < run; ++i) out.values.push_back(map[c + i]);
    out.records[out.records.size() - 3] = static_cast<uint16_t>(c + run - 1);
    c += run;
  }
  out.records.insert(out.records.end(), {0xFFFF, 0xFFFF, 0, 0}); // end of the list
  // Page p starts at the first record that ends at or after p * 512.
  const size_t count = out.records.size() / 4;
  for (uint32_t p = 0; p < 128; ++p) {
    size_t k = 0;
    while (k + 1 < count && out.records[4 * k + 1] < p * 512) ++k;
    out.pages.push_back(static_cast<uint16_t>(k));
  }
  return out;
}

// Kind 10: the GB18030 section right after the header (its offset is a
// 16-bit field): eight 32-bit positions, then the 16-bit units they count.
bool gb18030(const std::string &name, Iconv &dec, Iconv &enc, Writer &w) {
  header(w, name, 10);
  std::vector<uint16_t> to(kGbLastNumber + 1, kNone), from(0x10000, kNone);
  for (uint32_t g = 1; g <= kGbLastNumber; ++g) {
    uint16_t v = kNone;
    if (decode(dec, gb_bytes(g), &v) == Decode::Char && v != kNone) to[g] = v;
  }
  for (uint32_t u = 0x80; u < 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const auto c = encode(enc, u);
    if (c.size() == 2 || c.size() == 4) {
      const uint32_t g = gb_number(c);
      if (g <= kGbLastNumber) from[u] = static_cast<uint16_t>(g);
    }
  }
  const RangeList f = make_ranges(from, true), t = make_ranges(to, false);
  std::vector<uint16_t> units;
  uint32_t pos[8] = {};
  auto place = [&](int slot, const std::vector<uint16_t> &v) {
    pos[slot] = static_cast<uint32_t>(units.size());
    units.insert(units.end(), v.begin(), v.end());
  };
  place(0, f.records);
  place(1, f.pages);
  place(2, f.values);
  place(4, t.records);
  place(5, t.pages);
  place(6, t.values);
  w.put16(0x26, static_cast<uint16_t>(kSection));
  for (uint32_t p : pos) {
    w.img.resize(w.img.size() + 4);
    w.put32(w.img.size() - 4, p);
  }
  const auto bytes = row16(units.data(), units.size());
  w.img.insert(w.img.end(), bytes.begin(), bytes.end());
  return true;
}

bool write_table(const std::string &dir, const std::string &name, const std::string &iconv_name,
                 int kind) {
  Iconv dec("UTF-32LE", iconv_name.c_str()), enc(iconv_name.c_str(), "UTF-32LE");
  if (!dec.ok() || !enc.ok()) {
    std::fprintf(stderr, "mkucv: iconv does not know %s\n", iconv_name.c_str());
    return false;
  }
  Writer w;
  bool ok = kind == 1 || kind == 8 ? single_byte(name, dec, enc, w, static_cast<uint16_t>(kind))
            : kind == 2             ? double_byte(name, dec, enc, w)
            : kind == 3             ? multi_byte(name, dec, enc, w)
            : kind == 4             ? ebcdic_double_byte(name, dec, enc, w)
            : kind == 10            ? gb18030(name, dec, enc, w)
                                    : false;
  if (!ok) return false;
  const std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(w.img.data()),
            static_cast<std::streamsize>(w.img.size()));
  if (!out) {
    std::fprintf(stderr, "mkucv: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkucv <code-set list> <output directory>\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "mkucv: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string line;
  int status = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, iconv_name;
    int kind = 0;
    if (!(words >> name >> iconv_name >> kind)) continue;
    if (!write_table(argv[2], name, iconv_name, kind)) status = 1;
  }
  return status;
}
