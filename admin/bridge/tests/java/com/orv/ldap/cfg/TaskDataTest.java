package com.orv.ldap.cfg;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/** The task-data natives and killTask, run under -Xcheck:jni. */
public class TaskDataTest {
    static int failures = 0;

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    static void eq(Object want, Object got, String what) {
        check(want == null ? got == null : want.equals(got), what + ": want <" + want + "> got <" + got + ">");
    }

    static String pairs(ProxyData d) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < d.getNameValuePairSize(); i++)
            b.append(d.getNameOfPair(i)).append('=').append(d.getValueOfPair(i)).append(';');
        return b.toString();
    }

    // A path of exactly len bytes inside dir, its directories made.
    static String pathOfLength(Path dir, int len) throws Exception {
        StringBuilder p = new StringBuilder(dir.toString());
        while (len - p.length() > 201) {
            p.append('/').append("d".repeat(199));
            Files.createDirectories(Path.of(p.toString()));
        }
        int rest = len - p.length() - 1;
        p.append('/').append("f".repeat(rest));
        return p.toString();
    }

    static void roundTrip(Path dir) {
        ProxyData d = new ProxyData();
        d.TaskCommand = "instcreate -i inst1 -w \u00e9t\u00e9";
        d.PID = 4242;
        d.TaskPID = -3;
        d.StartTime = 0x100000005L;   // the file keeps the low 32 bits
        d.StopTime = 0xFFFFFFFFL;     // which read back with their sign
        d.ReturnCode = 7;
        d.setNameValuePair("b", "2");
        d.setNameValuePair("a", "line1\nline2: x");
        d.setNameValuePair("", "an empty name is skipped");
        d.setNameValuePair("empty", "");
        d.setNameValuePair("nul", null);  // a null value becomes ""
        String file = dir.resolve("task").toString();
        eq(0, d.writeData(file), "writeData");

        ProxyData r = new ProxyData();
        eq(0, r.readData(file), "readData");
        eq(d.TaskCommand, r.TaskCommand, "command");
        eq(4242, r.PID, "PID");
        eq(-3, r.TaskPID, "TaskPID");
        eq(5L, r.StartTime, "StartTime");
        eq(-1L, r.StopTime, "StopTime");
        eq(7, r.ReturnCode, "ReturnCode");
        eq("b=2;a=line1\nline2: x;empty=;nul=;", pairs(r), "pairs");

        ProxyData n = new ProxyData();   // a null command is written as ""
        eq(0, n.writeData(file), "writeData of a null command");
        ProxyData rn = new ProxyData();
        rn.TaskCommand = "before";
        eq(0, rn.readData(file), "readData of an empty record");
        eq("", rn.TaskCommand, "empty command");
        eq("", pairs(rn), "no pairs");
    }

    static void nameLengths(Path dir) throws Exception {
        ProxyData d = new ProxyData();
        d.TaskCommand = "cmd";
        d.PID = 9;
        String ok = pathOfLength(dir, 510);
        eq(510, ok.getBytes("UTF-8").length, "510-byte name");
        eq(0, d.writeData(ok), "writeData of a 510-byte name");
        ProxyData r = new ProxyData();
        eq(0, r.readData(ok), "readData of a 510-byte name");
        eq(9, r.PID, "PID through a 510-byte name");

        String tooLong = pathOfLength(dir, 511);
        eq(-1, d.writeData(tooLong), "writeData of a 511-byte name");
        check(!new File(tooLong).exists(), "nothing written under a 511-byte name");
        ProxyData u = new ProxyData();
        u.TaskCommand = "kept";
        u.PID = 5;
        eq(-1, u.readData(tooLong), "readData of a 511-byte name");
        eq("kept", u.TaskCommand, "object untouched by a refused read");
        eq(5, u.PID, "PID untouched by a refused read");

        eq(-1, d.writeData(null), "writeData(null)");
        eq(-1, u.readData(null), "readData(null)");
        eq("kept", u.TaskCommand, "object untouched by readData(null)");
    }

    static void missingFile(Path dir) {
        ProxyData r = new ProxyData();
        r.TaskCommand = "old";
        r.PID = r.TaskPID = r.ReturnCode = 3;
        r.StartTime = r.StopTime = 3;
        check(r.readData(dir.resolve("absent").toString()) != 0, "readData of a missing file fails");
        eq("", r.TaskCommand, "command emptied");
        check(r.PID == 0 && r.TaskPID == 0 && r.ReturnCode == 0 && r.StartTime == 0 && r.StopTime == 0,
              "numbers emptied");
    }

    static void killTask() throws Exception {
        Process other = null;
        if (new File("/usr/bin/setpriv").exists() && "root".equals(System.getProperty("user.name"))) {
            other = new ProcessBuilder("/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       "sleep", "600").start();
        } else {
            System.out.println("note: not root, the other-user case of killTask is not exercised");
        }
        Process child = new ProcessBuilder("sleep", "600").start();
        CfgProxy.killTask(0);
        CfgProxy.killTask(-5);
        CfgProxy.killTask(1);
        CfgProxy.killTask((int) ProcessHandle.current().pid());   // itself: not a descendant
        ProcessHandle.current().parent().ifPresent(p -> CfgProxy.killTask((int) p.pid()));
        if (other != null) {
            // setpriv replaced itself with sleep: the same pid, another user.
            // Until it has (a minute at most: a deadline, not a count of tries).
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
            while (System.nanoTime() < end
                   && !Files.readString(Path.of("/proc/" + other.pid() + "/cmdline")).startsWith("sleep"))
                Thread.sleep(10);
            CfgProxy.killTask((int) other.pid());
        }
        CfgProxy.killTask((int) child.pid());
        check(child.waitFor(60, TimeUnit.SECONDS), "child ended by killTask");
        eq(143, child.exitValue(), "child ended by signal 15");
        if (other != null) {
            check(other.isAlive(), "another user's process left alone");
            other.destroyForcibly().waitFor();
        }
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("confbridge");
        Path dir = Files.createTempDirectory("confbridge");
        try {
            roundTrip(dir);
            nameLengths(dir);
            missingFile(dir);
            killTask();
        } finally {
            try (var walk = Files.walk(dir)) {
                walk.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        System.out.println(failures == 0 ? "all passed" : failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
