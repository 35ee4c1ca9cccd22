#!/bin/bash
# zobrel-cli's output on the sample image against sample_outputs.txt, the same
# text for the native program and for zobrel-cli.exe under Wine.
#   sample_outputs.sh PROGRAM [ARG...]            the native program
#   sample_outputs.sh --windows PROGRAM [ARG...]  e.g. --windows wine zobrel-cli.exe
# With --windows every line must end in CR LF, as a Windows console program
# writes text, and the text is code page 932 (Wine's ANSI code page under a
# Japanese locale) except JSON, which is UTF-8 on every host.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
windows=0
if [[ "${1:-}" == --windows ]]; then
  windows=1
  shift
fi
[[ $# -gt 0 ]] || { echo "usage: sample_outputs.sh [--windows] PROGRAM [ARG...]" >&2; exit 2; }
program=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/sample.sav" "$work/sample.sav"
cd "$work"

failures=0
# run ARGS EXIT EXPECTED-FILE: one case.
run() {
  local args=() status=0
  read -r -a args <<<"$1"
  "${program[@]}" "${args[@]}" >raw 2>&1 || status=$?
  if [[ $windows == 1 ]]; then
    if [[ -s raw ]] && { LC_ALL=C grep -q -v $'\r$' raw || [[ "$(tail -c 1 raw | od -An -tx1)" != " 0a" ]]; }; then
      echo "FAIL: $1: a line does not end in CR LF"
      failures=$((failures + 1))
    fi
    tr -d '\r' <raw >text
    if [[ "$1" != *--json* ]]; then
      iconv -f CP932 -t UTF-8 <text >raw || { echo "FAIL: $1: no code page 932 text"; failures=$((failures + 1)); }
      mv raw text
    fi
  else
    mv raw text
  fi
  if [[ $status != "$2" ]]; then
    echo "FAIL: $1: exit status $status, not $2"
    failures=$((failures + 1))
  fi
  if ! diff -u "$3" text >diff.txt; then
    echo "FAIL: $1: the output differs"
    cat diff.txt
    failures=$((failures + 1))
  fi
}

# The cases of the file, each with its expected text.
cases=0
args=""
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ "$line" == '$ '* ]]; then
    [[ -z "$args" ]] || run "$args" "$expected_status" expected
    cases=$((cases + 1))
    args=${line#\$ }
    expected_status=0
    if [[ "$args" =~ ^(.*[^ ])\ +#\ exit\ ([0-9]+)$ ]]; then
      args=${BASH_REMATCH[1]}
      expected_status=${BASH_REMATCH[2]}
    fi
    : >expected
  elif [[ -n "$args" ]]; then
    printf '%s\n' "$line" >>expected
  fi
done <"$here/sample_outputs.txt"
[[ -z "$args" ]] || run "$args" "$expected_status" expected
cmp -s "$root/samples/sample.sav" sample.sav || { echo "FAIL: the commands changed the image"; failures=$((failures + 1)); }
[[ $failures == 0 ]] || exit 1
echo "$cases commands print what they should"
