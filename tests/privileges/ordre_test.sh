#!/usr/bin/env bash
# Under strace: the real program asks for the ports, then drops every
# capability, before it opens, reads or writes anything (the locale's files,
# its own name, its output). Run with a locale to look up and a failure to
# report, so that all of these follow. The recorder first sets its real-time
# priority, then does the same: its expected first calls and its arguments
# are given.
#   ordre_test.sh PROGRAM [FIRST_CALLS ARGS...]        exit 77: skipped
set -euo pipefail
programme=$1
attendus=${2:-ioperm capset}
arguments=(ead 1)
[ $# -gt 2 ] && arguments=("${@:3}")
premier=${attendus%% *}
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
# Never with the right to reach real ports: this may run on a machine with a card.
avant=()
if [ "$(id -u)" = 0 ]; then
  [ -x /usr/bin/setpriv ] || { echo "root without setpriv: would reach the real ports"; exit 77; }
  avant=(/usr/bin/setpriv --bounding-set=-sys_rawio --inh-caps=-all --)
fi
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
"${avant[@]}" env -i LC_ALL=fr_FR.UTF-8 strace -qq -o "$trace" \
  -e trace=sched_setscheduler,ioperm,iopl,capset,open,openat,readlink,readlinkat,read,write,stat,newfstatat \
  "$programme" "${arguments[@]}" >/dev/null || true
# The C library's own start-up reads /proc/self/exe before main; it is left
# out, the program's first calls are what is checked.
appels=$(sed -n "/^$premier(/,\$p" "$trace" | cut -d'(' -f1)
premiers=$(head -n "$(wc -w <<< "$attendus")" <<< "$appels" | tr '\n' ' ')
if [ "$premiers" != "$attendus " ]; then
  echo "expected $attendus first, got:" >&2
  cat "$trace" >&2
  exit 1
fi
if sed -n "1,/^$premier(/p" "$trace" | grep -v '^readlink("/proc/self/exe"' | grep -qv "^$premier("; then
  echo "calls before $premier:" >&2
  cat "$trace" >&2
  exit 1
fi
# A run that read nothing after the drop would prove little.
if [ $# -le 2 ]; then
  grep -q '^openat(' <<< "$(sed -n '/^capset(/,$p' "$trace")" || { echo "no locale lookup traced" >&2; exit 1; }
fi
grep -q '^write(1,' "$trace" || { echo "no output traced" >&2; exit 1; }
