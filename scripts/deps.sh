#!/bin/sh
# deps.sh - install what the build, the tests and run.sh need, from Debian's
# packages. Idempotent, and quick when everything is present.
set -eu

PACKAGES="
build-essential cmake pkg-config clang libclang-rt-14-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
libssl-dev openssl libcrypt-dev libpq-dev
postgresql postgresql-contrib
slapd ldap-utils libldap-dev python3 python3-ldap python3-pyasn1 locales
libsasl2-modules sasl2-bin
util-linux iproute2 procps dnsmasq-base libcap2-bin
ksh shellcheck
openjdk-17-jdk-headless
odbc-postgresql unixodbc
locales
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "deps.sh: installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# Packages such as slapd and postgresql would start their own system
# services on installation; the tests start private instances instead.
made_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  made_policy=1
fi
cleanup() { [ $made_policy -eq 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d; true; }
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -q --no-install-recommends $missing; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
