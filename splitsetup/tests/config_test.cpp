// config_test.cpp - the splitter's configuration file: key cleaning, the
// global part and the base-DN sections, every error with its message and
// line, and the files the reading creates, empties or requires.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "splitsetup/include/split_config.h"
#include "splitsetup/tests/split_test_util.h"

namespace {

// The defaults describe a reading that did not throw: line stays at -1, which differs from the 0
// that some errors report.
struct Outcome {
  bool threw = false;
  int line = -1;
  std::string text;  // the exception's text
  std::string err;   // standard error: the catalogued messages
};

// The configuration read last stays in cfg, so a test can inspect the parsed values after
// readConfig has returned.
class Config : public splittest::InTempDir {
 protected:
  // Writes the text as ddConfig, reads it and turns the exception into an Outcome, so one test can
  // check several failures. Files left by an earlier reading stay on disk, and a test that reads
  // twice has to remove or reuse them itself.
  Outcome readConfig(const std::string& text, bool recovery = false) {
    write("ddConfig", text);
    // A fresh object keeps keys and base DNs of the previous reading from counting as duplicates
    // in this one.
    cfg = SplitSetupConfig();
    cfg.recovery_ = recovery;
    cfg.configFile_ = "ddConfig";
    // With the base directory set to dir_, a bare name such as a.ldif is expected back as dir_ +
    // "/a.ldif".
    cfg.defaultBaseDir_ = cfg.baseDir_ = dir_;
    Outcome o;
    // The capture has to start before init(), because the catalogued messages are printed while
    // the file is read, and it must still be alive when its text is taken below.
    cmdtest::StderrCapture err;
    try {
      cfg.init();
    } catch (const SplitSetupConfigException& e) {
      o.threw = true;
      o.line = e.line;
      o.text = e.message;
    }
    o.err = err.text();
    return o;
  }
  SplitSetupConfig cfg;
};

const std::string kHead = "actiontype: SplitOnly\ninputfile: in.ldif\nsplitby: rdnhash\n";

// One row per rule: the configuration, the files there before, the mode,
// and what must come of it (no message: a valid file).
TEST_F(Config, EveryErrorRowPrintsItsMessageAndThrowsWithItsLine) {
  struct Case {
    // Besides labelling failures, this text selects the special branch for the missing
    // configuration file, so that row's wording must match the comparison in the loop.
    const char* what;
    std::string text;
    std::vector<std::string> files;  // made empty before the reading
    bool recovery;
    const char* message;  // identifier on standard error, "" none
    // A value of -1 together with an empty message marks a row that must succeed. An empty message
    // with a line of 0 or more still demands an exception, but no catalogued message, as in the
    // row for the missing log file.
    int line;
    std::string exceptionText;  // "" not checked
  };
  const std::string sec = "basedn: o=x\nurl: ldap://h1:389\nfile: a.ldif\n";
  const Case cases[] = {
      {"valid", kHead + sec, {"in.ldif"}, false, "", -1, ""},
      {"configured twice", kHead + "actiontype: splitonly\n" + sec, {"in.ldif"}, false, "QMZDDS048E", 4,
       "error: \"actiontype\" configured multiple times"},
      {"bad action type", "actiontype: mergeonly\n", {}, false, "QMZDDS006E", 1,
       "error: \"mergeonly\" not allowed for option \"actiontype\""},
      {"missing input file", kHead + sec, {}, false, "QMZDDS007E", 2, ""},
      {"empty value", "inputfile:\n", {}, false, "QMZDDS006E", 1, "error: \"\" not allowed for option \"inputfile\""},
      {"split by subtree", "splitby: subtree\n", {}, false, "QMZDDS006E", 1,
       "error: \"subtree\" not allowed for option \"splitby\""},
      {"base directory after a file key", "inputfile: in.ldif\nbasedirectory: /tmp\n", {"in.ldif"}, false,
       "QMZDDS004E", 2, "error: \"basedirectory\" not allowed"},
      {"bare word basedirectory", "basedirectory\n", {}, false, "QMZDDS013E", 1, "basedirectory"},
      {"refused keys: parenturl", "parenturl: ldap://p\n", {}, false, "QMZDDS004E", 1, ""},
      {"refused keys: rdnfilter", "rdnfilter: x\n", {}, false, "QMZDDS004E", 1, ""},
      {"refused keys: numservers", "numservers: 3\n", {}, false, "QMZDDS004E", 1, ""},
      {"dn that is no DN", "dn: not a dn\n", {}, false, "QMZDDS006E", 1, "error: \"not a dn\" not allowed for option \"dn\""},
      {"dn refused as a key", "dn: o=x\n", {}, false, "QMZDDS004E", 1, ""},
      {"duplicate base DN", kHead + sec + "basedn: O=x\nurl: ldap://h2\nfile: b.ldif\n", {"in.ldif"}, false,
       "QMZDDS017E", 7, "error: \"O=x\" is a duplicate value for option \"basedn\""},
      {"no split type before a url", "basedn: o=x\nurl: ldap://h\n", {}, false, "QMZDDS049E", 0,
       "error: splitbyis missing in configuration file"},
      {"two urls, one file, next section", kHead + "basedn: o=x\nurl: ldap://a\nurl: ldap://b\nfile: a.ldif\nbasedn: o=y\n",
       {"in.ldif"}, false, "QMZDDS051E", 8, "error: fileis missing in configuration file on line number 8"},
      {"two urls, one file, last section", kHead + "basedn: o=x\nurl: ldap://a\nurl: ldap://b\nfile: a.ldif\n# end\n",
       {"in.ldif"}, false, "QMZDDS051E", 9, ""},
      {"more files than urls", kHead + "basedn: o=x\nfile: a.ldif\nfile: b.ldif\nurl: ldap://a\n", {"in.ldif"}, false,
       "QMZDDS051E", 8, "error: urlis missing in configuration file on line number 8"},
      {"section without servers", kHead + "basedn: o=x\n", {"in.ldif"}, false, "QMZDDS051E", 5, ""},
      {"not a url", kHead + "basedn: o=x\nurl: http://h\n", {"in.ldif"}, false, "QMZDDS006E", 5, ""},
      {"global key in a section", kHead + sec + "logfile: l.log\n", {"in.ldif"}, false, "QMZDDS004E", 7, ""},
      {"server file exists", kHead + sec, {"in.ldif", "a.ldif"}, false, "QMZDDS008E", 6,
       "a.ldiffile exists.  Cannot overwrite."},
      {"server file missing in recovery", kHead + sec, {"in.ldif", "parent.ldif"}, true, "QMZDDS007E", 6, ""},
      {"second logfile, same name", "logfile: l.log\nlogfile: l.log\n", {}, false, "QMZDDS048E", 2, ""},
      {"second parent file, same name", "defaultoutputfile: p.ldif\ndefaultoutputfile: p.ldif\n", {}, false,
       "QMZDDS048E", 2, ""},
      {"parent file exists", "defaultoutputfile: p.ldif\n", {"p.ldif"}, false, "QMZDDS008E", 1, ""},
      {"parent file missing in recovery", "defaultoutputfile: p.ldif\n", {}, true, "QMZDDS007E", 1, ""},
      {"log file missing in recovery", "logfile: l.log\n", {}, true, "", 1, "l.log"},
      {"empty file", "", {}, false, "QMZDDS049E", 0, "error: basednis missing in configuration file"},
      {"comments only", "# a\n   # b\n\n", {}, false, "QMZDDS049E", 0, ""},
      {"no action type", "inputfile: in.ldif\nsplitby: rdnhash\n" + sec, {"in.ldif"}, false, "QMZDDS049E", 0,
       "error: actiontypeis missing in configuration file"},
      {"no input file", "actiontype: splitonly\nsplitby: rdnhash\n" + sec, {}, false, "QMZDDS049E", 0,
       "error: inputfileis missing in configuration file"},
      {"default parent file exists", kHead + sec, {"in.ldif", "parent.ldif"}, false, "QMZDDS008E", 0, ""},
      {"default parent file missing in recovery", kHead + sec, {"in.ldif", "a.ldif"}, true, "QMZDDS007E", 0, ""},
      {"configuration file missing", "", {}, false, "QMZDDS002E", 0, "File not found or cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one directory, and a successful reading creates outputs. Without this removal
    // a later row would fail because a file exists, not for the reason it tests. A new row that
    // uses another file name needs that name here.
    for (const std::string& f : {"in.ldif", "a.ldif", "b.ldif", "p.ldif", "l.log", "parent.ldif", "splitsetup.log"})
      unlink(f.c_str());
    // Comes after the removal, so that exactly the files listed by the row are present.
    for (const std::string& f : c.files) write(f, "");
    Outcome o;
    // readConfig cannot serve this row because it writes ddConfig first. A path in a directory
    // that does not exist makes the opening fail instead.
    if (std::string(c.what) == "configuration file missing") {
      cfg = SplitSetupConfig();
      cfg.configFile_ = "nosuch/ddConfig";
      cmdtest::StderrCapture err;
      try {
        cfg.init();
      } catch (const SplitSetupConfigException& e) {
        // The last member is left empty here and filled after the try block, so the captured text
        // is also recorded if init() does not throw.
        o = {true, e.line, e.message, ""};
      }
      o.err = err.text();
    } else {
      o = readConfig(c.text, c.recovery);
    }
    // Both conditions are needed: the row for the missing log file has no message either, but its
    // line is 1, so it goes on to the failure checks.
    if (!*c.message && c.line < 0) {
      EXPECT_FALSE(o.threw) << o.text << o.err;
      continue;
    }
    // A missing exception ends the whole test here, so the rows after it are not run; the EXPECT
    // checks below let the loop continue.
    ASSERT_TRUE(o.threw) << o.err;
    EXPECT_EQ(o.line, c.line) << o.text;
    if (*c.message) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      // One message per error.
      EXPECT_EQ(o.err.find("QMZDDS", o.err.find(c.message) + 1), std::string::npos) << o.err;
    } else {
      // The exception is still required in this case; what must be absent is a catalogued message.
      EXPECT_EQ(o.err.find("QMZDDS"), std::string::npos) << o.err;
    }
    // The text is matched as a part, so a row may give only the stable portion of a message, such
    // as the bare file name "l.log".
    if (!c.exceptionText.empty()) EXPECT_NE(o.text.find(c.exceptionText), std::string::npos) << o.text;
  }
}

TEST_F(Config, KeysAreCleanedAndValuesKeepInnerBlanksAndColons) {
  write("in.ldif", "");
  // This is the input file of the second reading, whose name really contains the blank and the
  // '#'.
  write("in.ldif # input", "");
  // Keys are written with mixed case, inner blanks and blanks before the colon, and must still be
  // recognised. The final line has an empty key and must be skipped without an error.
  Outcome o = readConfig("  Action Type : Split Only  \n Input File : " + dir_ +
                         "/in.ldif  \nSPLIT BY: Num Servers\n   # a comment\nBase DN: ou=A , o=X\n"
                         "url: ldap://host1:389\nfile: a.ldif\n:ignored\n");
  ASSERT_FALSE(o.threw) << o.text << o.err;
  EXPECT_EQ(cfg.inputFile_, dir_ + "/in.ldif");
  EXPECT_EQ(cfg.actionType_, kActionSplitOnly);
  // The DN is stored in normalized form: attribute types in upper case and no blanks around the
  // comma, while the values keep their case. Lookups below use that form.
  ASSERT_EQ(cfg.baseDNlist(), std::vector<std::string>{"OU=A,O=X"});
  EXPECT_EQ(cfg.getSplitType("OU=A,O=X"), SPLIT_RDN_HASH);
  // A base DN that was not configured gives a plain result of its own, not an exception.
  EXPECT_EQ(cfg.getSplitType("O=Y"), SPLIT_NOT_CONFIGURED);
  PropertyGroups g = cfg.getBaseDNProperties("OU=A,O=X");
  ASSERT_EQ(g.size(), 1u);
  // The url keeps the colons after the first one, which alone separates key from value, and the
  // bare file name gains the base directory.
  EXPECT_EQ(g[0], (PropertyGroup{{"url", "ldap://host1:389"}, {"file", dir_ + "/a.ldif"}}));
  // The text has eight lines, counting the comment and the ignored one, and the counter ends one
  // past the last. That matches the line reported for an unfinished last section.
  EXPECT_EQ(cfg.lineCount_, 9);

  // A '#' after the colon belongs to the value.
  unlink("a.ldif");
  unlink("parent.ldif");
  o = readConfig("actiontype: splitonly\ninputfile: in.ldif # input\nsplitby: rdnhash\nbasedn: o=x\n"
                 "url: ldap://h\nfile: a.ldif\n");
  ASSERT_FALSE(o.threw) << o.text << o.err;
  EXPECT_EQ(cfg.inputFile_, dir_ + "/in.ldif # input");
}

TEST_F(Config, TheKthUrlAndTheKthFileMakeTheKthServer) {
  write("in.ldif", "");
  // The directory has to exist beforehand, since reading the configuration creates sub/Y in it.
  ASSERT_EQ(mkdir("sub", 0700), 0);
  // The first section lists both urls before both files, the second its file before its url, so
  // pairing has to go by position within each kind and not by neighbouring lines. A pairs with X
  // and B with sub/Y.
  Outcome o = readConfig(kHead + "basedn: o=x\nurl: ldap://A\nurl: ldap://B\nfile: X\nfile: sub/Y\n"
                                 "basedn: o=y\nfile: Z\nurl: ldap://C\n");
  ASSERT_FALSE(o.threw) << o.text << o.err;
  // The section was written as o=x; only the attribute type is raised to upper case, so the key is
  // O=x and not O=X.
  EXPECT_EQ(cfg.getBaseDNProperties("O=x"),
            (PropertyGroups{{{"url", "ldap://A"}, {"file", dir_ + "/X"}}, {{"url", "ldap://B"}, {"file", "sub/Y"}}}));
  EXPECT_EQ(cfg.getBaseDNProperties("O=y"), (PropertyGroups{{{"url", "ldap://C"}, {"file", dir_ + "/Z"}}}));
}

// A name without '/' goes under the base directory; one with '/' stays as
// written; the defaults stay relative to the working directory.
TEST_F(Config, FileNamesAreResolvedAgainstTheBaseDirectory) {
  ASSERT_EQ(mkdir("data", 0700), 0);
  write("data/in.ldif", "");
  // The directory key stands before kHead because kHead names the input file, and a directory key
  // after a file key is refused.
  Outcome o = readConfig("filedirectory: data\n" + kHead + "logfile: run.log\nbasedn: o=x\nurl: ldap://h\nfile: s1.ldif\n");
  ASSERT_FALSE(o.threw) << o.text << o.err;
  EXPECT_EQ(cfg.baseDir_, "data");
  // The directory was given as a relative path and is joined as written, so the result is relative
  // too.
  EXPECT_EQ(cfg.inputFile_, "data/in.ldif");
  EXPECT_EQ(cfg.logFile_, "data/run.log");
  EXPECT_TRUE(exists("data/s1.ldif"));
  EXPECT_TRUE(exists("data/run.log"));
  EXPECT_EQ(cfg.parentFile_, "parent.ldif");
  // The default parent file starts with an LDIF version line, unlike a configured one, which the
  // next test expects to be empty.
  EXPECT_EQ(read("parent.ldif"), "version: 1\n\n");
  // A second directory key of either name.
  o = readConfig("basedirectory: data\nfiledirectory: data\n");
  EXPECT_NE(o.err.find("QMZDDS048E"), std::string::npos) << o.err;
}

// Outside recovery mode the outputs are created empty (and listed as made
// by the reading); in recovery mode they must be there, and the server
// files are emptied while the parent file is kept. A failed reading leaves
// the files of later lines alone.
TEST_F(Config, OutputFilesAreCreatedOrRequired) {
  write("in.ldif", "");
  const std::string text = kHead + "defaultoutputfile: top.ldif\nbasedn: o=x\nurl: ldap://h\nfile: a.ldif\n";
  Outcome o = readConfig(text);
  ASSERT_FALSE(o.threw) << o.text << o.err;
  EXPECT_EQ(read("a.ldif"), "");
  EXPECT_EQ(read("top.ldif"), "");
  // Naming a parent file replaces the default, so parent.ldif must not appear as well.
  EXPECT_FALSE(exists("parent.ldif"));
  // The configuration names no log file, yet the reading has already created the default one.
  EXPECT_TRUE(exists("splitsetup.log"));

  // Different old contents in the two files show which of them the recovery reading empties and
  // which it keeps.
  write("a.ldif", "old server data\n");
  write("top.ldif", "old parent data\n");
  o = readConfig(text, true);
  ASSERT_FALSE(o.threw) << o.text << o.err;
  EXPECT_EQ(read("a.ldif"), "");
  EXPECT_EQ(read("top.ldif"), "old parent data\n");

  // Both files are removed so that a file found afterwards can only come from the failed reading.
  unlink("a.ldif");
  unlink("top.ldif");
  o = readConfig(kHead + "basedn: o=x\nurl: nonsense\nfile: a.ldif\n");
  ASSERT_TRUE(o.threw);
  EXPECT_FALSE(exists("a.ldif"));
  EXPECT_FALSE(exists("parent.ldif"));
}

}  // namespace
