package com.orv.ldap.cfg;

import java.util.Vector;

/** The instance natives as the configuration tool declares them. */
public class LibInstUtils {
    public static native int getDBInstance(StringBuffer value, String instance);
    public static native int getDbInstance(StringBuffer value, String instance);
    public static native int getDbName(StringBuffer value, String instance);
    public static native int getDbUserId(StringBuffer value, String instance);
    public static native int getAdminDN(StringBuffer value, String instance);
    public static native int getAdminPW(StringBuffer value, String instance);
    public static native int getSchemaCheck(StringBuffer value, String instance);
    public static native int getLogFile(StringBuffer value, int kind, String instance);
    public static native int getSlapdPort(StringBuffer value, String instance);
    public static native int getSlapdSecurePort(StringBuffer value, String instance);
    public static native int getDaemonPort(StringBuffer value, String instance);
    public static native int getDaemonSecurePort(StringBuffer value, String instance);
    public static native int getInstanceName(StringBuffer value, String instanceDn);
    public static native int getInstanceLocation(StringBuffer value, String instance);
    public static native int getInstanceVersion(StringBuffer value, String instance);
    public static native int getInstanceDescription(StringBuffer value, String instance);
    public static native int getServerInstanceList(Vector dns);
    public static native int getServerInstanceIPList(Vector addresses, String instance);
    public static native int querySuffixes(Vector suffixes, String instance);
    public static native int querySchemaFiles(int kind, Vector files, String instance);
    public static native int setAdminDN(String dn, String instance);
    public static native int setAdminPW(String password, String instance);
    public static native int addSuffix(String suffix, String instance);
    public static native int removeSuffix(String suffix, String instance);
    public static native int addSchemaFile(int kind, String file, String instance);
    public static native int removeSchemaFile(int kind, String file, String instance);
    public static native int setSchemaCheck(String value, String instance);
    public static native int setLogFile(String path, int kind, String instance);
    public static native int setInstanceDescription(String description, String instance);
    public static native int getInstanceSlapdPort(String instance);
    public static native int getInstanceSecureSlapdPort(String instance);
    public static native int getInstanceAdminPort(String instance);
    public static native int getInstanceSecureAdminPort(String instance);
    public static native int getPwdMinLength(String instance);
    public static native int getPwdMinAlphaChars(String instance);
    public static native int getPwdMinOtherChars(String instance);
    public static native int getPwdMaxRepeatedChars(String instance);
    public static native int getPwdMinDiffChars(String instance);
    public static native int querySlapdStatus(String instance);
    public static native boolean isProxyServer(String instance);
    public static native boolean doesDirInstExist(String instance);
    public static native boolean isDirServerInstRunning(String instance);
    public static native boolean isDatabaseConfigured(String instance);
    public static native boolean isChangeLogConfigured(String instance);
    public static native boolean isConfigPwdPolicyOn(String instance);
    public static native int queryChangeLogInfo(StringBuffer dbInstance, StringBuffer dbName, StringBuffer userId,
                                                StringBuffer password, StringBuffer maxEntries, StringBuffer maxAge,
                                                String instance);
    public static native String[] getReservedDNs();
}
