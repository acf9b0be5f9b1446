#!/bin/sh
# isolated.sh LOCK [--wine TEMPLATE PREFIX] COMMAND [ARGUMENT...]
#
# Runs COMMAND, a test that starts the program, in a network namespace of its own with only
# loopback up: there it has 127.0.0.1:4587 to itself, beside the other tests and beside any
# helpsite that already runs on the machine.
#
# With --wine the Windows executable runs in the Wine prefix PREFIX, handed to the test as
# HELPSITE_WINEPREFIX. Wine's sockets are made by the wineserver of a prefix, and that one
# wineserver serves every namespace that uses the prefix, so each test has a prefix of its own:
# a copy of TEMPLATE, made on first use and again once Wine has updated the template. Making a
# prefix takes Wine about 10 s; a copy takes a fraction of a second. The copy links system32,
# most of a prefix, which Wine only reads once the prefix is made.
#
# Where the system refuses user namespaces, COMMAND runs in the caller's network instead, one
# such test at a time under the file lock LOCK, and says so.
set -eu

lock=$1
shift
if [ "$1" = --wine ]; then
  template=$2
  prefix=$3
  shift 3
  if [ ! -d "$prefix" ] || ! cmp -s "$template/.update-timestamp" "$prefix/.update-timestamp"; then
    rm -rf "$prefix" "$prefix.new"
    mkdir -p "$prefix.new/drive_c/windows"
    # Without the template's "wineserver" file the copy names a server folder of its own.
    (cd "$template" && tar -cf - --exclude=./wineserver --exclude=./drive_c/windows/system32 .) |
      (cd "$prefix.new" && tar -xf -)
    cp -al "$template/drive_c/windows/system32" "$prefix.new/drive_c/windows/"
    mv "$prefix.new" "$prefix"
  fi
  # A wineserver that an interrupted run left behind would still serve that run's namespace.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  export HELPSITE_WINEPREFIX="$prefix"
fi

# Ends what the test left running in its prefix: the Windows process outlives a killed loader,
# and the shell's browser helper (winebrowser) that it started may wait on for ever.
end_wine() {
  if [ -n "${HELPSITE_WINEPREFIX:-}" ]; then
    WINEPREFIX=$HELPSITE_WINEPREFIX wineserver -k 2>/dev/null || true
  fi
}

if unshare -rn ip link set lo up 2>/dev/null; then
  status=0
  unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@" || status=$?
  end_wine
  exit "$status"
fi

echo "isolated.sh: this system refuses network namespaces (unshare -rn), so this test runs in" \
  "the shared network, one such test at a time, on 127.0.0.1:4587"
status=0
flock "$lock" sh -c '
  if [ -n "$(ss -Hltn "sport = :4587")" ]; then
    echo "isolated.sh: another program already listens on port 4587; stop it or run the tests" \
      "where network namespaces are allowed" >&2
    exit 1
  fi
  exec "$@"' sh "$@" || status=$?
end_wine
exit "$status"
