package com.orv.ldap.cfg;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Set;
import java.util.Vector;

/**
 * Output objects without append or addElement, for every native that takes
 * one: in each output place in turn a plain Object and an object of the
 * other output class, the right ones elsewhere. Each call ends with the
 * VM's NoSuchMethodError (the native answered -1 or false).
 */
public class ForeignProbe {
    static int failures = 0, cases = 0;

    // The natives whose output objects are Vectors; the others take StringBuffers.
    static final Set<String> VECTORS = Set.of("getServerInstanceList", "getServerInstanceIPList", "querySuffixes",
                                              "querySchemaFiles", "getAvailableIPAddresses");

    static void refused(Method m, Object[] args, String what) {
        cases++;
        try {
            Object got = m.invoke(null, args);
            failures++;
            System.out.println("FAILED " + what + " returned " + got + " without an error");
        } catch (InvocationTargetException e) {
            if (!(e.getCause() instanceof NoSuchMethodError)) {
                failures++;
                System.out.println("FAILED " + what + " threw " + e.getCause());
            }
        } catch (IllegalAccessException e) {
            failures++;
            System.out.println("FAILED " + what + " not callable: " + e);
        }
    }

    public static void main(String[] args) {
        System.loadLibrary("confbridge");
        int natives = 0;
        for (Class<?> c : new Class<?>[] {LibInstUtils.class, LibMigrate.class, LibOSUtils.class}) {
            for (Method m : c.getDeclaredMethods()) {
                if (!Modifier.isNative(m.getModifiers())) continue;
                natives++;
                boolean vector = VECTORS.contains(m.getName());
                Class<?>[] ts = m.getParameterTypes();
                for (int i = 0; i < ts.length; i++) {
                    if (ts[i] != Object.class) continue;
                    Object[] wrongs = {new Object(), vector ? new StringBuffer() : new Vector<Object>()};
                    for (Object wrong : wrongs) {
                        Object[] a = new Object[ts.length];
                        for (int j = 0; j < ts.length; j++) {
                            if (ts[j] == Object.class) a[j] = vector ? new Vector<Object>() : new StringBuffer();
                            else if (ts[j] == String.class) a[j] = "/nonexistent";
                            else if (ts[j] == int.class) a[j] = 0;
                        }
                        a[i] = wrong;
                        refused(m, a, c.getSimpleName() + "." + m.getName() + " with a " +
                                wrong.getClass().getSimpleName() + " as argument " + i);
                    }
                }
            }
        }
        System.out.println("natives with output objects " + natives + ", cases " + cases);
        System.out.println(failures == 0 ? "all passed" : failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
