package com.orv.ldap.cfg;

/**
 * The classes of a tool built against other declarations: output objects of
 * any class reach the natives, which must refuse those without the method.
 */
public class LibInstUtils {
    public static native int getDbName(Object value, String instance);
    public static native int querySuffixes(Object suffixes, String instance);
}
