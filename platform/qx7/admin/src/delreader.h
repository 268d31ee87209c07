/*
 * delreader.h - records of delimited (DEL) input files.
 *
 * Records end at LF; fields are separated by ','. A field opening with the
 * string delimiter runs to the next single delimiter (a doubled delimiter
 * is one, an LF inside is data); after the closing delimiter only ',', LF
 * or the end may follow, else the record is malformed. An empty field
 * that is not delimited is null. A CR before the LF is dropped.
 */
#ifndef QX7ADMIN_DELREADER_H
#define QX7ADMIN_DELREADER_H

#include <string>
#include <vector>

namespace qx7adm {

struct DelField {
  std::string value;
  bool null = false;
};

class DelReader {
 public:
  DelReader(int fd, char delimiter) : fd_(fd), del_(delimiter) {}
  // The next record into fields[0..count); false at the end of the input
  // (or on a read error: error() tells). malformed is set for a record
  // that breaks the rules above; its fields are then meaningless.
  bool next(std::vector<DelField>& fields, size_t& count, bool& malformed);
  bool error() const { return error_; }

 private:
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  bool fill();
  int fd_;
  char del_;
  std::vector<char> buf_ = std::vector<char>(1 << 20);
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, error_ = false;
};

}  // namespace qx7adm

#endif
