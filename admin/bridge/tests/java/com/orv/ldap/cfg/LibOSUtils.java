package com.orv.ldap.cfg;

import java.util.Vector;

/** The operating-system natives as the configuration tool declares them. */
public class LibOSUtils {
    public static native boolean isRDBMComponentInstalled();
    public static native boolean isValidInstanceName(String name);
    public static native int getAvailableIPAddresses(Vector addresses);
    public static native String getWEVHome();
    public static native int isValidUser(String user, String password);
    public static native boolean doesUserExist(String user);
    public static native boolean isEnoughDriveSpace(long megabytes, String path);
    public static native String GetQX7Home();
    public static native String GetLocalDrives();
    public static native boolean isMemberOfGroup(String user, String group);
    public static native String getUserHomeDirectory(String user);
    public static native String getUsersPrimaryGroup(String user);
    public static native boolean isMemberOfWinAdminsGroup();
}
