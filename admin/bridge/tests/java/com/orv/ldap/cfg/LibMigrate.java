package com.orv.ldap.cfg;

/** The migration natives as the configuration tool declares them. */
public class LibMigrate {
    public static native boolean verifyBackupDir(String backupDir, StringBuffer missing);
    public static native int migGetDBInstance(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBName(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBUserName(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetDBUserPwd(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetAdminDN(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetAdminPW(StringBuffer value, String configFile, int releaseCode, String keyInstance);
    public static native int migGetMigPorts(String backupDir, String release, int[] ports);
    public static native int migGetQRLSVersion(String backupDir, StringBuffer release);
}
