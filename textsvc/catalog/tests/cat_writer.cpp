/*
 * cat_writer.cpp - catalog images for tests.
 */
#include "textsvc/catalog/tests/cat_writer.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace cattest {

namespace {

// Numbers are stored in network byte order, so the image is the same on any host.
void put32(std::string &out, uint32_t v) {
  v = htonl(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}

// The offset of the next record is not kept here; bytes() works it out while writing.
struct Rec {
  uint32_t set_no, msgs, text, text_len, num, invalid;
};

} // namespace

std::string CatalogImage::bytes() const {
  const uint32_t records = static_cast<uint32_t>(invalid_before + sets.size());
  // The header is 8 bytes of magic and five numbers, a set record seven numbers, 28 bytes each.
  // With one record the data starts at 56.
  const uint32_t data_at = 28 + 28 * records;
  std::string data;
  std::vector<Rec> recs;
  for (int i = 0; i < invalid_before; ++i) recs.push_back({999, 0, 0, 0, 0, 1});
  for (const auto &[set, msgs] : sets) {
    std::string texts, table;
    for (const auto &[n, text] : msgs) {
      put32(table, static_cast<uint32_t>(n));
      // Offset of the text within its set's text area, taken before the text is appended.
      put32(table, static_cast<uint32_t>(texts.size()));
      put32(table, 0);
      texts += text;
      texts += '\0';
    }
    // The message table's offset must be taken before the table joins data, and the text offset
    // after. For a single set holding "x" they are 56 and 68, with a text length of 2 counting the
    // NUL.
    Rec r{static_cast<uint32_t>(set), data_at + static_cast<uint32_t>(data.size()), 0,
          static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(msgs.size()), 0};
    data += table;
    r.text = data_at + static_cast<uint32_t>(data.size());
    data += texts;
    recs.push_back(r);
  }
  std::string out = "*revize*";
  put32(out, major);
  put32(out, 0);
  put32(out, 0);
  // Invalid records are left out of the default count, though they are written.
  put32(out, static_cast<uint32_t>(header_sets >= 0 ? header_sets : static_cast<int>(sets.size())));
  put32(out, 28);
  for (size_t i = 0; i < recs.size(); ++i) {
    const Rec &r = recs[i];
    put32(out, r.set_no);
    // Records are chained by file offset, and 0 ends the chain: of two, the first holds 56.
    put32(out, i + 1 < recs.size() ? static_cast<uint32_t>(28 + 28 * (i + 1)) : 0);
    put32(out, r.msgs);
    put32(out, r.text);
    put32(out, r.text_len);
    put32(out, r.num);
    put32(out, r.invalid);
  }
  return out + data;
}

void write_catalog(const std::string &path, const CatalogImage &image) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << image.bytes();
}

void write_one(const std::string &path, const std::string &text) {
  CatalogImage image;
  image.sets[1][1] = text;
  write_catalog(path, image);
}

} // namespace cattest
