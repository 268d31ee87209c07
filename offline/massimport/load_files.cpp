// The load files: one per system table and one per attribute type, in
// the import directory (the current directory while the parse runs),
// kept open from their first row; when the process can open no further
// file, every load file is closed once and the open is tried again, and
// each writer reopens its file in append mode the next time it needs it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/ldcf_api.h"

namespace {

const size_t kLoadFileBuffer = 128u << 10;

int closeAttrCb(asyntaxinfo* info, void*) { return close_attr_file(info); }

}  // namespace

FILE* open_load_data_file(const char* path, bulk_info* b) {
  if (!path || !b) return nullptr;
  bool closed = false;
  bool created = false;
  if (!doesFileExist(path)) {
    if (!createFile(path, b->instance, nullptr, 0770)) {
      if (close_handles(b) != 0) {
        MI_ERROR("Error - open_load_file: close_handles failed\n");
        return nullptr;
      }
      closed = true;
      if (!createFile(path, b->instance, nullptr, 0770)) {
        MI_ERROR("Error - open_load_data_file: createFile %s failed.\n", path);
        return nullptr;
      }
    }
    created = true;
  }
  FILE* fp = fopen(path, "a+");
  if (!fp && !closed) {
    if (close_handles(b) != 0) {
      MI_ERROR("Error - open_load_file: close_handles failed\n");
      return nullptr;
    }
    fp = fopen(path, "a+");
  }
  // Rows are small and many: a large buffer writes them in few calls.
  if (fp) setvbuf(fp, nullptr, _IOFBF, kLoadFileBuffer);
  if (!fp) {
    if (created)
      MI_ERROR("Error - open_load_data_file: fopen %s failed, errno=%d.\n", path, errno);
    else
      MI_ERROR("Error - open_load_data_file: fopen %s failed.\n", path);
  }
  return fp;
}

FILE* open_attr_file(asyntaxinfo* info, bulk_info* b) {
  if (!info || !b) return nullptr;
  if (FILE* fp = mi_file(info)) return fp;
  const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : nullptr;
  FILE* fp = open_load_data_file(name, b);
  if (!fp) return nullptr;
  mi_set_status(info, LOAD_WRITTEN);
  mi_set_file(info, fp);
  return fp;
}

int close_attr_file(asyntaxinfo* info) {
  if (!info) return 80;
  FILE* fp = mi_file(info);
  if (mi_status(info) != LOAD_WRITTEN || !fp) return 0;
  int rc = fclose(fp);
  mi_set_file(info, nullptr);
  return rc;
}

int close_handles(bulk_info* b) {
  if (!b) return 80;
  FILE** slots[] = {&b->entry_fp,   &b->desc_fp,    &b->grp_desc_fp,   &b->aclsrc_fp,    &b->aclperm_fp,
                    &b->aclprop_fp, &b->entryowner_fp, &b->ownerprop_fp, &b->aclinherit_fp};
  for (FILE** s : slots) {
    if (!*s) continue;
    if (int rc = fclose(*s)) return rc;
    *s = nullptr;
  }
  return ldcf_api_attrtype_apply(closeAttrCb, nullptr);
}

int reset_attr_status(asyntaxinfo* info) {
  if (info) mi_set_status(info, LOAD_NONE);
  return 0;
}

int attr_load_status(const asyntaxinfo* info) {
  return info ? mi_status(info) : 0;
}

int mi_open_slot(bulk_info* b, FILE** slot, const char* name) {
  if (*slot) return 0;
  *slot = open_load_data_file(name, b);
  return *slot ? 0 : 1;
}

MiRow& mi_row() {
  static MiRow row;
  return row;
}

int mi_row_written(bulk_info* b, int written) {
  if (written >= 1) return 0;
  MI_ERROR("Error writing to %s; file system full?\n", b->load_dir);
  PrintMessage(6, 1, 7, b->load_dir);
  return 82;
}
