package com.orv.ldap.cfg;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.Vector;

/**
 * The failure table over every native of the tool's classes, found by
 * reflection so that none is left out: each object argument null in turn,
 * and for the instance natives an unknown instance. A refused call answers
 * -1, false or "" and leaves the other output objects empty; nothing
 * throws. Prints "FAILED ..." per case that does not hold.
 */
public class FailureTable {
    static int failures = 0, cases = 0;

    static void expect(boolean ok, String what) {
        cases++;
        if (!ok) {
            failures++;
            System.out.println("FAILED " + what);
        }
    }

    // Arguments where null is a value of the call, not a refusal: the
    // addresses to check a port on (null: all), the instance whose key
    // decrypts a backup's values (null: none).
    static final Set<String> NULL_IS_A_VALUE = Set.of(
        "isPortAvailable#4", "migGetDBInstance#3", "migGetDBName#3", "migGetDBUserName#3", "migGetDBUserPwd#3",
        "migGetAdminDN#3", "migGetAdminPW#3");
    // Refusals with an answer of their own: no instance named.
    static final Map<String, Object> OWN_ANSWER = Map.of("validateCmdUtility#0", 89);

    static Object refusal(Class<?> t) {
        if (t == int.class) return -1;
        if (t == boolean.class) return false;
        if (t == String.class) return "";
        return null;
    }

    static Object[] defaults(Method m, String text) {
        Class<?>[] ts = m.getParameterTypes();
        Object[] a = new Object[ts.length];
        for (int i = 0; i < ts.length; i++) {
            Class<?> t = ts[i];
            if (t == String.class) a[i] = text;
            else if (t == StringBuffer.class) a[i] = new StringBuffer();
            else if (t == Vector.class) a[i] = new Vector<Object>();
            else if (t == int[].class) a[i] = new int[4];
            else if (t == String[].class) a[i] = new String[0];
            else if (t == int.class) a[i] = 0;
            else if (t == long.class) a[i] = 0L;
            else if (t == boolean.class) a[i] = false;
        }
        return a;
    }

    static boolean empty(Object o) {
        return !(o instanceof StringBuffer b && b.length() > 0) && !(o instanceof Vector<?> v && !v.isEmpty());
    }

    static Object call(Method m, Object target, Object[] args) {
        try {
            return m.invoke(target, args);
        } catch (InvocationTargetException e) {
            return "threw " + e.getCause();
        } catch (IllegalAccessException e) {
            return "not callable: " + e;
        }
    }

    static List<Method> natives(Class<?> c) {
        List<Method> ms = new ArrayList<>();
        for (Method m : c.getDeclaredMethods())
            if (Modifier.isNative(m.getModifiers())) ms.add(m);
        ms.sort((x, y) -> x.toString().compareTo(y.toString()));
        return ms;
    }

    static void nulls(Class<?> c, Object target, String text) {
        for (Method m : natives(c)) {
            Class<?>[] ts = m.getParameterTypes();
            for (int i = 0; i < ts.length; i++) {
                String key = m.getName() + "#" + i;
                if (ts[i].isPrimitive() || NULL_IS_A_VALUE.contains(key)) continue;
                Object[] args = defaults(m, text);
                args[i] = null;
                Object want = OWN_ANSWER.getOrDefault(key, refusal(m.getReturnType()));
                Object got = call(m, target, args);
                expect(Objects.equals(got, want), c.getSimpleName() + "." + key + " null: " + got + ", not " + want);
                for (int j = 0; j < args.length; j++)
                    if (j != i) expect(empty(args[j]), key + " null wrote into argument " + j);
            }
        }
    }

    // Natives of the instance repository: an unregistered name is its 32.
    static final Set<String> REPOSITORY = Set.of("getInstanceName", "getInstanceLocation", "getInstanceVersion",
                                                 "getInstanceDescription", "setInstanceDescription");

    // The number natives answer -1 for what they cannot read; querySlapdStatus
    // -1; the repository's natives 32; the others the configuration's 80 or
    // false.
    static Object unknownAnswer(Method m) {
        if (m.getReturnType() == boolean.class) return false;
        String n = m.getName();
        if (REPOSITORY.contains(n)) return 32;
        boolean number = (n.startsWith("getInstance") && n.endsWith("Port")) || n.startsWith("getPwd")
                         || n.equals("querySlapdStatus");
        return number ? -1 : 80;
    }

    static void unknownInstance(String unknown) {
        Vector<Object> before = new Vector<>();
        LibInstUtils.getServerInstanceList(before);
        int calls = 0;
        for (Method m : natives(LibInstUtils.class)) {
            Class<?>[] ts = m.getParameterTypes();
            if (ts.length == 0 || ts[ts.length - 1] != String.class) continue;
            Object[] args = defaults(m, "o=bridge");   // a value a setter would take
            args[ts.length - 1] = m.getName().equals("getInstanceName") ? "cn=" + unknown + ",cn=nosuch" : unknown;
            Object got = call(m, null, args);
            Object want = unknownAnswer(m);
            calls++;
            expect(Objects.equals(got, want), m.getName() + " of an unknown instance: " + got + ", not " + want);
            for (Object a : args) expect(empty(a), m.getName() + " of an unknown instance wrote an output");
        }
        Vector<Object> after = new Vector<>();
        LibInstUtils.getServerInstanceList(after);
        expect(before.equals(after) && !LibInstUtils.doesDirInstExist(unknown),
               "calls for an unknown instance changed the repository: " + before + " -> " + after);
        System.out.println("unknown-instance natives\t" + calls + "\t");
    }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        String inst = args[0], unknown = args[1];
        int natives = 0;
        for (Class<?> c : new Class<?>[] {LibInstUtils.class, LibCmdUtils.class, LibOSUtils.class, LibPwdUtils.class,
                                          LibMigrate.class, ProxyData.class, CfgProxy.class}) {
            nulls(c, c == ProxyData.class ? new ProxyData() : null, inst);
            natives += natives(c).size();
        }
        System.out.println("natives\t" + natives + "\t");
        unknownInstance(unknown);
        System.out.println("cases\t" + cases + "\t");
        System.out.println(failures == 0 ? "all passed" : failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
