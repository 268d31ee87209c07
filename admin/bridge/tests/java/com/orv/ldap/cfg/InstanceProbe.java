package com.orv.ldap.cfg;

import java.util.Vector;

/**
 * Prints every instance native's answer for one instance as
 * "name<TAB>result<TAB>value" lines for the test that made the instance to
 * compare with the libraries; checks the failure cases itself and prints
 * "FAILED ..." for each that does not hold.
 */
public class InstanceProbe {
    static void out(String name, Object rc, Object value) {
        System.out.println(name + "\t" + rc + "\t" + value);
    }

    static String join(Vector<?> v) { return String.join("|", v.stream().map(Object::toString).toList()); }

    interface SbNative { int call(StringBuffer b, String inst); }
    interface VecNative { int call(Vector<?> v, String inst); }

    static void sb(String name, SbNative n, String inst) {
        StringBuffer b = new StringBuffer("<");   // appended after what it holds
        out(name, n.call(b, inst), b);
    }

    static void vec(String name, VecNative n, String inst) {
        Vector<Object> v = new Vector<>();
        out(name, n.call(v, inst), join(v));
    }

    static int failures = 0;
    static void expect(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED " + what);
        }
    }

    static void failureCases(String inst, String unknown) {
        String[] names = {"getDbName", "getAdminDN", "getSlapdPort", "getInstanceVersion"};
        SbNative[] sbs = {LibInstUtils::getDbName, LibInstUtils::getAdminDN, LibInstUtils::getSlapdPort,
                          LibInstUtils::getInstanceVersion};
        for (int i = 0; i < sbs.length; i++) {
            expect(sbs[i].call(null, inst) == -1, names[i] + " with a null buffer");
            expect(sbs[i].call(new StringBuffer(), null) == -1, names[i] + " with a null instance");
        }
        expect(LibInstUtils.querySuffixes(null, inst) == -1, "querySuffixes(null)");
        expect(LibInstUtils.getServerInstanceList(null) == -1, "getServerInstanceList(null)");
        StringBuffer b = new StringBuffer();
        expect(LibInstUtils.getDbName(b, unknown) == 80 && b.length() == 0, "getDbName of an unknown instance");
        Vector<Object> v = new Vector<>();
        expect(LibInstUtils.querySchemaFiles(0, v, unknown) == 80 && v.isEmpty(), "querySchemaFiles of an unknown instance");
        expect(LibInstUtils.getInstanceSlapdPort(unknown) == -1, "getInstanceSlapdPort of an unknown instance");
        expect(LibInstUtils.querySlapdStatus(unknown) == -1, "querySlapdStatus of an unknown instance");
        expect(!LibInstUtils.doesDirInstExist(unknown), "doesDirInstExist of an unknown instance");
        expect(!LibInstUtils.isDirServerInstRunning(unknown), "isDirServerInstRunning of an unknown instance");
        expect(!LibInstUtils.isDatabaseConfigured(null), "isDatabaseConfigured(null)");
        expect(LibInstUtils.setAdminDN(null, inst) == -1, "setAdminDN(null)");
        expect(LibInstUtils.queryChangeLogInfo(new StringBuffer(), null, new StringBuffer(), new StringBuffer(),
                                               new StringBuffer(), new StringBuffer(), inst) == -1,
               "queryChangeLogInfo with a null buffer");
    }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        String mode = args[0], inst = args[1];
        if (mode.equals("failures")) {
            failureCases(inst, args[2]);
            System.out.println(failures == 0 ? "all passed" : failures + " failed");
            System.exit(failures == 0 ? 0 : 1);
        }
        if (mode.equals("setpw")) {   // setAdminPW args[2], then an over-long one
            out("setAdminPW", LibInstUtils.setAdminPW(args[2], inst), "");
            out("setAdminPW.long", LibInstUtils.setAdminPW("x".repeat(256), inst), "");
            sb("getAdminPW", LibInstUtils::getAdminPW, inst);
            return;
        }
        if (mode.equals("status")) {
            out("querySlapdStatus", LibInstUtils.querySlapdStatus(inst), "");
            out("isDirServerInstRunning", LibInstUtils.isDirServerInstRunning(inst), "");
            return;
        }
        sb("getDBInstance", LibInstUtils::getDBInstance, inst);
        sb("getDbInstance", LibInstUtils::getDbInstance, inst);
        sb("getDbName", LibInstUtils::getDbName, inst);
        sb("getDbUserId", LibInstUtils::getDbUserId, inst);
        sb("getAdminDN", LibInstUtils::getAdminDN, inst);
        sb("getAdminPW", LibInstUtils::getAdminPW, inst);
        sb("getSchemaCheck", LibInstUtils::getSchemaCheck, inst);
        sb("getLogFile", (b, i) -> LibInstUtils.getLogFile(b, 0, i), inst);
        sb("getSlapdPort", LibInstUtils::getSlapdPort, inst);
        sb("getSlapdSecurePort", LibInstUtils::getSlapdSecurePort, inst);
        sb("getDaemonPort", LibInstUtils::getDaemonPort, inst);
        sb("getDaemonSecurePort", LibInstUtils::getDaemonSecurePort, inst);
        sb("getInstanceLocation", LibInstUtils::getInstanceLocation, inst);
        sb("getInstanceVersion", LibInstUtils::getInstanceVersion, inst);
        sb("getInstanceDescription", LibInstUtils::getInstanceDescription, inst);
        Vector<Object> dns = new Vector<>();
        out("getServerInstanceList", LibInstUtils.getServerInstanceList(dns), join(dns));
        for (Object dn : dns) sb("getInstanceName", LibInstUtils::getInstanceName, dn.toString());
        vec("getServerInstanceIPList", LibInstUtils::getServerInstanceIPList, inst);
        vec("querySuffixes", LibInstUtils::querySuffixes, inst);
        vec("querySchemaFiles", (v, i) -> LibInstUtils.querySchemaFiles(0, v, i), inst);
        out("getInstanceSlapdPort", LibInstUtils.getInstanceSlapdPort(inst), "");
        out("getInstanceSecureSlapdPort", LibInstUtils.getInstanceSecureSlapdPort(inst), "");
        out("getInstanceAdminPort", LibInstUtils.getInstanceAdminPort(inst), "");
        out("getInstanceSecureAdminPort", LibInstUtils.getInstanceSecureAdminPort(inst), "");
        out("getPwdMinLength", LibInstUtils.getPwdMinLength(inst), "");
        out("getPwdMinAlphaChars", LibInstUtils.getPwdMinAlphaChars(inst), "");
        out("getPwdMinOtherChars", LibInstUtils.getPwdMinOtherChars(inst), "");
        out("getPwdMaxRepeatedChars", LibInstUtils.getPwdMaxRepeatedChars(inst), "");
        out("getPwdMinDiffChars", LibInstUtils.getPwdMinDiffChars(inst), "");
        out("querySlapdStatus", LibInstUtils.querySlapdStatus(inst), "");
        out("isProxyServer", LibInstUtils.isProxyServer(inst), "");
        out("doesDirInstExist", LibInstUtils.doesDirInstExist(inst), "");
        out("isDirServerInstRunning", LibInstUtils.isDirServerInstRunning(inst), "");
        out("isDatabaseConfigured", LibInstUtils.isDatabaseConfigured(inst), "");
        out("isChangeLogConfigured", LibInstUtils.isChangeLogConfigured(inst), "");
        out("isConfigPwdPolicyOn", LibInstUtils.isConfigPwdPolicyOn(inst), "");
        StringBuffer[] cl = new StringBuffer[6];
        for (int i = 0; i < 6; i++) cl[i] = new StringBuffer();
        int rc = LibInstUtils.queryChangeLogInfo(cl[0], cl[1], cl[2], cl[3], cl[4], cl[5], inst);
        out("queryChangeLogInfo", rc, String.join("|", java.util.Arrays.stream(cl).map(StringBuffer::toString).toList()));
        String[] reserved = LibInstUtils.getReservedDNs();
        out("getReservedDNs", reserved == null ? -1 : reserved.length, reserved == null ? "" : String.join("|", reserved));
        // Setters, each read back.
        out("setAdminDN", LibInstUtils.setAdminDN("cn=other admin", inst), "");
        sb("getAdminDN.after", LibInstUtils::getAdminDN, inst);
        out("setAdminDN.long", LibInstUtils.setAdminDN("cn=" + "a".repeat(1021), inst), "");
        sb("getAdminDN.afterLong", LibInstUtils::getAdminDN, inst);
        out("addSuffix", LibInstUtils.addSuffix("o=bridge", inst), "");
        vec("querySuffixes.added", LibInstUtils::querySuffixes, inst);
        out("removeSuffix", LibInstUtils.removeSuffix("o=bridge", inst), "");
        vec("querySuffixes.removed", LibInstUtils::querySuffixes, inst);
        out("setSchemaCheck", LibInstUtils.setSchemaCheck("V2", inst), "");
        sb("getSchemaCheck.after", LibInstUtils::getSchemaCheck, inst);
        out("setLogFile", LibInstUtils.setLogFile("/tmp/bridge-slapd.log", 0, inst), "");
        sb("getLogFile.after", (b, i) -> LibInstUtils.getLogFile(b, 0, i), inst);
        out("setInstanceDescription", LibInstUtils.setInstanceDescription("set through the bridge", inst), "");
        sb("getInstanceDescription.after", LibInstUtils::getInstanceDescription, inst);
    }
}
