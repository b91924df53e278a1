#!/bin/sh
# Usage: virtual_screen.sh WIDTHxHEIGHTxDEPTH COMMAND [ARGUMENT...]
#
# Runs COMMAND on a virtual X screen of its own and exits with COMMAND's status. The server picks
# a free display number itself and writes it to us when it is ready (-displayfd), so window tests
# running side by side never race for a number, as a search for a free lock file does. Exits 97
# when the server did not start. Any DISPLAY of the caller is replaced.
set -u
geometry="$1"
shift
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kz-screen.XXXXXX")" || exit 97
: >"$scratch/display" # before the server starts: the wait below reads it at once
Xvfb -displayfd 3 -nolisten tcp -screen 0 "$geometry" 3>"$scratch/display" \
  >"$scratch/server.log" 2>&1 &
server=$!
stop_server() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap 'stop_server; exit 143' TERM INT HUP

# The number arrives with its newline once the server accepts connections: up to 30 s.
i=0
while ! grep -qx '[0-9][0-9]*' "$scratch/display"; do
  if ! kill -0 "$server" 2>/dev/null || [ "$i" -ge 600 ]; then
    cat "$scratch/server.log" >&2
    stop_server
    exit 97
  fi
  sleep 0.05
  i=$((i + 1))
done
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

"$@"
status=$?
stop_server
exit "$status"
