package com.orv.ldap.cfg;

import java.util.Vector;

/**
 * Prints every instance native's answer for one instance as
 * "name<TAB>result<TAB>value" lines for the test that made the instance to
 * compare with the libraries: the getters ("read"), the setters ("set"), the
 * password ("setpw") and the server's state ("status").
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

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        String mode = args[0], inst = args[1];
        if (mode.equals("setpw")) {   // setAdminPW args[2], read back
            out("setAdminPW", LibInstUtils.setAdminPW(args[2], inst), "");
            sb("getAdminPW", LibInstUtils::getAdminPW, inst);
            return;
        }
        if (mode.equals("set")) {
            setters(inst, java.util.Arrays.copyOfRange(args, 2, 6));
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
    }

    // Each setter read back, an over-long value after it refused; then the
    // values as they were (args: admin DN, schema check, log file, description).
    static void setters(String inst, String[] was) {
        out("setAdminDN", LibInstUtils.setAdminDN("cn=other admin", inst), "");
        sb("getAdminDN.after", LibInstUtils::getAdminDN, inst);
        out("setAdminDN.long", LibInstUtils.setAdminDN("cn=" + "a".repeat(1021), inst), "");
        sb("getAdminDN.afterLong", LibInstUtils::getAdminDN, inst);
        out("addSuffix", LibInstUtils.addSuffix("o=bridge", inst), "");
        vec("querySuffixes.added", LibInstUtils::querySuffixes, inst);
        out("addSuffix.long", LibInstUtils.addSuffix("o=" + "b".repeat(1022), inst), "");
        out("removeSuffix", LibInstUtils.removeSuffix("o=bridge", inst), "");
        vec("querySuffixes.removed", LibInstUtils::querySuffixes, inst);
        out("addSchemaFile", LibInstUtils.addSchemaFile(0, "/home/bridge/V3.bridge.at", inst), "");
        vec("querySchemaFiles.added", (v, i) -> LibInstUtils.querySchemaFiles(0, v, i), inst);
        out("addSchemaFile.long", LibInstUtils.addSchemaFile(0, "/" + "f".repeat(511), inst), "");
        out("removeSchemaFile", LibInstUtils.removeSchemaFile(0, "/home/bridge/V3.bridge.at", inst), "");
        vec("querySchemaFiles.removed", (v, i) -> LibInstUtils.querySchemaFiles(0, v, i), inst);
        out("setSchemaCheck", LibInstUtils.setSchemaCheck("V2", inst), "");
        sb("getSchemaCheck.after", LibInstUtils::getSchemaCheck, inst);
        out("setLogFile", LibInstUtils.setLogFile("/tmp/bridge-slapd.log", 0, inst), "");
        sb("getLogFile.after", (b, i) -> LibInstUtils.getLogFile(b, 0, i), inst);
        out("setInstanceDescription", LibInstUtils.setInstanceDescription("set through the bridge", inst), "");
        sb("getInstanceDescription.after", LibInstUtils::getInstanceDescription, inst);
        out("restored", LibInstUtils.setAdminDN(was[0], inst) + "/" + LibInstUtils.setSchemaCheck(was[1], inst) + "/" +
            LibInstUtils.setLogFile(was[2], 0, inst) + "/" + LibInstUtils.setInstanceDescription(was[3], inst), "");
    }
}
