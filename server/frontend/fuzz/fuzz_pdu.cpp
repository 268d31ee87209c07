// The front end's framing and decoding of client messages on arbitrary
// bytes, with the control values it decodes itself.
#include <stddef.h>
#include <stdint.h>

#include "server/frontend/include/fe_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    size_t total = 0;
    frontend::FrameResult fr = frontend::pdu_frame(data + off, size - off, 1u << 20, &total);
    if (fr != frontend::FRAME_COMPLETE) break;
    frontend::FeRequest q;
    frontend::pdu_decode(reinterpret_cast<const char*>(data) + off, total, &q);
    for (const auto& c : q.controls) {
      int n = 0;
      std::string cookie;
      std::vector<frontend::SortKeySpec> keys;
      frontend::decode_paged_control(c.value, &n, &cookie);
      frontend::decode_sort_control(c.value, &keys);
    }
    off += total;
  }
  std::string text;
  frontend::filter_to_text(reinterpret_cast<const char*>(data), size, &text);
  return 0;
}
