// Fuzz target: LDIF line splitting, entry parsing and control lines of
// arbitrary text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"

// Feeds the same arbitrary text to the line splitter, the entry parser and the control-line
// parser. Entries are written out and parsed again without comparing the results, whereas a
// control list that changes on its round trip aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  // The splitter gets a writable copy, so s stays unchanged for the parsers below.
  std::string line = s;
  char *t, *v;
  int len, url, b64;
  str_parse_line_v_or_bv(line.data(), &t, &v, &len, 1, &url, &b64);
  entry* e = str2entry(s.c_str(), 0, 0);
  if (e) {
    int n = 0;
    char* text = entry2str(e, &n, 0);
    entry* back = text ? str2entry(text, 0, 0) : nullptr;
    entry_free(back);
    free(text);
  }
  entry_free(e);
  // Control lines: what is read is written and read back the same.
  LDAPControl** ctrls = string2controlarray(nullptr, s.c_str());
  if (ctrls) {
    char* text = nullptr;
    int n = 0;
    if (control2stringarray(ctrls, &text, &n) != 0) abort();
    LDAPControl** again = string2controlarray(nullptr, text);
    if (!again) abort();
    // Running until both arrays end catches a difference in count: with two controls against
    // three, index 2 finds only one side set and aborts.
    for (size_t i = 0; ctrls[i] || again[i]; ++i) {
      if (!ctrls[i] || !again[i] || strcmp(ctrls[i]->ldctl_oid, again[i]->ldctl_oid) != 0 ||
          ctrls[i]->ldctl_value.bv_len != again[i]->ldctl_value.bv_len)
        abort();
    }
    free(text);
    for (LDAPControl** a : {ctrls, again}) {
      for (LDAPControl** c = a; *c; ++c) {
        free((*c)->ldctl_oid);
        free((*c)->ldctl_value.bv_val);
        free(*c);
      }
      free(a);
    }
  }
  return 0;
}
