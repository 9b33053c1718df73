#!/usr/bin/env bash
# Starts Debian's Firebird 3 server on loopback when it is not running yet and
# prints the environment the database tests read (source its output, or use
# `eval "$(scripts/firebird_test_server.sh)"`). The server listens on
# 127.0.0.1:3050 only (RemoteBindAddress = localhost in Debian's firebird.conf).
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if ! pidof fbguard >/dev/null 2>&1 && ! pidof firebird >/dev/null 2>&1; then
  if [ -x /etc/init.d/firebird3.0 ]; then
    $SUDO /etc/init.d/firebird3.0 start >&2
  else
    echo "firebird_test_server: Firebird 3 is not installed (run scripts/install_deps.sh)" >&2
    exit 1
  fi
fi

# Wait until the server accepts connections on loopback.
for _ in $(seq 1 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
    break
  fi
  sleep 0.2
done

PWFILE=/etc/firebird/3.0/SYSDBA.password
pw=""
if [ -r "$PWFILE" ]; then
  pw=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PWFILE" | head -n1)
else
  pw=$($SUDO sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PWFILE" | head -n1)
fi
echo "export ZOL_FB_HOST=127.0.0.1"
echo "export ZOL_FB_USER=SYSDBA"
printf 'export ZOL_FB_PASSWORD=%q\n' "$pw"
