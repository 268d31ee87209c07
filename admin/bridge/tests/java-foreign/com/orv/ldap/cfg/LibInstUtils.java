package com.orv.ldap.cfg;

/**
 * The classes of a tool built against other declarations: output objects of
 * any class reach the natives, which must refuse those without the method.
 * Every instance native with an output object.
 */
public class LibInstUtils {
    public static native int getDBInstance(Object value, String instance);
    public static native int getDbInstance(Object value, String instance);
    public static native int getDbName(Object value, String instance);
    public static native int getDbUserId(Object value, String instance);
    public static native int getAdminDN(Object value, String instance);
    public static native int getAdminPW(Object value, String instance);
    public static native int getSchemaCheck(Object value, String instance);
    public static native int getLogFile(Object value, int kind, String instance);
    public static native int getSlapdPort(Object value, String instance);
    public static native int getSlapdSecurePort(Object value, String instance);
    public static native int getDaemonPort(Object value, String instance);
    public static native int getDaemonSecurePort(Object value, String instance);
    public static native int getInstanceName(Object value, String instanceDn);
    public static native int getInstanceLocation(Object value, String instance);
    public static native int getInstanceVersion(Object value, String instance);
    public static native int getInstanceDescription(Object value, String instance);
    public static native int getServerInstanceList(Object dns);
    public static native int getServerInstanceIPList(Object addresses, String instance);
    public static native int querySuffixes(Object suffixes, String instance);
    public static native int querySchemaFiles(int kind, Object files, String instance);
    public static native int queryChangeLogInfo(Object dbInstance, Object dbName, Object userId, Object password, Object maxEntries, Object maxAge, String instance);
}
