// The working record's start values and the import directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "offline/massimport/include/massimport.h"
#include "tests/support/test_util.h"

namespace {

TEST(WorkState, ANewRecordHoldsTheStartValues) {
  bulk_info* b = bulk_info_new();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->max_errors, 1);
  EXPECT_EQ(b->round_size, -1);
  EXPECT_EQ(b->round, 1);
  EXPECT_EQ(b->report_chunk, 5000);
  EXPECT_EQ(b->remove_files, 1);
  EXPECT_EQ(b->process_acl, 1);
  EXPECT_EQ(b->nested_groups, 1);
  EXPECT_EQ(b->more_input, 1);
  EXPECT_EQ(b->acl_src_kind, 1);
  EXPECT_EQ(b->acl_row_flags, 16u);
  // Three statuses start at LOAD_WRITTEN, the six in the next loop at LOAD_NONE.
  for (int s : {b->entry_status, b->desc_status, b->aclsrc_status}) EXPECT_EQ(s, LOAD_WRITTEN);
  for (int s : {b->grp_desc_status, b->aclperm_status, b->aclprop_status, b->aclinherit_status, b->entryowner_status,
                b->ownerprop_status})
    EXPECT_EQ(s, LOAD_NONE);
  // One status from each group is moved off its start value, so the reset has to restore both
  // kinds and not set all to one value.
  b->aclperm_status = LOAD_WRITTEN;
  b->entry_status = LOAD_DONE;
  reset_bkinfo(b);
  EXPECT_EQ(b->aclperm_status, LOAD_NONE);
  EXPECT_EQ(b->entry_status, LOAD_WRITTEN);
  bulk_info_free(b);
  // Freeing a null record must be harmless.
  bulk_info_free(nullptr);
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With and without its slash the base gets a fresh "ldapimport" below it,
// the process inside; what an earlier run left there is gone.
TEST(WorkState, TheImportDirectoryIsMadeAfreshBelowTheBase) {
  // create_tmp_directory moves the whole process into the new directory, so the starting directory
  // is kept for the way back.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string base = wevtest::makeTempDir("miws-");
  for (const std::string& given : {base, base + "/"}) {
    SCOPED_TRACE(given);
    // Its name begins with "ldapimport" too, so a cleanup that matched by prefix would take it
    // along.
    std::ofstream(base + "/ldapimport.keep") << "x";  // beside it: stays
    ASSERT_EQ(create_tmp_directory(given.c_str(), "root"), 0);
    EXPECT_TRUE(isDir(base + "/ldapimport"));
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), base + "/ldapimport");
    struct stat st;
    ASSERT_EQ(stat((base + "/ldapimport").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    std::ofstream(base + "/ldapimport/left") << "old rows";
    // The second call runs with the process still inside the directory that it has to empty.
    ASSERT_EQ(create_tmp_directory(given.c_str(), "root"), 0);
    EXPECT_FALSE(exists(base + "/ldapimport/left"));
    EXPECT_TRUE(exists(base + "/ldapimport.keep"));
  }
  // A base that is not there is made.
  const std::string missing = base + "/new";
  // Despite its name, rm_dir leaves an empty result behind only in the sense that the directory
  // exists afterwards, even where none was before.
  EXPECT_EQ(rm_dir(missing.c_str(), "root"), 0);
  EXPECT_TRUE(isDir(missing));
  // A path of 512 characters is refused with 80, the same code as a null path.
  EXPECT_EQ(rm_dir(std::string(512, 'a').c_str(), "root"), 80);
  EXPECT_EQ(rm_dir(nullptr, "root"), 80);
  EXPECT_EQ(create_tmp_directory(nullptr, "root"), 80);
  // Leave the tree before it is removed; later tests would otherwise run in a deleted directory.
  ASSERT_EQ(chdir(cwd), 0);
  wevtest::removeTree(base);
}

TEST(WorkState, TheShortestSuffixLeavesTheLocalhostOut) {
  char localhost[] = "CN=LOCALHOST", eight[] = "O=ABCDEF", longer[] = "OU=A,O=ABCDEF";
  char* both[] = {localhost, longer, eight, nullptr};
  char* alone[] = {localhost, nullptr};
  // The lengths are 12, 13 and 8, so 8 wins wherever it stands in the list.
  EXPECT_EQ(get_min_suffix_len(both), 8);
  // Counting the localhost would give 12 here; with no other suffix the result is 32700.
  EXPECT_EQ(get_min_suffix_len(alone), 32700);
}

}  // namespace
