package com.orv.ldap.cfg;

/** As LibInstUtils here: every migration native with an output object. */
public class LibMigrate {
    public static native boolean verifyBackupDir(String backupDir, Object missing);
    public static native int migGetDBInstance(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBName(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBUserName(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBUserPwd(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetAdminDN(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetAdminPW(Object value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetQRLSVersion(String backupDir, Object release);
}
