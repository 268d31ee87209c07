package com.orv.ldap.cfg;

/** The tool's runner of helper programs. */
public class CfgProxy {
    public static native void killTask(int pid);
}
