package com.orv.ldap.cfg;

/** The command-utility natives as the configuration tool declares them. */
public class LibCmdUtils {
    public static native boolean isDBInstanceAvailable(String dbInstance);
    public static native boolean isValidateSaltValue(String salt);
    public static native boolean isValidEncryptionSeed(String seed);
    public static native boolean isPortAvailable(String instance, int port, boolean secure, boolean admin,
                                                 String[] listenAddresses);
    public static native int generatePorts(int[] ports);
    public static native boolean canWriteToInstRepository();
    public static native boolean canReadInstRepository();
    public static native int validateCmdUtility(String instance);
    public static native boolean isCurrentProcessOwnerRoot();
}
