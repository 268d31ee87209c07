// The engine's reading of requests: arbitrary bytes in a connection's
// buffer, taken apart into requests until the buffer holds no whole one
// or the stream is refused, as the old-connection handler does.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "admind/include/adm_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto *c = static_cast<AdmConnection *>(ConnMgr::createConnection(-1));
  c->in.assign(reinterpret_cast<const char *>(data), size);
  for (;;) {
    connArg *item = ConnMgr::createConnArg();
    item->conn = c;
    TakeResult r = ConnMgr::takeRequest(item);
    if (r == TAKE_REQUEST) {
      Operation *op = item->op;
      if (op->o_tag == 0x42 || op->o_tag == 0x62) {
        ConnMgr::freeUnbindOp(op);
      } else {
        adm_op_delete(&c->c_ops, op);
      }
    }
    ConnMgr::freeConnArg(item);
    if (r != TAKE_REQUEST) break;
  }
  ConnMgr::freeConnection(c);
  return 0;
}
