#!/bin/sh
# Runs a Windows program of the cross build under wine, in the build's own
# wine prefix, which it makes first when it is not there yet:
#   wine_run.sh WINE PREFIX [PROGRAM [ARGUMENTS...]]
# Without a program it only makes the prefix. Its first start (wineboot)
# can take minutes on a busy machine, so nothing here times out; parallel
# runs wait for it under a lock. The program's exit status is returned, and
# its output, stdout and stderr each whole.
set -eu
wine=$1
prefix=$2
shift 2

export WINEPREFIX="$prefix"
export WINEARCH=win64
# No offer to install Mono or Gecko, no window: the programs are console ones.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG="${WINEDEBUG:--all}"

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/velmora-ready" ]; then
    rm -rf "$prefix"
    WINEDEBUG=-all "$wine" wineboot --init
    # The prefix is complete once the server that wrote it has gone.
    server="$(dirname "$wine")/wineserver"
    [ -x "$server" ] || server=wineserver
    "$server" --wait
    touch "$prefix/velmora-ready"
  fi
) 9>"$prefix.lock"

if [ "$#" -gt 0 ]; then
  # Now and then wine fails to start a program at all, while its server
  # comes or goes: an error status and not a byte of output. Such a start is
  # made once more. A program that ran prints something (every test program
  # does), so its status stands as it is.
  out="$(mktemp)"
  err="$(mktemp)"
  trap 'rm -f "$out" "$err"' EXIT
  status=0
  "$wine" "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine_run.sh: $1 gave status $status and no output; starting it once more" >&2
    status=0
    "$wine" "$@" >"$out" 2>"$err" || status=$?
  fi
  cat "$out"
  cat "$err" >&2
  exit "$status"
fi
