package com.orv.ldap.cfg;

import java.util.Arrays;

/**
 * The migration natives over backups: args are "dir=release" pairs (release
 * "-" for a directory that is not a backup) after the configuration file of
 * the first backup and its release code. Prints "name<TAB>result<TAB>value".
 */
public class MigProbe {
    static void out(String name, Object rc, Object value) { System.out.println(name + "\t" + rc + "\t" + value); }

    interface Get { int call(StringBuffer b, String file, int code, String key); }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        String conf = args[0];
        int code = Integer.parseInt(args[1]);
        for (int i = 2; i < args.length; i++) {
            String[] dr = args[i].split("=", 2);
            String dir = dr[0], rel = dr[1];
            StringBuffer missing = new StringBuffer();
            out("verifyBackupDir " + rel, LibMigrate.verifyBackupDir(dir, missing), missing);
            StringBuffer version = new StringBuffer();
            out("migGetQRLSVersion " + rel, LibMigrate.migGetQRLSVersion(dir, version), version);
            int[] ports = {0, 0, 0, 0};
            int rc = LibMigrate.migGetMigPorts(dir, rel.equals("-") ? "5.2" : rel, ports);
            out("migGetMigPorts " + rel, rc, Arrays.toString(ports));
        }
        String[] names = {"migGetDBInstance", "migGetDBName", "migGetDBUserName", "migGetDBUserPwd",
                          "migGetAdminDN", "migGetAdminPW"};
        Get[] gets = {LibMigrate::migGetDBInstance, LibMigrate::migGetDBName, LibMigrate::migGetDBUserName,
                      LibMigrate::migGetDBUserPwd, LibMigrate::migGetAdminDN, LibMigrate::migGetAdminPW};
        for (int i = 0; i < gets.length; i++) {
            StringBuffer b = new StringBuffer();
            out(names[i], gets[i].call(b, conf, code, null), b);
            // Below release code 4 no key data is loaded, whatever instance is named.
            b = new StringBuffer();
            out(names[i] + ".oldKey", gets[i].call(b, conf, 3, "nosuch"), b);
            b = new StringBuffer();
            out(names[i] + ".key", gets[i].call(b, conf, 4, "nosuch"), b);
            out(names[i] + ".null", gets[i].call(null, conf, code, null) + "/" + gets[i].call(new StringBuffer(), null, code, null), "");
        }
        int[] three = {5, 5, 5};
        out("migGetMigPorts.three", LibMigrate.migGetMigPorts(args[2].split("=")[0], "5.2", three), Arrays.toString(three));
        out("verifyBackupDir.null", LibMigrate.verifyBackupDir(null, new StringBuffer()) + "/" +
            LibMigrate.verifyBackupDir(args[2].split("=")[0], null), "");
    }
}
