package com.orv.ldap.cfg;

import java.util.Arrays;
import java.util.Vector;

/**
 * The utility natives in a sandbox that holds the instance args[0] on
 * server port args[1]; args[2] the machine's addresses as the library
 * lists them ("|"-joined), args[3] a user of the sandbox with its home and
 * primary group in args[4] and args[5]; args[6] and args[7] the libraries'
 * answers whether the repository is writable and the database programs are
 * installed. Prints "FAILED ..." per case.
 */
public class UtilProbe {
    static int failures = 0;
    static void expect(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED " + what);
        }
    }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        String inst = args[0];
        int taken = Integer.parseInt(args[1]);

        // Seed 12 to 1016 characters, salt exactly 12, no blank.
        int[][] seeds = {{11, 0}, {12, 1}, {1016, 1}, {1017, 0}};
        for (int[] s : seeds)
            expect(LibCmdUtils.isValidEncryptionSeed("s".repeat(s[0])) == (s[1] == 1), "seed of " + s[0]);
        expect(LibCmdUtils.isValidateSaltValue("abcdefghijk!"), "salt of 12");
        expect(!LibCmdUtils.isValidateSaltValue("abcdefghijk"), "salt of 11");
        expect(!LibCmdUtils.isValidateSaltValue("abcdefghijklm"), "salt of 13");
        expect(!LibCmdUtils.isValidateSaltValue("abcdef ghijk"), "salt with a blank");
        expect(!LibCmdUtils.isValidateSaltValue(null) && !LibCmdUtils.isValidEncryptionSeed(null), "null seed/salt");

        // The instance's port is taken on all addresses, empty array or null.
        expect(!LibCmdUtils.isPortAvailable("other", taken, false, false, new String[0]), "taken port, empty array");
        expect(!LibCmdUtils.isPortAvailable("other", taken, false, false, null), "taken port, null array");
        expect(!LibCmdUtils.isPortAvailable("other", taken, false, false, new String[] {"127.0.0.1"}),
               "taken port on its address");
        expect(LibCmdUtils.isPortAvailable("other", 1777, false, false, new String[0]), "free port");
        expect(LibCmdUtils.isPortAvailable(inst, taken, false, false, null), "an instance's own port");
        expect(!LibCmdUtils.isPortAvailable(null, 1777, false, false, null), "null instance");

        int[] three = {7, 7, 7};
        expect(LibCmdUtils.generatePorts(three) == -1 && Arrays.equals(three, new int[] {7, 7, 7}),
               "generatePorts into three elements");
        int[] four = {0, 0, 0, 0};
        expect(LibCmdUtils.generatePorts(four) == 0, "generatePorts");
        expect(Arrays.stream(four).allMatch(p -> p > 0 && p <= 65535 && p != taken)
               && Arrays.stream(four).distinct().count() == 4, "four distinct free ports " + Arrays.toString(four));
        expect(LibCmdUtils.generatePorts(null) == -1, "generatePorts(null)");

        expect(LibCmdUtils.canReadInstRepository(), "repository readable");
        expect(String.valueOf(LibCmdUtils.canWriteToInstRepository()).equals(args[6]), "repository writable: " + args[6]);
        expect(String.valueOf(LibOSUtils.isRDBMComponentInstalled()).equals(args[7]), "database programs: " + args[7]);
        expect(LibCmdUtils.validateCmdUtility(null) == 89, "validateCmdUtility(null)");
        expect(LibCmdUtils.validateCmdUtility("nosuch") != 0, "validateCmdUtility of an unknown instance");
        expect(LibCmdUtils.isCurrentProcessOwnerRoot() == "root".equals(System.getProperty("user.name")), "root");
        expect(LibCmdUtils.isDBInstanceAvailable("nosuchdb"), "an unused database instance");
        expect(!LibCmdUtils.isDBInstanceAvailable(null), "isDBInstanceAvailable(null)");

        Vector<Object> v = new Vector<>();
        expect(LibOSUtils.getAvailableIPAddresses(v) == 0, "getAvailableIPAddresses");
        expect(String.join("|", v.stream().map(Object::toString).toList()).equals(args[2]),
               "addresses " + v + " against " + args[2]);
        expect(LibOSUtils.getAvailableIPAddresses(null) == -1, "getAvailableIPAddresses(null)");
        expect(LibOSUtils.GetLocalDrives().equals("") && !LibOSUtils.isMemberOfWinAdminsGroup(), "constants");
        expect(LibOSUtils.isValidInstanceName("inst1") && !LibOSUtils.isValidInstanceName(null), "instance names");
        expect(LibOSUtils.doesUserExist(args[3]) && !LibOSUtils.doesUserExist("no-such-user-x"), "doesUserExist");
        expect(LibOSUtils.getUserHomeDirectory(args[3]).equals(args[4]), "home of " + args[3]);
        expect(LibOSUtils.getUsersPrimaryGroup(args[3]).equals(args[5]), "primary group of " + args[3]);
        expect(LibOSUtils.getUserHomeDirectory("no-such-user-x").equals(""), "home of nobody");
        expect(LibOSUtils.isMemberOfGroup(args[3], args[5]), "member of the primary group");
        expect(LibOSUtils.isEnoughDriveSpace(1, "/tmp") && !LibOSUtils.isEnoughDriveSpace(1L << 30, "/tmp"),
               "drive space");
        expect(LibOSUtils.isValidUser(args[3], "x".repeat(256)) == -1, "an over-long password is refused");
        expect(LibOSUtils.getWEVHome() != null && LibOSUtils.GetQX7Home() != null, "install paths");

        expect(LibPwdUtils.verifyMinAlphaChars("ab1", 2) && !LibPwdUtils.verifyMinAlphaChars("a12", 2), "minalpha");
        expect(LibPwdUtils.verifyMinOtherChars("ab12", 2) && !LibPwdUtils.verifyMinOtherChars("abc1", 2), "minother");
        expect(LibPwdUtils.verifyMaxRepeatedChars("aab", 2) && !LibPwdUtils.verifyMaxRepeatedChars("aaab", 2),
               "maxrepeated");
        expect(LibPwdUtils.verifyMinDiffChars("abcd", "abxy", 2) && !LibPwdUtils.verifyMinDiffChars("abcd", "abcx", 2),
               "mindiff");
        expect(!LibPwdUtils.verifyMinAlphaChars(null, 0) && !LibPwdUtils.verifyMinDiffChars("a", null, 0), "null passwords");

        System.out.println(failures == 0 ? "all passed" : failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
