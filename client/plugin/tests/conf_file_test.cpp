// The client plug-in configuration file: which lines become entries and
// how their fields are cut, lines longer than a read, the first matching
// entry winning, and where the file is looked for (the fixed installation
// paths inside a private mount namespace).
#include "client/plugin/plugin_internal.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Checks the configuration parser one line at a time into a stack record, then as a whole file
// into a list, then the search for the file itself, and last the linked list that holds the
// records. Parsed fields are pointers into the record's own line buffer, so a record has to stay
// alive and in place while its fields are compared. An absent field is shown as "<null>", which
// keeps it distinct from an empty one and avoids building a string from a null pointer.
std::string field(const ConfRecord &r, int i) { return r.fields[i] ? r.fields[i] : "<null>"; }

TEST(ConfLines, FieldsAndIgnoredLines) {
  struct Case {
    const char *line;
    // Four fields are the least that is accepted: "plugin sasl X" has three and is ignored, while
    // a missing init function or parameter text just leaves a null field.
    int want; // 0 accepted, 1 ignored
    const char *f[6];
  } cases[] = {
      {"plugin sasl CRAM-MD5 /l/libc.a\n", 0, {"plugin", "sasl", "CRAM-MD5", "/l/libc.a", nullptr, nullptr}},
      {"plugin\tsasl  GSSAPI /l/g.sl my_init\n", 0, {"plugin", "sasl", "GSSAPI", "/l/g.sl", "my_init", nullptr}},
      // The parameters keep their blanks; a tab ends them.
      {"plugin sasl X /l/x init a b  c\tignored\n", 0, {"plugin", "sasl", "X", "/l/x", "init", "a b  c"}},
      {"plugin sasl X /l/x init -p 1\n", 0, {"plugin", "sasl", "X", "/l/x", "init", "-p 1"}},
      {"#plugin sasl X /l/x\n", 1, {}},
      {"plugin sasl X\n", 1, {}},
      {"\n", 1, {}},
      {"   \t \n", 1, {}},
  };
  for (const Case &c : cases) {
    ConfRecord rec{};
    std::snprintf(rec.line, sizeof rec.line, "%s", c.line);
    ASSERT_EQ(ldap_process_conf_linedata(&rec, rec.line), c.want) << c.line;
    // An ignored line promises nothing about the fields, so they are not compared.
    if (c.want != 0)
      continue;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(field(rec, i), c.f[i] ? c.f[i] : "<null>") << c.line << " field " << i + 1;
  }
}

class ConfData : public ::testing::Test {
protected:
  // Freeing the nodes releases the whole records, because the node is a record's first member and
  // the line text lies inside the record.
  void TearDown() override {
    ldap_link_list_free(&list_);
    if (f_)
      std::fclose(f_);
  }
  void read(const std::string &text) {
    // Call this once per test: a second call would overwrite the only pointer to the first file.
    f_ = tmpfile();
    std::fputs(text.c_str(), f_);
    // Writing leaves the position at the end of the file; without the rewind the parser would find
    // no lines.
    std::rewind(f_);
    ASSERT_EQ(ldap_process_conf_data(f_, &list_), 0);
  }
  LinkList list_{};
  FILE *f_ = nullptr;
};

TEST_F(ConfData, EntriesInOrderFirstMatchWins) {
  read("# comment\n"
       "plugin sasl CRAM-MD5 /first.so\n"
       "plugin sasl DIGEST-MD5 /d.so\n"
       "plugin sasl CRAM-MD5 /second.so\n"
       "only three fields\n"
       "plugin ldap CRAM-MD5 /other-type.so\n");
  // Six lines go in; the comment and the three-word line are dropped, which leaves four, both
  // CRAM-MD5 entries for sasl included.
  EXPECT_EQ(ldap_link_count(&list_), 4);
  ConfKey cram{"plugin", "sasl", "CRAM-MD5"};
  ConfRecord *r = ldap_conf_entry_get(&list_, &cram);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->fields[3], "/first.so");
  // Matching is exact: case counts.
  ConfKey lower{"plugin", "sasl", "cram-md5"};
  EXPECT_EQ(ldap_conf_entry_get(&list_, &lower), nullptr);
  ConfKey other{"plugin", "ldap", "CRAM-MD5"};
  ASSERT_NE(ldap_conf_entry_get(&list_, &other), nullptr);
  EXPECT_STREQ(ldap_conf_entry_get(&list_, &other)->fields[3], "/other-type.so");
}

TEST_F(ConfData, ALongLineIsReadInPieces) {
  // 511 characters a read: the rest of a long line is read as a line of
  // its own.
  std::string first = "plugin sasl LONG /l.so init " + std::string(600 - 28, 'p');
  read(first + " plugin sasl TAIL /tail.so\n");
  ConfKey tail{"plugin", "sasl", "TAIL"};
  ConfKey longKey{"plugin", "sasl", "LONG"};
  ConfRecord *lr = ldap_conf_entry_get(&list_, &longKey);
  ASSERT_NE(lr, nullptr);
  // The text before the run of p's is 28 characters long, so a first read of 511 leaves 483 of
  // them as parameters.
  EXPECT_EQ(std::strlen(lr->fields[5]), 511u - 28u);
  EXPECT_EQ(ldap_conf_entry_get(&list_, &tail), nullptr); // inside the remainder's first field
  // The other 89 p's become the first field of a second record, followed by plugin, sasl, TAIL and
  // /tail.so. That is five fields, enough to be accepted, but its kind is not "plugin".
  EXPECT_EQ(ldap_link_count(&list_), 2);
}

TEST(ConfLocation, EnvironmentThenInstallEtcThenInstallDir) {
  std::string dir = wevtest::makeTempDir("wevconfloc");
  wevtest::Sandbox box;
  box.empty = {"/opt/ORV"};
  box.run([&] {
    // The variable stays set throughout, so the next steps also show that a directory without the
    // file does not end the search.
    setenv("ORVLDAP_CONF", dir.c_str(), 1);
    EXPECT_EQ(ldap_locate_conf_file(), nullptr);
    ASSERT_EQ(system("mkdir -p /opt/ORV/ldap/V6.0/etc"), 0);
    // The files are created from lowest to highest precedence and none is removed, so each look-up
    // must prefer the newest over those already there. The temporary stream closes at the end of
    // the statement, before the look-up.
    std::ofstream("/opt/ORV/ldap/V6.0/orvldap_r.conf") << "\n";
    char *p = ldap_locate_conf_file();
    EXPECT_STREQ(p, "/opt/ORV/ldap/V6.0/orvldap_r.conf");
    std::free(p);
    std::ofstream("/opt/ORV/ldap/V6.0/etc/orvldap_r.conf") << "\n";
    p = ldap_locate_conf_file();
    EXPECT_STREQ(p, "/opt/ORV/ldap/V6.0/etc/orvldap_r.conf");
    std::free(p);
    std::ofstream(dir + "/orvldap_r.conf") << "\n";
    p = ldap_locate_conf_file();
    EXPECT_EQ(std::string(p ? p : ""), dir + "/orvldap_r.conf");
    std::free(p);
    char *etc = ldap_get_default_config_path('/');
    EXPECT_STREQ(etc, "/opt/ORV/ldap/V6.0/etc");
    std::free(etc);
  });
  wevtest::removeTree(dir);
}

TEST(LinkList, AttachGetReplaceCount) {
  // The node must come first, since the comparison casts a node pointer straight to the item.
  struct Item {
    LinkNode node;
    int key;
  };
  auto eval = [](const LinkNode *n, const void *k) -> int {
    return reinterpret_cast<const Item *>(n)->key == *static_cast<const int *>(k);
  };
  LinkList list{};
  EXPECT_EQ(ldap_link_count(&list), 0);
  EXPECT_EQ(ldap_link_count(nullptr), 0);
  LinkNode *out = nullptr;
  int k1 = 1;
  EXPECT_EQ(ldap_link_get(eval, &list, &k1, &out), 1);
  for (int i = 1; i <= 3; ++i) {
    auto *it = static_cast<Item *>(std::calloc(1, sizeof(Item)));
    it->key = i;
    ldap_link_attach(&list, &it->node);
  }
  EXPECT_EQ(ldap_link_count(&list), 3);
  int k2 = 2;
  ASSERT_EQ(ldap_link_get(eval, &list, &k2, &out), 0);
  EXPECT_EQ(reinterpret_cast<Item *>(out)->key, 2);
  // With keys 1, 2, 3 the middle node is reached from both ends, which checks the next and prev
  // links alike.
  EXPECT_EQ(list.first->next, out);
  EXPECT_EQ(list.last->prev, out);
  // Replacing a matching node takes over its data; a new key appends.
  int data = 7;
  // This may live on the stack: on a match only its data pointer is copied and the node is never
  // linked.
  Item repl{};
  repl.node.data = &data;
  EXPECT_EQ(ldap_link_replace(eval, &list, 0, &k2, &repl.node), 0);
  EXPECT_EQ(out->data, &data);
  EXPECT_EQ(ldap_link_count(&list), 3);
  // No item has key 4, so this node itself joins the list and must come from the heap, as the list
  // later frees it.
  auto *fourth = static_cast<Item *>(std::calloc(1, sizeof(Item)));
  fourth->key = 4;
  int k4 = 4;
  EXPECT_EQ(ldap_link_replace(eval, &list, 0, &k4, &fourth->node), 0);
  EXPECT_EQ(ldap_link_count(&list), 4);
  EXPECT_EQ(list.last, &fourth->node);
  // Only the nodes are freed, not what their data points to, so the local int is untouched. The
  // list head is reset and can be counted again.
  EXPECT_EQ(ldap_link_list_free(&list), nullptr);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(ldap_link_count(&list), 0);
}

} // namespace
