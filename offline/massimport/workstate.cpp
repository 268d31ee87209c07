// The bulk loader's working record and its import directory.
#include <limits.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/srvutil.h"

// Creates, resets and frees the loader's bulk_info record, and prepares the ldapimport directory
// for a load. bulk_info_new sets the defaults, and bulk_info_free releases the record together
// with what it still holds. create_tmp_directory calls rm_dir first, which leaves the process
// inside the parent path with an old ldapimport deleted, and then makes and enters a new one. Both
// functions change the working directory of the whole process.
char chrdel[2] = "|";
char* charset = nullptr;
int is_DBCS = 0;
int xlatUTF8ToDB = 0;
int batch_mode = 0;
int verbose = 0;

namespace {

void freeUniqueList(unique_attr_node* n) {
  while (n) {
    unique_attr_node* next = n->next;
    free(n->name);
    free(n);
    n = next;
  }
}

// stat follows links, so a link to a directory counts as one. A missing path and a failed stat
// both give false, and rm_dir then tries to create the directory.
bool isDir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bulk_info* bulk_info_new() {
  auto* b = static_cast<bulk_info*>(calloc(1, sizeof(bulk_info)));
  if (!b) {
    MI_ERROR("Error - bulk_info_new: ch_malloc failed.\n");
    return nullptr;
  }
  // calloc has zeroed the record, so only the defaults that differ from zero are set here.
  b->remove_files = 1;
  b->round_size = -1;
  b->round = 1;
  b->max_errors = 1;
  b->report_chunk = 5000;
  b->process_acl = 1;
  b->acl_src_kind = 1;
  b->acl_row_flags = 16;
  b->more_input = 1;
  b->nested_groups = 1;
  reset_bkinfo(b);
  // Zeroed as well, so both list heads start as null, which freeUniqueList takes as an empty list.
  b->unique_attrs = static_cast<unique_attr_lists*>(calloc(1, sizeof(unique_attr_lists)));
  if (!b->unique_attrs) {
    MI_ERROR("Out of Memory\n");
    free(b);
    return nullptr;
  }
  return b;
}

void bulk_info_free(bulk_info* b) {
  if (!b) return;
  free(b->instance);
  bulk_dn_cache_free(b);
  free(b->status_time);
  free(b->round_last_dn);
  free(b->status_file);
  // Writing through a volatile pointer keeps the zeroing from being dropped as dead stores ahead
  // of the free.
  if (b->db_password) {
    // The password leaves no copy behind in freed memory.
    volatile char* p = b->db_password;
    while (*p) *p++ = 0;
    free(b->db_password);
  }
  for (FILE* fp : {b->entry_fp, b->desc_fp, b->grp_desc_fp, b->aclsrc_fp, b->ldif_fp, b->op_at_in_fp,
                   b->op_at_out_fp})
    if (fp) fclose(fp);
  free(b->uuid);
  cleanOpAtts(&b->opattrs);
  mi_dups_free(b);
  mi_nested_free(b);
  FreeAttrStruct(b->acl_attrs);
  FreeAttrStruct(b->owner_attrs);
  if (b->unique_attrs) {
    freeUniqueList(b->unique_attrs->db);
    freeUniqueList(b->unique_attrs->input);
    free(b->unique_attrs);
  }
  free(b);
}

void reset_bkinfo(bulk_info* b) {
  if (!b) return;
  b->entry_status = b->desc_status = b->aclsrc_status = LOAD_WRITTEN;
  b->grp_desc_status = b->aclperm_status = b->aclprop_status = b->aclinherit_status = b->entryowner_status =
      b->ownerprop_status = LOAD_NONE;
}

void bulk_dn_cache_free(bulk_info* b) {
  if (!b || !b->dn_cache) return;
  avl_free(b->dn_cache, pdn2eid_free);
  b->dn_cache = nullptr;
  // Reset with the tree so that neither keeps its old value once the nodes are freed. The null
  // dn_cache makes a second call return at once.
  b->entry_node = b->parent_node = nullptr;
}

// The scratch lists of an ancestry merge are local to each merge
// (nested_groups.cpp): there is nothing to prepare.
int init_bkinfoStruct(bulk_info* b) { return b ? 0 : 1; }

int rm_dir(const char* path, const char* owner) {
  if (!path) return 80;
  size_t n = strlen(path);
  // At most 511 characters fit base with its terminator. The same limit keeps the longer names
  // built in sub and in create_tmp_directory within their 1024 bytes.
  if (n >= 512) {
    MI_ERROR("rm_dir: path %s too long, strlen = %d\n", path, static_cast<int>(n));
    return 80;
  }
  char base[512];
  memcpy(base, path, n + 1);
  // One trailing slash is cut, so "/work/" gives "/work/ldapimport" below. The n > 1 test keeps
  // the root path "/" from becoming empty.
  if (n > 1 && base[n - 1] == '/') base[n - 1] = 0;
  if (!isDir(base)) {
    MI_TRACE("rm_dir: %s does not exist\n", base);
    if (!createDirectory(base, owner, nullptr, 0770)) {
      MI_ERROR("createDirectory failed, rc=%d\n", 1);
      return 1;
    }
    int rc = chdir(base);
    if (rc) MI_ERROR("chdir failed!\n");
    return rc;
  }
  if (int rc = chdir(base)) {
    MI_ERROR("chdir failed!\n");
    return rc;
  }
  char sub[1024];
  snprintf(sub, sizeof sub, "%s%s%s", base, "/", "ldapimport");
  MI_TRACE("ldapimportPath is now %s\n", sub);
  if (doesFileExist(sub)) {
    if (!canAccessFile(sub)) MI_ERROR("Error - rm_dir: The directory: %s cannot be accessed.\n", sub);
    bool removed = deleteDirForcefully(sub);
    if (!removed) MI_ERROR("Error - rm_dir: The directory: %s could not be deleted.\n", sub);
    MI_TRACE("rm_dir: removed %d\n", removed ? 1 : 0);
  }
  return 0;
}

int create_tmp_directory(const char* path, const char* owner) {
  if (!path) return 80;
  if (int rc = rm_dir(path, owner)) {
    MI_ERROR("Error - create_tmp_directory: rm_dir failed!\n");
    PrintMessage(6, 2, 56, path);
    return rc;
  }
  char dir[1024];
  size_t n = strlen(path);
  if (n > 0 && path[n - 1] == '/')
    snprintf(dir, sizeof dir, "%s%s", path, "ldapimport");
  else
    snprintf(dir, sizeof dir, "%s%s%s", path, "/", "ldapimport");
  if (!createDirectory(dir, owner, nullptr, 0770)) {
    MI_ERROR("Error - create_tmp_directory: mkdir  failed\n");
    return 1;
  }
  if (int rc = chdir(dir)) {
    MI_ERROR("Error - create_tmp_directory: chdir failed!\n");
    return rc;
  }
  return 0;
}

// Length of the shortest suffix, passing over the exact text CN=LOCALHOST. For CN=LOCALHOST,
// O=EXAMPLE and OU=A,O=B the lengths compared are 9 and 8, so the result is 8. A null or empty
// list, or one with nothing but CN=LOCALHOST, gives 32700.
int get_min_suffix_len(char** suffixes) {
  int best = 32700;
  for (char** s = suffixes; s && *s; ++s) {
    if (strcmp(*s, "CN=LOCALHOST") == 0) continue;
    int n = static_cast<int>(strlen(*s));
    if (n < best) best = n;
  }
  return best;
}
