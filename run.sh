#!/bin/sh
# run.sh - install dependencies, build, and run the suite's main job: a
# directory server instance on the relational store, with a PostgreSQL
# cluster of its own, answering LDAP on loopback in the foreground.
#
# The first run makes the instance (under build/instance unless --dir is
# given), prints the administrator's generated password once (it is kept
# in admin.pw, mode 0600) and loads a generated sample directory of 10,000
# entries with the bulk loader (massimport) before the server first starts.
# Later runs start the same instance. Every run prints
# the URLs to connect to (ldap with StartTLS, ldaps) on lines of their
# own. Ctrl-C stops the server and the cluster. Run it as root: it
# installs packages, makes the instance's owner account and the group
# wevldap when missing, and makes the instance with the instance tools
# (the build tree is the installation): its entry in the machine's
# instance repository under /opt/ORV, the owner's database instance and
# its services in /etc/services.
#
# Options (see scripts/instance.py --help): --dir, --name, --port,
# --secure-port, --suffix, --admin-dn, --password-file,
# --owner-password-file, --no-sample,
# --sample-entries N, --cache-entries N, --cache-memory MB (the store's caches
# sized to that much of the server's memory).
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec /usr/bin/python3 scripts/instance.py --build "$(pwd)/build" --sample-entries 10000 "$@"
