// Fuzzes the ACL and owner value parsers: no input crashes them, and
// whatever they accept is written canonically and read back to the same
// record (two round trips restore the list order the parser reverses).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "store/access/include/acl.h"

namespace {

void loadSchema() {
  static bool done = false;
  if (done) return;
  done = true;
  ldcf_api_schema_init();
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str());
  ldcf_api_schema_complete();
}

std::vector<std::string> write(aclstruct* list, int typebits) {
  attrstruct* vals = nullptr;
  std::vector<std::string> out;
  if (GetCompleteAclVal(list, &vals, nullptr, typebits) != 0) abort();
  for (attrstruct* a = vals; a; a = a->next) out.push_back(a->value);
  FreeAttrStruct(vals);
  return out;
}

aclstruct* reparse(const std::vector<std::string>& values, int typebits) {
  aclstruct* out = nullptr;
  for (const std::string& v : values) {
    std::vector<char> buf(v.begin(), v.end());
    buf.push_back('\0');
    int emptied = 0;
    if (ParseAclEntry(buf.data(), typebits, &out, ACL_MODE_ADD_ENTRY, nullptr, &emptied, nullptr) != 0) abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  loadSchema();
  if (size < 1) return 0;
  static const int kModes[] = {ACL_MODE_ADD_ENTRY, ACL_MODE_ADD, ACL_MODE_DELETE_VALUES, ACL_MODE_REPLACE};
  const int mode = kModes[data[0] & 3];
  const int typebits = (data[0] & 4) ? 3 : 9;
  const bool owner = (data[0] & 8) != 0;
  std::vector<char> value(data + 1, data + size);
  value.push_back('\0');
  aclstruct* out = nullptr;
  if (owner) {
    ParseEntryOwner(value.data(), &out);
    FreeAclStruct(out);
    return 0;
  }
  int emptied = 0;
  int rc = ParseAclEntry(value.data(), typebits, &out, mode, nullptr, &emptied, nullptr);
  if (rc == 0 && out && mode != ACL_MODE_DELETE_VALUES) {
    // Values of an empty DN (a replace by nothing) have no written form to
    // read back.
    bool writable = true;
    for (aclstruct* s = out; s; s = s->next) writable = writable && s->dn[0] && (!(typebits & 2) || s->filter);
    if (writable) {
      std::vector<std::string> w1 = write(out, typebits);
      aclstruct* r2 = reparse(w1, typebits);
      aclstruct* r3 = reparse(write(r2, typebits), typebits);
      if (write(r3, typebits) != w1) abort();
      FreeAclStruct(r2);
      FreeAclStruct(r3);
    }
  }
  FreeAclStruct(out);
  return 0;
}
