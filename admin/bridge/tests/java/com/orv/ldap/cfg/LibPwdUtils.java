package com.orv.ldap.cfg;

/** The password-quality natives as the configuration tool declares them. */
public class LibPwdUtils {
    public static native boolean verifyMinAlphaChars(String password, int minimum);
    public static native boolean verifyMinOtherChars(String password, int minimum);
    public static native boolean verifyMinDiffChars(String password, String oldPassword, int minimum);
    public static native boolean verifyMaxRepeatedChars(String password, int maximum);
}
