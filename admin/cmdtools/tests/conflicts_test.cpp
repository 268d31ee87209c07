// conflicts_test.cpp - ports, listen addresses and database instances of
// real instances in a sandbox: the generated ports, a port on some of the
// addresses of another instance, the ports of one instance among
// themselves, a database instance in use, and instances whose
// configuration cannot be read, which are skipped with a warning.
#include "admin/cmdtools/include/instconflict.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/cmdtools/tests/instance_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using cmdtest::StderrCapture;
using insttest::etcOf;
using insttest::InstanceSpec;
using insttest::makeInstance;
using WEVInstConflictResolution::InstConflictResolution;

struct Ports {
  int p, s, a, as;
  bool operator==(const Ports &o) const { return p == o.p && s == o.s && a == o.a && as == o.as; }
};
std::ostream &operator<<(std::ostream &os, const Ports &x) {
  return os << x.p << "/" << x.s << "/" << x.a << "/" << x.as;
}

Ports generated(Ports start) {
  InstConflictResolution c;
  EXPECT_EQ(c.loadConfigurationData(), 0);
  c.generatePorts(&start.p, &start.s, &start.a, &start.as);
  return start;
}

TEST(InstConflictResolution, GeneratedPortsAvoidTheOtherInstances) {
  insttest::inSandbox([] {
    EXPECT_EQ(generated({0, 0, 0, 0}), (Ports{389, 636, 3538, 3539})) << "no instance";
    EXPECT_EQ(generated({-1, 0, 7000, 0}), (Ports{389, 636, 7000, 3539})) << "a given port is kept";
    EXPECT_EQ(generated({0, 389, 0, 0}), (Ports{1389, 389, 3538, 3539})) << "a candidate the caller took";
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    EXPECT_EQ(generated({0, 0, 0, 0}), (Ports{1389, 1636, 3540, 3541}));
    InstanceSpec two = insttest::named("inst2", 1389, 1636, 3540, 3541);
    ASSERT_NO_FATAL_FAILURE(makeInstance(two));
    EXPECT_EQ(generated({0, 0, 0, 0}), (Ports{2389, 2636, 3542, 3543}));
  });
}

// Sixteen instances hold all 64 server port candidates; the value after
// the last one is free or taken by a seventeenth instance.
TEST(InstConflictResolution, TheValueAfterTheLastCandidateIsCheckedToo) {
  insttest::inSandbox([] {
    for (int k = 0; k < 16; ++k) {
      char name[8];
      snprintf(name, sizeof name, "c%02d", k);
      ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named(name, 389 + 4000 * k, 1389 + 4000 * k,
                                                           2389 + 4000 * k, 3389 + 4000 * k)));
    }
    EXPECT_EQ(generated({0, 7001, 7002, 7003}), (Ports{64389, 7001, 7002, 7003}));
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("c16", 64389, 5001, 5002, 5003)));
    EXPECT_EQ(generated({0, 7001, 7002, 7003}), (Ports{0, 7001, 7002, 7003})) << "no free port: left below 1";
  });
}

TEST(InstConflictResolution, APortOnSomeAddressesOfAnotherInstance) {
  insttest::inSandbox([] {
    InstanceSpec a = insttest::named("inst1");
    a.addresses = {"10.0.0.1"};
    ASSERT_NO_FATAL_FAILURE(makeInstance(a));
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541)));
    InstConflictResolution c;
    ASSERT_EQ(c.loadConfigurationData(), 0);
    char A[] = "10.0.0.1", B[] = "10.0.0.2";
    char *onlyB[] = {B, nullptr}, *onlyA[] = {A, nullptr}, *both[] = {A, B, nullptr}, *none[] = {nullptr};
    EXPECT_TRUE(c.isPortAvailable("inst2", 389, false, false, onlyB));
    EXPECT_FALSE(c.isPortAvailable("inst2", 389, false, false, onlyA));
    EXPECT_TRUE(c.isPortAvailable("inst2", 389, false, false, both)) << "B is not used by inst1";
    EXPECT_FALSE(c.isPortAvailable("inst2", 389, false, false, nullptr));
    EXPECT_FALSE(c.isPortAvailable("inst2", 389, false, false, none));
    // Any role of the other instance's port counts; the instance's own
    // ports of the other roles count, its own port of the same role not.
    EXPECT_FALSE(c.isPortAvailable("inst1", 1636, true, true, nullptr));
    EXPECT_FALSE(c.isPortAvailable("inst2", 1636, false, false, nullptr));
    EXPECT_TRUE(c.isPortAvailable("inst2", 1636, true, false, nullptr));
    EXPECT_TRUE(c.isPortAvailable("nobody", 5000, false, false, nullptr));
    EXPECT_FALSE(c.isPortAvailable("", 5000, false, false, nullptr));
    EXPECT_FALSE(c.isPortAvailable("inst2", 0, false, false, nullptr));
    EXPECT_FALSE(c.isPortAvailable("inst2", 65536, false, false, nullptr));
    // Another address for inst1: free when inst2 takes none of its ports on
    // all addresses; inst2 listens on all, so any address is fine for it.
    EXPECT_TRUE(c.isIPAddressAvailable("inst1", B));
    EXPECT_TRUE(c.isIPAddressAvailable("inst1", A)) << "already configured";
    EXPECT_TRUE(c.isIPAddressAvailable("inst2", B));
    EXPECT_TRUE(c.isIPAddressAvailable("nobody", B));
    EXPECT_FALSE(c.isIPAddressAvailable(nullptr, B));
  });
}

TEST(InstConflictResolution, APortTakenOnAllAddressesRefusesAnAddress) {
  insttest::inSandbox([] {
    InstanceSpec a = insttest::named("inst1");
    a.addresses = {"10.0.0.1"};
    ASSERT_NO_FATAL_FAILURE(makeInstance(a));
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst2", 389, 1636, 3540, 3541)));
    InstConflictResolution c;
    ASSERT_EQ(c.loadConfigurationData(), 0);
    char B[] = "10.0.0.2";
    EXPECT_FALSE(c.isIPAddressAvailable("inst1", B)) << "inst2 has 389 on all addresses";
    EXPECT_FALSE(c.isIPAddressAvailable("inst1", nullptr));
  });
}

TEST(InstConflictResolution, PortValidityOwnPortsAndDatabaseInstances) {
  insttest::inSandbox([] {
    InstanceSpec a = insttest::named("inst1");
    a.dbInstance = "dbowner";
    ASSERT_NO_FATAL_FAILURE(makeInstance(a));
    InstanceSpec b = insttest::named("inst2", 1389, 1636, 3540, 3541);
    b.dbInstance = "ldapdb2";
    ASSERT_NO_FATAL_FAILURE(makeInstance(b));
    InstConflictResolution c;
    ASSERT_EQ(c.loadConfigurationData(), 0);
    const struct {
      int port, valid;
    } validity[] = {{0, -1}, {1, 0}, {65535, 0}, {65536, 1}, {-5, -1}};
    for (const auto &v : validity) EXPECT_EQ(c.isPortValid(v.port), v.valid) << v.port;
    const struct {
      Ports given;
      bool conflicting;
    } own[] = {
        {{0, 0, 0, 0}, false}, {{636, 0, 0, 0}, true},      {{1389, 0, 0, 0}, false},
        {{0, 3538, 0, 0}, true}, {{10, 11, 12, 12}, true}, {{10, 11, 12, 13}, false},
    };
    for (const auto &o : own)
      EXPECT_EQ(c.areInstPortsConflicting("inst1", o.given.p, o.given.s, o.given.a, o.given.as), o.conflicting)
          << o.given;
    EXPECT_FALSE(c.areInstPortsConflicting("", 1, 1, 1, 1));
    EXPECT_TRUE(c.areInstPortsConflicting("nobody", 5, 0, 0, 0)) << "the zeros stay as given";
    EXPECT_FALSE(c.isDBInstanceAvailable("inst2", "DBOWNER"));
    EXPECT_TRUE(c.isDBInstanceAvailable("inst1", "DBOWNER")) << "its own";
    EXPECT_TRUE(c.isDBInstanceAvailable("inst2", "dbowner2"));
    EXPECT_FALSE(c.isDBInstanceAvailable("inst2", ""));
    EXPECT_FALSE(c.isDBInstanceAvailable(nullptr, "x"));
  });
}

TEST(VerifyPortsAreAvaliable, TakenPortsAndAnInstanceThatCannotBeRead) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541)));
    EXPECT_EQ(verifyPortsAreAvaliable("inst2", 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(verifyPortsAreAvaliable("inst2", 2389, 2636, 4000, 4001, nullptr), 0);
    {
      StderrCapture err;
      EXPECT_EQ(verifyPortsAreAvaliable("inst2", 2389, 2636, 3538, 0, nullptr), 89);
      EXPECT_EQ(err.text(), "QMZICR095E Port '3538' is already being used by another directory server instance.\n");
    }
    EXPECT_EQ(verifyPortsAreAvaliable(nullptr, 1, 2, 3, 4, nullptr), 89);
    // inst1's configuration cannot be opened (its key stash is gone, as
    // when its folder was removed): it is skipped with a warning, and the
    // other instances' ports are still checked.
    ASSERT_EQ(unlink((etcOf("inst1") + "/orvslapdcfg.ksf").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst3", 5389, 5636, 5538, 5539)));
    ASSERT_EQ(wevtest::runCommand("rm -rf /home/inst3/wevslapd-inst3"), 0);
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst4", 4389, 4636, 4538, 4539)));
    {
      StderrCapture err;
      EXPECT_EQ(verifyPortsAreAvaliable("inst4", 389, 0, 0, 0, nullptr), 0);
      EXPECT_NE(err.text().find("QMZCTL116W The configuration file '" + etcOf("inst1") +
                                "/orvslapd.conf' of directory server instance 'inst1' cannot be read"),
                std::string::npos)
          << err.text();
      EXPECT_NE(err.text().find("directory server instance 'inst3' cannot be read"), std::string::npos) << err.text();
    }
    {
      // Checked again (as a tool does while it makes the instance): no
      // second warning.
      StderrCapture err;
      EXPECT_EQ(verifyPortsAreAvaliable("inst4", 389, 0, 0, 0, nullptr), 0);
      EXPECT_EQ(err.text().find("QMZCTL116W"), std::string::npos) << err.text();
    }
    {
      StderrCapture err;
      EXPECT_EQ(verifyPortsAreAvaliable("inst4", 2389, 1636, 0, 0, nullptr), 89) << "inst2's port is still seen";
      EXPECT_NE(err.text().find("QMZICR095E Port '1636'"), std::string::npos) << err.text();
    }
    EXPECT_EQ(verifyPortsAreAvaliable("inst2", 0, 0, 0, 0, nullptr), 0) << "no port to check";
    // The instance being checked may be the one not yet readable.
    EXPECT_EQ(verifyPortsAreAvaliable("inst1", 389, 636, 3538, 3539, nullptr), 0);
  });
}

} // namespace
