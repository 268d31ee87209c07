/*
 * delreader.cpp - the DEL record reader (see delreader.h).
 */
#include "platform/qx7/admin/src/delreader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx7adm {

// Splits a delimited file into records through a one-megabyte buffer. next() takes single bytes
// from get() where the syntax matters and copies the plain runs between them straight out of the
// buffer; get() calls fill() once the buffer is used up. The end of the input and a read error
// both set eof_, after which nothing more is read. The caller's vector is reused and only grows,
// so count and not its size tells how many fields a record has.
bool DelReader::fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = true;
    eof_ = true;
    return false;
  }
}

bool DelReader::next(std::vector<DelField>& fields, size_t& count, bool& malformed) {
  count = 0;
  malformed = false;
  int c = get();
  if (c < 0) return false;
  for (;;) {
    if (count == fields.size()) fields.emplace_back();
    DelField& f = fields[count++];
    f.value.clear();
    f.null = false;
    if (c == static_cast<unsigned char>(del_)) {
      // Delimited: up to the next single delimiter.
      for (;;) {
        c = get();
        if (c < 0) {
          malformed = true;
          return true;
        }
        if (c == static_cast<unsigned char>(del_)) {
          // On a doubled delimiter c now holds the second one, which is copied as data: "a""b"
          // gives a"b.
          c = get();
          if (c != static_cast<unsigned char>(del_)) break;
        }
        // Copy a run of plain bytes at once.
        f.value += static_cast<char>(c);
        const char* run = buf_.data() + pos_;
        const void* stop = memchr(run, del_, len_ - pos_);
        const size_t n = stop ? static_cast<size_t>(static_cast<const char*>(stop) - run) : len_ - pos_;
        f.value.append(run, n);
        pos_ += n;
      }
      if (c == '\r') c = get();
      if (c != ',' && c != '\n' && c >= 0) {
        // The rest of the line is skipped, so the next call starts on a new record.
        malformed = true;
        while (c >= 0 && c != '\n') c = get();
        return true;
      }
    } else {
      while (c >= 0 && c != ',' && c != '\n') {
        f.value += static_cast<char>(c);
        size_t end = pos_;
        while (end < len_ && buf_[end] != ',' && buf_[end] != '\n') ++end;
        f.value.append(buf_.data() + pos_, end - pos_);
        pos_ = end;
        c = get();
      }
      // A CR is dropped only at the record's end; before a comma it is data. The null test
      // follows, so the last field of a,CR LF is null.
      if (!f.value.empty() && f.value.back() == '\r' && c != ',') f.value.pop_back();
      f.null = f.value.empty();
    }
    if (c == ',') {
      c = get();
      if (c < 0 || c == '\n') {
        // A trailing comma: one more, empty field.
        if (count == fields.size()) fields.emplace_back();
        fields[count].value.clear();
        fields[count++].null = true;
        return true;
      }
      continue;
    }
    return true;  // LF or end
  }
}

}  // namespace qx7adm
