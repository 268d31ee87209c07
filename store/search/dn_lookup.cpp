// dn_lookup.cpp - the statements that read entry texts re-bound to a
// connection's result buffer after it moved.
#include "store/search/include/dn_lookup.h"

#include "store/core/include/dbx.h"

namespace {
// Points column 1 of a connection's entry-text statements at its current result buffer, since a
// bound statement keeps fetching into the address it was last given.
constexpr int kDnToEntry = 4, kLongEntry = 5, kEidToEntry = 7;
}  // namespace

int rebind_d2e_hstmts(rdbminfo*, connection_entry* ce) {
  allOpStruct* a = ce->allOpInfo;
  int rc = DBX_SUCCESS;
  // An empty slot holds no statement to bind and is skipped.
  if (a->lookup_stmts[kDnToEntry]) {
    rc = DBXBindCol(a->lookup_stmts[kDnToEntry], 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &a->d2e_ind);
    if (!dbx_ok(rc)) return rc;
  }
  if (a->lookup_stmts[kLongEntry]) {
    // Fetched as raw bytes, while the other two fetch characters; each statement has its own
    // length indicator.
    rc = DBXBindCol(a->lookup_stmts[kLongEntry], 1, SQL_C_BINARY, a->d2e_result_buffer, a->d2e_result_size,
                    &a->long_data_ind);
    if (!dbx_ok(rc)) return rc;
  }
  if (a->lookup_stmts[kEidToEntry]) {
    rc = DBXBindCol(a->lookup_stmts[kEidToEntry], 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &a->e2e_ind);
  }
  return rc;
}
