/*
 * cat_table_defs.h - what the generated catalog table gives the message
 * library: one record per catalog id with its file-name override and
 * default file name.
 */
#ifndef WEV_SUPPORT_CATMSG_CAT_TABLE_DEFS_H
#define WEV_SUPPORT_CATMSG_CAT_TABLE_DEFS_H

#include "support/include/catmsg.h"

struct cat_key_source {
  cat_key *key;
  const char *override_var;
  const char *default_file;
};

extern const int cat_key_count;
extern const cat_key_source cat_key_sources[];

#endif
