// debug_dump.cpp - framed hex-and-ASCII dumps of buffers into the debug log.
//
// Every dump line is 59 characters: a border of "+" and "-", an optional
// centred title, a header with the buffer's address and length, then one
// row per 16 bytes (offset, four groups of four hex bytes, ASCII column).
// The whole dump is written under debug_mutex so it stays contiguous.
#include "support/include/debuglog.h"

#include <stdint.h>
#include <string.h>

#include <array>

#include "support/debuglog/debug_internal.h"

namespace {

constexpr int kLineWidth = 59;
const char Hex_String[] = "0123456789ABCDEF";

// Bytes 0x20..0x7E show as themselves, except "^"; all others as ".".
constexpr std::array<char, 256> makePrintable() {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 0x20 && c <= 0x7E && c != 0x5E) ? static_cast<char>(c) : '.';
  return t;
}
constexpr std::array<char, 256> PrintableASCII = makePrintable();

struct Line {
  char text[kLineWidth + 1];

  void blank(bool bars) {
    memset(text, ' ', kLineWidth);
    text[kLineWidth] = '\0';
    if (bars)
      text[0] = text[kLineWidth - 1] = '|';
  }
  void border() {
    memset(text, '-', kLineWidth);
    text[0] = text[kLineWidth - 1] = '+';
    text[kLineWidth] = '\0';
  }
  void put(int column, const char *s, size_t n) { memcpy(text + column, s, n); }
  void hex(int column, unsigned long value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
      text[column + i] = Hex_String[value & 0xF];
  }
};

struct DumpWriter {
  FILE *out;
  int tid;
  void emit(const Line &l) const {
    fprintf(out, "T%d:\t%s\n", tid, l.text);
    fflush(out);
  }
};

} // namespace

void PrintDebugDump(const void *data, unsigned int length, const char *title) {
  pthread_mutex_lock(&debug_mutex);
  DumpWriter w{debuglog::currentStream(), ldap_get_thread_id()};
  Line border, l;
  border.border();

  if (title && *title) {
    w.emit(border);
    size_t n = strnlen(title, kLineWidth - 2);
    l.blank(true);
    l.put(static_cast<int>((kLineWidth - 2 - n) / 2 + 1), title, n);
    w.emit(l);
  }

  w.emit(border);
  l.blank(true);
  l.text[5] = l.text[41] = '|';
  l.put(1, "OSet", 4);
  l.put(7, "Address = ", 10);
  l.hex(17, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), 8);
  l.put(27, "Length = ", 9);
  l.hex(36, length & 0xFFFF, 4);
  l.put(47, "ASCII", 5);
  w.emit(l);
  w.emit(border);

  // The byte count is the length's low 16 bits read as a signed number.
  int count = static_cast<int16_t>(static_cast<uint16_t>(length & 0xFFFF));
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  if (bytes && count > 0) {
    for (int offset = 0; offset < count; offset += 16) {
      l.blank(true);
      l.text[5] = l.text[41] = '|';
      l.hex(1, static_cast<unsigned long>(offset), 4);
      for (int i = 0; i < 16 && offset + i < count; ++i) {
        unsigned char b = bytes[offset + i];
        l.hex(6 + 2 * i + i / 4, b, 2);
        l.text[42 + i] = PrintableASCII[b];
      }
      w.emit(l);
    }
  }
  w.emit(border);
  pthread_mutex_unlock(&debug_mutex);
}
