#!/usr/bin/env bash
# scripts/logged.sh LOG COMMAND [ARG...]
# Runs a configure step (a first configure, or the build system's check that configures again
# when one of its inputs changed) with its output in LOG, or shown as it comes when the
# environment sets VERBOSE (`make V=1`). A run that prints nothing leaves LOG as it was; a run
# that fails shows the last 40 lines of LOG and ends with the step's status.
set -u
if [ $# -lt 2 ]; then
  echo "usage: scripts/logged.sh LOG COMMAND [ARG...]" >&2
  exit 2
fi
log=$1
shift
if [ -n "${VERBOSE:-}" ] && [ "${VERBOSE}" != 0 ]; then
  exec "$@"
fi

output=$(mktemp "$log.XXXXXX") || exit 1
trap 'rm -f "$output"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
"$@" >"$output" 2>&1
rc=$?
if [ -s "$output" ]; then
  cat "$output" >"$log"
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "configure step failed ($rc); its whole output is in $log" >&2
  fi
elif [ "$rc" -ne 0 ]; then
  echo "configure step failed ($rc) and printed nothing: $*" >&2
fi
exit "$rc"
