package com.orv.ldap.cfg;

/** Output objects without append or addElement: -1 (false) and the VM's error. */
public class ForeignProbe {
    static int failures = 0;

    interface Call { Object run(); }

    static void refused(String what, Call c) {
        try {
            Object got = c.run();
            failures++;
            System.out.println("FAILED " + what + " returned " + got + " without an error");
        } catch (NoSuchMethodError expected) {
        }
    }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        // A Vector where a StringBuffer belongs and the other way round.
        refused("getDbName into a Vector", () -> LibInstUtils.getDbName(new java.util.Vector<Object>(), "x"));
        refused("getDbName into an Object", () -> LibInstUtils.getDbName(new Object(), "x"));
        refused("querySuffixes into a StringBuffer", () -> LibInstUtils.querySuffixes(new StringBuffer(), "x"));
        refused("verifyBackupDir into an Object", () -> LibMigrate.verifyBackupDir("/nonexistent", new Object()));
        refused("migGetQRLSVersion into an Object", () -> LibMigrate.migGetQRLSVersion("/nonexistent", new Object()));
        System.out.println(failures == 0 ? "all passed" : failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
