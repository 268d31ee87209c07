package com.orv.ldap.cfg;

/** As LibInstUtils here: an output object of another class. */
public class LibMigrate {
    public static native boolean verifyBackupDir(String backupDir, Object missing);
    public static native int migGetQRLSVersion(String backupDir, Object release);
}
