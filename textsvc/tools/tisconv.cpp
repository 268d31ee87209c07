/*
 * tisconv.cpp - converts standard input from one code set to another with
 * the text services, through UCS-2, in pieces of 4 KiB:
 *
 *   TISDIR=<build>/share/tis tisconv <from> <to> < in > out
 *
 * A character cut by the end of a piece is carried into the next one. The
 * number of substituted characters goes to standard error. Exit status 0,
 * 1 when a code set has no table, 2 for a usage error, 3 when the input
 * cannot be read or the output cannot be written.
 */
#include <cstdio>
#include <cstring>

#include "textsvc/include/tis_codeset.h"

namespace {

constexpr int kPiece = 4096;

tis_cs_t open_cs(const char *name) {
  tis_cs_t cs = tis_cs_new(name);
  if (cs == nullptr) std::fprintf(stderr, "tisconv: no conversion table for %s\n", name);
  return cs;
}

// Writes n bytes to standard output; false when they do not all go.
bool put(const char *bytes, size_t n) {
  if (n == 0 || std::fwrite(bytes, 1, n, stdout) == n) return true;
  std::perror("tisconv: cannot write the output");
  return false;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tisconv <from code set> <to code set>\n");
    return 2;
  }
  tis_cs_t from = open_cs(argv[1]), to = open_cs(argv[2]);
  if (from == nullptr || to == nullptr) return 1;
  char in[kPiece];
  int have = 0;
  tis_wchar_t wide[kPiece];
  char out[4 * kPiece];
  size_t got;
  bool ok = true;
  while (ok && ((got = std::fread(in + have, 1, sizeof in - static_cast<size_t>(have), stdin)) > 0 ||
                have > 0)) {
    have += static_cast<int>(got);
    const bool last = got == 0;
    const char *p = in;
    int left = have;
    tis_wchar_t *w = wide;
    int wroom = kPiece;
    tis_to_ucs2_r(from, &p, &left, &w, &wroom);
    const tis_wchar_t *q = wide;
    int units = kPiece - wroom;
    char *o = out;
    int oroom = sizeof out;
    tis_from_ucs2_r(to, &q, &units, &o, &oroom);
    ok = put(out, sizeof out - static_cast<size_t>(oroom));
    // Keep what was not consumed (a cut character) for the next piece.
    std::memmove(in, p, static_cast<size_t>(left));
    have = last ? 0 : left;
  }
  // A failed read is not the end of the input.
  if (ok && std::ferror(stdin)) {
    std::perror("tisconv: cannot read the input");
    ok = false;
  }
  if (ok) {
    // End the text: an output left in a shift state gets its closing bytes.
    char tail[8];
    char *o = tail;
    int oroom = sizeof tail;
    tis_from_ucs2_r(to, nullptr, nullptr, &o, &oroom);
    ok = put(tail, sizeof tail - static_cast<size_t>(oroom));
  }
  if (ok && std::fflush(stdout) != 0) {
    std::perror("tisconv: cannot write the output");
    ok = false;
  }
  const int subs = tis_check_subs(from) + tis_check_subs(to);
  if (subs) std::fprintf(stderr, "tisconv: %d characters substituted\n", subs);
  tis_cs_free(from);
  tis_cs_free(to);
  return ok ? 0 : 3;
}
