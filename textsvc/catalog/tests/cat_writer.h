/*
 * cat_writer.h - writes catalog files for tests: sets of numbered UTF-8
 * messages, with the header and set records open to damage.
 */
#ifndef TEXTSVC_CATALOG_TESTS_CAT_WRITER_H
#define TEXTSVC_CATALOG_TESTS_CAT_WRITER_H

#include <cstdint>
#include <map>
#include <string>

namespace cattest {

struct CatalogImage {
  // set number -> message number -> text
  std::map<int, std::map<int, std::string>> sets;
  uint32_t major = 1;
  int header_sets = -1;     // the header's set count; -1: the number of valid sets
  int invalid_before = 0;   // invalid set records stored before the first set
  std::string bytes() const;
};

// Writes the image to path, creating its directories.
void write_catalog(const std::string &path, const CatalogImage &image);

// A catalog with one set (1) holding message 1 = text.
void write_one(const std::string &path, const std::string &text);

} // namespace cattest

#endif
