/*
 * fuzz_table.cpp - any image the table check accepts is safe to convert
 * with: every byte pair, every UCS-2 value and the image's own bytes go
 * through the kind's four converters over an exact-size copy, so a read
 * outside the image is caught by the address sanitizer.
 */
#include <cstdint>
#include <vector>

#include "textsvc/src/kinds.h"
#include "textsvc/src/table_layout.h"

namespace {

template <class In, class Out, class Fn>
void convert(Fn fn, tis_cs_t cs, const std::vector<In> &in) {
  std::vector<Out> out(64);
  const In *p = in.data();
  const In *const end = p + in.size();
  while (p < end) {
    Out *o = out.data();
    const In *before = p;
    const int rc = fn(cs, &p, end, &o, out.data() + out.size());
    if (rc == TIS_CONV_INCOMPLETE || (rc == TIS_CONV_DONE && p == before)) ++p;
  }
  Out *o = out.data();
  fn(cs, nullptr, nullptr, &o, out.data() + out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tis::layout;
  if (size < kHeaderSize || size > (1u << 20)) return 0;
  std::vector<unsigned char> image(data, data + size);
  const uint16_t kind = effective_kind(image.data());
  const tis::KindOps &ops = tis::kind_ops(kind);
  if (!ops.check(image.data(), static_cast<uint32_t>(size))) return 0;
  struct tis_codeset cs = {};
  cs.table = image.data();
  cs.table_size = static_cast<uint32_t>(size);
  cs.kind = kind;

  static const std::vector<tis_wchar_t> units = [] {
    std::vector<tis_wchar_t> v;
    for (uint32_t u = 0; u < 0x10000; ++u) v.push_back(static_cast<tis_wchar_t>(u));
    return v;
  }();
  static const std::vector<unsigned char> pairs = [] {
    std::vector<unsigned char> v;
    for (uint32_t u = 0; u < 0x10000; ++u) {
      v.push_back(static_cast<unsigned char>(u >> 8));
      v.push_back(static_cast<unsigned char>(u));
    }
    return v;
  }();
  convert<tis_wchar_t, unsigned char>(ops.from_ucs2, &cs, units);
  convert<unsigned char, tis_wchar_t>(ops.to_ucs2, &cs, pairs);
  convert<unsigned char, unsigned char>(ops.to_utf8, &cs, image);
  convert<unsigned char, unsigned char>(ops.from_utf8, &cs, image);
  return 0;
}
