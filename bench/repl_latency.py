#!/usr/bin/python3
"""repl_latency.py - commit-to-visible latency of replication at a fixed
offered rate: adds made on the supplier one at a time on a schedule
(RATE a second for SECONDS, open loop: a late add does not move the next
one), each timed when the supplier answers it (committed there), and a
watcher on the consumer that searches for the added entries not yet seen,
timing each when it first shows. Prints one line: the median and the 99th
percentile of the latencies in milliseconds, the adds made, those not
seen within TIMEOUT seconds of the last add, and the rate the adds were
made at (below RATE when the supplier's answers fell behind the
schedule).

    repl_latency.py SUPPLIER-URL SUPPLIER-BIND CONSUMER-URL CONSUMER-BIND TAG
                    [--rate R] [--seconds S] [--timeout T] [--base DN]

The password of both binds is "secret".
"""
import argparse
import statistics
import threading
import time

import ldap


def connect(url, dn):
    c = ldap.initialize(url)
    c.protocol_version = 3
    c.simple_bind_s(dn, "secret")
    return c


def main():
    p = argparse.ArgumentParser()
    p.add_argument("supplier")
    p.add_argument("sbind")
    p.add_argument("consumer")
    p.add_argument("cbind")
    p.add_argument("tag")
    p.add_argument("--rate", type=float, default=20)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--base", default="ou=people,o=bench")
    a = p.parse_args()
    n = max(1, int(a.rate * a.seconds))
    committed = [None] * n
    seen = [None] * n
    lock = threading.Lock()
    done = threading.Event()

    def watch():
        c = connect(a.consumer, a.cbind)
        while True:
            with lock:
                waiting = [i for i in range(n) if committed[i] is not None and seen[i] is None][:50]
            if not waiting:
                if done.is_set():
                    return
                time.sleep(0.002)
                continue
            flt = "(|" + "".join(f"(cn={a.tag}-{i})" for i in waiting) + ")"
            try:
                rows = c.search_s(a.base, ldap.SCOPE_ONELEVEL, flt, ["cn"])
            except ldap.LDAPError:
                rows = []
            now = time.monotonic()
            with lock:
                for _, attrs in rows:
                    i = int(attrs["cn"][0].decode().rsplit("-", 1)[1])
                    if seen[i] is None:
                        seen[i] = now
            if done.is_set() and time.monotonic() > deadline[0]:
                return
            time.sleep(0.002)

    deadline = [float("inf")]
    watcher = threading.Thread(target=watch)
    watcher.start()
    s = connect(a.supplier, a.sbind)
    t0 = time.monotonic()
    for i in range(n):
        wait = t0 + i / a.rate - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        cn = f"{a.tag}-{i}".encode()
        s.add_s(f"cn={a.tag}-{i},{a.base}", [("objectClass", [b"person"]), ("cn", [cn]), ("sn", [b"s"])])
        t = time.monotonic()
        with lock:
            committed[i] = t
    made = n / max(time.monotonic() - t0, 1e-9)
    deadline[0] = time.monotonic() + a.timeout
    done.set()
    watcher.join()
    lat = [(seen[i] - committed[i]) * 1000 for i in range(n) if seen[i] is not None]
    lost = n - len(lat)
    if lat:
        lat.sort()
        print(f"{statistics.median(lat):.1f} {lat[min(len(lat) - 1, int(len(lat) * 0.99))]:.1f} {n} {lost} {made:.1f}")
    else:
        print(f"0 0 {n} {lost} {made:.1f}")


if __name__ == "__main__":
    main()
