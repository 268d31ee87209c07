package com.orv.ldap.cfg;

/** As LibInstUtils here: the operating-system native with an output object. */
public class LibOSUtils {
    public static native int getAvailableIPAddresses(Object addresses);
}
