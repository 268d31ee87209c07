#!/usr/bin/env python3
"""check_leftovers.py - fail a test run that left processes of its tests
running.

Usage: check_leftovers.py RUN_PID ROOT [TMPDIR]

Lists every process started after the process RUN_PID (the run's script)
that is no ancestor of this one and that is a test's: its command line
or its environment (the tests are given the build's folders there) names
a build directory under ROOT or the run's temporary folder TMPDIR (every
test's folders are made there, and the tests' programs inherit it). Without
TMPDIR, a command line naming a test instance's data folder (.../qxhome/...)
or a test peer's temporary folder counts too: that is meant for a machine
where this run is the only one. Exit status 1 when there is one, else 0.
"""
import os
import sys

FOLDERS = ("/qxhome/", "/wev-pg-", "/wev-slapd")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first)."""
    text = read("/proc/%s/stat" % pid)
    close = text.rfind(b")")
    return text[close + 2:].split() if close >= 0 else []


def started(pid):
    fields = stat_fields(pid)
    return int(fields[19]) if len(fields) > 19 else None


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        fields = stat_fields(pid)
        if len(fields) < 2:
            break
        pid = int(fields[1])
    return pids


def main(run_pid, root, tmp=None):
    since = started(run_pid)
    if since is None:
        print("check_leftovers: no process %s" % run_pid, file=sys.stderr)
        return 2
    builds = os.path.join(os.path.realpath(root), "build").encode()
    mine = ancestors()
    left = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        fields = stat_fields(name)
        if len(fields) < 20 or fields[0] == b"Z" or int(fields[19]) < since:
            continue
        cmd = read("/proc/%s/cmdline" % name).replace(b"\0", b" ").strip()
        if not cmd:
            continue  # a kernel thread
        env = read("/proc/%s/environ" % name)
        if tmp:
            theirs = tmp.encode() in cmd or tmp.encode() in env
        else:
            theirs = any(f.encode() in cmd for f in FOLDERS)
        if builds in cmd or builds in env or theirs:
            left.append("%s %s" % (name, cmd.decode(errors="replace")))
    for line in left:
        print("check_leftovers: left running: " + line, file=sys.stderr)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
