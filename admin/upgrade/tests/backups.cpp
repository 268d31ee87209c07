// backups.cpp - the generator of the test backups.
#include "admin/upgrade/tests/backups.h"

#include "admin/confutil/include/cfgutils.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace uptest {

namespace {

// A file that cannot be opened gives an empty string and no error, so a caller that depends on the
// content has to test for it.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file, so adding text means passing the old content along with the new. The
// stream is closed on return, which lets the next reader see everything.
void spit(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
}

// Turns a nonzero code into an exception, so a test never goes on with a half-configured backup;
// what names the setting that failed.
void check(int rc, const char *what) {
  if (rc != 0)
    throw std::runtime_error(std::string("backup generator: ") + what + " rc=" + std::to_string(rc));
}

} // namespace

// Starts from the release's shipped files and layers the site's changes on top. A throw leaves the
// partly built directory behind; a rerun into the same directory works because each file is
// overwritten.
void makeBackup(const std::string &dir, const std::string &release, const BackupOptions &opt) {
  const std::string base = std::string(WEV_ETC_DIR) + "/SchemaV" + release;
  const std::string etc = dir + "/etc";
  fs::create_directories(etc);
  for (const char *f : {"V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc", "V3.user.at", "V3.user.oc"})
    fs::copy_file(base + "/" + f, etc + "/" + f, fs::copy_options::overwrite_existing);
  // An added type, and a shipped class changed by the administrator.
  spit(etc + "/V3.user.at",
       slurp(etc + "/V3.user.at") + "attributetypes=( " + kAddedAttrOid + " NAME '" + kAddedAttr +
           "' DESC 'added by the site' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "ORVAttributetypes=( " + kAddedAttrOid +
           " DBNAME ( 'TESTADDED' 'TESTADDED' ) ACCESS-CLASS normal LENGTH 240 EQUALITY )\n");
  std::string oc = slurp(etc + "/V3.orv.oc");
  const std::string from = "DESC 'a group with groups as members'";
  size_t at = oc.find(from);
  // Without this test a changed shipped text would make replace throw a bare out_of_range; this
  // message names the schema directory instead.
  if (at == std::string::npos)
    throw std::runtime_error("backup generator: no nested group class in " + base);
  oc.replace(at, from.size(), std::string("DESC '") + kChangedDesc + "'");
  spit(etc + "/V3.orv.oc", oc);
  // A modified definition whose name collides with a shipped type.
  spit(etc + "/V3.modifiedschema",
       std::string("attributetypes=( 1.3.6.1.4.1.32473.99.4.2 NAME '") +
           (opt.collision ? kCollidingName : "orv-testModified") +
           "' DESC 'a second definition' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "ORVAttributetypes=( 1.3.6.1.4.1.32473.99.4.2 DBNAME ( 'TESTMODIFIED' 'TESTMODIFIED' ) "
           "ACCESS-CLASS normal LENGTH 240 EQUALITY )\n");
  spit(etc + "/" + kAddedSchemaFile,
       "attributetypes=( 1.3.6.1.4.1.32473.99.4.3 NAME 'orv-testSiteAttr' DESC 'site' EQUALITY "
       "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
       "ORVAttributetypes=( 1.3.6.1.4.1.32473.99.4.3 DBNAME ( 'TESTSITE' 'TESTSITE' ) ACCESS-CLASS normal "
       "LENGTH 240 EQUALITY )\n");

  // Selects both the file name and the tree the entries hang from: 4.1 gives slapd32.conf under
  // cn=ORV Kestrumar, 5.2 gives orvslapd.conf under cn=ORV Directory.
  const bool old = release == "3.2.2" || release == "4.1";
  const std::string name = old ? "slapd32.conf" : "orvslapd.conf";
  const std::string conf = etc + "/" + name;
  const std::string node = old ? "cn=ORV Kestrumar, cn=Schemas, cn=Configuration"
                               : "cn=ORV Directory, cn=Schemas, cn=Configuration";
  const std::string rdbmDn = "cn=Directory, cn=RDBM Backends, " + node;
  std::string text = slurp(base + "/" + name);
  // The leading newline leaves a blank line after text that ends in a newline, which is how LDIF
  // separates one entry from the next.
  if (opt.changeLog)
    text += "\ndn: cn=Change Log, cn=RDBM Backends, " + node +
            "\ncn: Change Log\nobjectclass: top\nobjectclass: orv-slapdConfigEntry\n"
            "objectclass: orv-slapdRdbmBackend\norv-slapdDbName: " + opt.changeLogDb + "\n"
            "orv-slapdDbAlias: ldapclgb\norv-slapdSuffix: cn=changelog\n";
  text += "\ndn: cn=Replication, cn=Configuration\ncn: Replication\nobjectclass: top\n"
          "objectclass: orv-slapdConfigEntry\norv-slapdMasterDn: cn=master\n";
  // The file must be complete before CfgUtils opens it by path. Entries are added as plain text up
  // to here, and single values are set through CfgUtils afterwards.
  spit(conf, text);
  WEVConfigUtils::CfgUtils cu(conf.c_str(), nullptr);
  check(cu.getBindStatus(), "bind");
  check(cu.setValue("cn=Configuration", "orv-slapdPort", "1389"), "port");
  check(cu.setValue("cn=SSL, cn=Configuration", "orv-slapdSecurePort", "1636"), "secure port");
  // The older configurations get no administration ports, so a backup of 3.2.2 or 4.1 carries just
  // 1389 and 1636.
  if (!old) {
    check(cu.setValue("cn=Admin, cn=Configuration", "orv-slapdPort", "13538"), "admin port");
    check(cu.setValue("cn=Admin, cn=Configuration", "orv-slapdSecurePort", "13539"), "admin secure port");
  }
  // With database off, the directory entry keeps whatever the shipped file says. With it on, the
  // user ID is set to the instance name, so both are dbinst1 by default.
  if (opt.database) {
    check(cu.setValue(rdbmDn.c_str(), "orv-slapdDbInstance", opt.dbInstance.c_str()), "instance");
    check(cu.setValue(rdbmDn.c_str(), "orv-slapdDbName", opt.dbName.c_str()), "db");
    check(cu.setValue(rdbmDn.c_str(), "orv-slapdDbAlias", opt.dbAlias.c_str()), "alias");
    check(cu.setValue(rdbmDn.c_str(), "orv-slapdDbUserID", opt.dbInstance.c_str()), "user");
    check(cu.setValue(rdbmDn.c_str(), "orv-slapdDbLocation", opt.dbLocation.c_str()), "location");
    // An empty suffix adds no value at all, which differs from adding an empty one.
    if (!opt.suffix.empty())
      check(cu.addValue(rdbmDn.c_str(), "orv-slapdSuffix", opt.suffix.c_str()), "suffix");
  }
  // The value names site.at under /old/etc, while the file itself was written to this backup's etc
  // directory, so the recorded path is not where the file lies.
  check(cu.addValue(node.c_str(), "orv-slapdIncludeSchema", (std::string("/old/etc/") + kAddedSchemaFile).c_str()),
        "include");
}

} // namespace uptest
