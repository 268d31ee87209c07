/*
 * getmessage_test.cpp - looking messages up: built-in tables, catalog files
 * found through NLSPATH and LANG and their overrides, a missing catalog
 * reported once, the bounds, and catalog texts that do not fit their
 * message's arguments.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/catmsg/tests/catmsg_test_env.h"
#include "textsvc/catalog/tests/cat_writer.h"

extern "C" {
// Checks which text a lookup yields by comparing it with the built-in tables, which are declared
// here for direct access. Each test prepares the environment and any catalog files in the parent,
// then looks messages up in a forked child that inherits them and starts the library afresh. Where
// standard error matters, the child's output goes to a file that the parent compares after the
// child ends.
extern const char *const commonlibs_msg_defs[];
extern const char *const ldapprod_msg_defs[];
extern const char *const massimport_msg_defs[];
extern const int MASSIMPORT_MSG_TAB_MAX;
extern cat_key slapd_cat_key;
}

namespace {

using namespace catmsgtest;

// Built-in text of message 17 in catalog 7, which tests expect whenever no catalog file supplies
// an acceptable text.
constexpr const char kCleared[] = "QMZCOM017W Log file cleared.\n";
constexpr const char kInvalid[] = "Invalid Message Number.\n";

class GetMessage : public CatmsgTest {};

TEST_F(GetMessage, BuiltInTablesHoldEveryCatalog) {
  runInChild([] {
    InitPrintMessage();
    for (int id = 0; id < CATMSG_NUM_CATALOGS; ++id) {
      ASSERT_NE(cat_keys[id], nullptr) << id;
      // Messages count from 1 because slot 0 of each table holds the catalog's name, as the
      // "slapd" check below shows. A count of 160 is therefore also the highest valid number.
      EXPECT_EQ(cat_keys[id]->first, 1);
      EXPECT_EQ(cat_keys[id]->opened, 0);
    }
    EXPECT_EQ(cat_keys[0], &slapd_cat_key);
    EXPECT_STREQ(cat_keys[0]->file_name, "slapd.cat");
    EXPECT_STREQ(cat_keys[0]->table[0], "slapd");
    EXPECT_EQ(cat_keys[6]->count, 160);
    EXPECT_EQ(MASSIMPORT_MSG_TAB_MAX, 160);
    EXPECT_STREQ(cat_keys[33]->file_name, "stashgen.cat");
    EXPECT_STREQ(commonlibs_msg_defs[17], kCleared);
    // Compares just the 11 characters of the identifier and its blank, leaving the wording after
    // it free to change.
    EXPECT_EQ(std::strncmp(cat_keys[0]->table[5], "QMZSRV005E ", 11), 0);
    // The mask is 0 until the library starts, so 9 shows that initialization has set it.
    EXPECT_EQ(read_ldap_syslog(), 9u);
    EXPECT_EQ(read_g_errorFile(), nullptr);
  });
}

TEST_F(GetMessage, AMissingCatalogIsReportedOnce) {
  runInChild(
      [] {
        EXPECT_STREQ(getmessage(17, 7, 1), kCleared);
        EXPECT_STREQ(getmessage(17, 7, 1), kCleared);
        // A different number from the same missing catalog still adds no second report: the single
        // line is per catalog, not per message.
        EXPECT_STREQ(getmessage(1, 7, 1), commonlibs_msg_defs[1]);
        EXPECT_STREQ(getmessage(17, 7, 0), kCleared);
      },
      err_file());
  EXPECT_EQ(err(), "QMZCAT002E Cannot open message catalog file commonlibs.cat.\n");
}

TEST_F(GetMessage, NumbersOutsideTheTables) {
  runInChild(
      [] {
        // Catalog 6 ends at 160, so 161 is the first number refused and 160 the last one served.
        EXPECT_STREQ(getmessage(161, 6, 0), kInvalid);
        EXPECT_STREQ(getmessage(160, 6, 0), massimport_msg_defs[160]);
        // Zero and negative numbers give the same invalid text but, unlike 161, leave no line in
        // the error output.
        EXPECT_STREQ(getmessage(0, 0, 0), kInvalid);
        EXPECT_STREQ(getmessage(-3, 0, 0), kInvalid);
        // A catalog id outside the range yields message 1 of catalog 1 as it stands in the table,
        // with its insert unfilled, and reports nothing.
        EXPECT_STREQ(getmessage(5, 99, 0), ldapprod_msg_defs[1]);
        EXPECT_STREQ(getmessage(5, -1, 0), ldapprod_msg_defs[1]);
      },
      err_file());
  EXPECT_EQ(err(), "QMZCAT001E Requested message number 161 beyond bounds of internal table.\n");
}

TEST_F(GetMessage, LangDefaultsToEnUsOnTheFirstLookUp) {
  for (const char *lang : {static_cast<const char *>(nullptr), "c", "C", "fr_FR"}) {
    if (lang) setenv("LANG", lang, 1);
    else unsetenv("LANG");
    // Every value needs its own child: the default is applied at the first lookup of a process,
    // and a LANG changed there must not reach the next pass.
    runInChild([lang] {
      getmessage(1, 1, 0);
      const char *now = getenv("LANG");
      ASSERT_NE(now, nullptr);
      // An unset LANG, "c" and "C" all become en_US; another value such as fr_FR stays, even
      // though no catalog exists for it.
      EXPECT_STREQ(now, lang && std::strcmp(lang, "fr_FR") == 0 ? "fr_FR" : "en_US");
    });
  }
}

TEST_F(GetMessage, CatalogsOfTheBuildAreFoundThroughNlspathAndLang) {
  use_built_catalogs();
  setenv("LANG", "de_DE.ISO8859-1", 1); // de_DE, de and de are absent; C is there
  runInChild(
      [] {
        const char *text = getmessage(17, 7, 1);
        EXPECT_STREQ(text, kCleared);
        EXPECT_NE(text, commonlibs_msg_defs[17]); // from the file, not the table
        // The field is 0 after initialization alone, so the lookup itself opened the file.
        EXPECT_EQ(cat_keys[7]->opened, 1);
      },
      err_file());
  EXPECT_EQ(err(), "");
}

TEST_F(GetMessage, TheLanguageVariantComesFirstAndOverridesNameTheFile) {
  cattest::CatalogImage de;
  de.sets[1][17] = "QMZCOM017W Protokolldatei geleert.\n";
  // Only the bare language folder exists, so LANG de_DE.ISO8859-1 has to be shortened to de before
  // the file is found.
  cattest::write_catalog(dir_.path + "/de/commonlibs.cat", de);
  cattest::CatalogImage other;
  other.sets[1][17] = "QMZCOM017W From the override.\n";
  cattest::write_catalog(dir_.path + "/elsewhere/mine.cat", other);
  setenv("LANG", "de_DE.ISO8859-1", 1);
  runInChild([] { EXPECT_STREQ(getmessage(17, 7, 1), "QMZCOM017W Protokolldatei geleert.\n"); });
  // The override gives a complete path, so it wins although the German catalog is still in place
  // and LANG still selects it.
  setenv("COMMONLIBS_CAT", (dir_.path + "/elsewhere/mine.cat").c_str(), 1);
  runInChild([] { EXPECT_STREQ(getmessage(17, 7, 1), "QMZCOM017W From the override.\n"); });
  // An empty override counts as none: the default file name stays and the search returns to the
  // German catalog.
  setenv("COMMONLIBS_CAT", "", 1);
  runInChild([] {
    InitPrintMessage();
    EXPECT_STREQ(cat_keys[7]->file_name, "commonlibs.cat");
    EXPECT_STREQ(getmessage(17, 7, 1), "QMZCOM017W Protokolldatei geleert.\n");
  });
}

TEST_F(GetMessage, CatalogTextsMustTakeTheArgumentsOfTheBuiltInText) {
  cattest::CatalogImage c;
  c.sets[1][1] = "QMZCAT001E Nummer %1$d ist zu gross.\n";      // same: accepted
  c.sets[1][2] = "QMZCAT002E Datei %1$d.\n";                    // %s became %d
  c.sets[1][3] = "QMZCAT003E %1$s\n";                           // an argument too many
  // LANG is unset here, so the file is reached through the C folder after the en_US default finds
  // nothing.
  cattest::write_catalog(dir_.path + "/C/ldapprod.cat", c);
  cattest::CatalogImage n;
  n.sets[1][17] = "QMZCOM017W cleared%n.\n";                    // the count conversion
  cattest::write_catalog(dir_.path + "/C/commonlibs.cat", n);
  runInChild([] {
    // Texts are judged one by one: message 1 comes from the same file whose messages 2 and 3 are
    // replaced by their built-in texts.
    EXPECT_STREQ(getmessage(1, 1, 1), "QMZCAT001E Nummer %1$d ist zu gross.\n");
    EXPECT_STREQ(getmessage(2, 1, 1), ldapprod_msg_defs[2]);
    EXPECT_STREQ(getmessage(3, 1, 1), ldapprod_msg_defs[3]);
    EXPECT_STREQ(getmessage(17, 7, 1), kCleared);
  });
}

} // namespace
