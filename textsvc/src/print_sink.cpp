/*
 * print_sink.cpp - the three writers of the tis_printf engine.
 *
 * A string with a size limit stores at most limit - 1 bytes and fails as
 * soon as the output would need more, so nothing is ever written past the
 * buffer; a stream collects its output in a 496-byte buffer and hands it
 * to fwrite when full; a counter only counts. Every sink fails once the
 * output grows past INT_MAX, the largest result a call can report.
 */
#include <climits>
#include <cstring>

#include "textsvc/src/print_engine.h"

namespace tis::print {

Sink Sink::string(char *buffer, size_t limit) {
  Sink s(kString);
  s.pos_ = buffer;
  s.limit_ = limit;
  return s;
}

Sink Sink::stream(FILE *f) {
  Sink s(kStream);
  s.stream_ = f;
  return s;
}

Sink Sink::counter() { return Sink(kCount); }

bool Sink::flush_buffer() {
  if (fill_ == 0) return true;
  const size_t n = std::fwrite(buf_, 1, fill_, stream_);
  fill_ = 0;
  return n != 0;
}

bool Sink::write_to_string(const char *text, size_t n) {
  size_t take = n;
  if (limit_ != 0) {
    const size_t room = limit_ - 1 - stored_;
    if (take > room) take = room;
  }
  std::memcpy(pos_, text, take);
  pos_ += take;
  stored_ += take;
  return take == n;
}

bool Sink::write_to_buffer(const char *text, size_t n) {
  while (n > 0) {
    size_t take = sizeof buf_ - fill_;
    if (take > n) take = n;
    std::memcpy(buf_ + fill_, text, take);
    fill_ += take;
    text += take;
    n -= take;
    if (fill_ == sizeof buf_ && !flush_buffer()) return false;
  }
  return true;
}

bool Sink::put(const char *text, size_t n) {
  switch (mode_) {
  case kString:
    return write_to_string(text, n);
  case kStream:
    return write_to_buffer(text, n);
  case kCount:
    return true; // check_length counts in write()
  }
  return false;
}

bool Sink::put_pad(char c, uint64_t n) {
  if (mode_ == kCount) return true;
  char run[64];
  std::memset(run, c, sizeof run);
  while (n > 0) {
    const size_t take = n > sizeof run ? sizeof run : static_cast<size_t>(n);
    if (!put(run, take)) return false;
    n -= take;
  }
  return true;
}

bool Sink::check_length(uint64_t total) {
  if (total > uint64_t(INT_MAX) - logical_) return false;
  logical_ += total;
  return true;
}

int Sink::write_any(const char *text, size_t length, int64_t pad, char pad_char) {
  if (failed_) return kFailed;
  const uint64_t pads = pad < 0 ? static_cast<uint64_t>(-pad) : static_cast<uint64_t>(pad);
  const uint64_t total = pads + length;
  if (!check_length(total)) {
    failed_ = true;
    return kFailed;
  }
  bool ok = true;
  if (pad > 0) ok = put_pad(pad_char, pads);
  if (ok && length) ok = put(text, length);
  if (ok && pad < 0) ok = put_pad(pad_char, pads);
  if (!ok) {
    failed_ = true;
    return kFailed;
  }
  return static_cast<int>(total);
}

int Sink::finish(bool rendered) {
  switch (mode_) {
  case kString:
    *pos_ = '\0';
    return rendered && !failed_ && stored_ == logical_ ? static_cast<int>(logical_) : -1;
  case kStream: {
    // What was rendered before a failure still reaches the stream.
    const bool ok = flush_buffer() && !failed_;
    return rendered && ok ? static_cast<int>(logical_) : -1;
  }
  case kCount:
    return rendered && !failed_ ? static_cast<int>(logical_) : -1;
  }
  return -1;
}

} // namespace tis::print
