#!/bin/bash
# The whole-session test under Wine, then its image checked from outside:
# converted to a flat diskette, checked with fsck.fat and read with mtools.
#   test_session_check.sh UI-TESTS-EXE SOURCE-ROOT
# Runs where Wine and the display are set up (scripts/test-windows). Exits 77
# (skipped) when fsck.fat or mtools are missing.
set -euo pipefail
tests_exe=$1
root=$2
command -v fsck.fat >/dev/null && command -v mdir >/dev/null && command -v mcopy >/dev/null || exit 77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZOBREL_SESSION_DIR="$(winepath -w "$work")\\" wine "$tests_exe" \
  --gtest_filter=Session.WholeSessionOnTheSampleImage 2>/dev/null | grep -v '^\(Initializing\|Memory\|Reading\)'
[ -f "$work/session.sav" ] || { echo "no session image"; exit 1; }

# The sector-record image as a flat diskette: the native tools when built, else savconv built here.
flat=$work/session.img
if [ -x "$root/build/tests/savconv" ]; then
  "$root/build/tests/savconv" to-flat "$work/session.sav" "$flat"
elif [ -x "$root/build/cli/zobrel-cli" ]; then
  "$root/build/cli/zobrel-cli" export "$work/session.sav" "$flat"
else
  c++ -std=c++17 -O1 -I"$root/tests" -o "$work/savconv" "$root/tests/tools/savconv.cpp" \
    "$root/tests/fixture/fixture.cpp" "$root/tests/fixture/sample_volume.cpp"
  "$work/savconv" to-flat "$work/session.sav" "$flat"
fi
[ "$(stat -c %s "$flat")" = 737280 ] || { echo "flat image has the wrong size"; exit 1; }

fsck.fat -n "$flat"

export MTOOLS_SKIP_CHECK=1
status=0
listing=$(mdir -i "$flat" ::/SUBDIR)
echo "$listing"
expect() { grep -q -- "$2" <<<"$1" || { echo "missing: $2"; status=1; }; }
refuse() { ! grep -q -- "$2" <<<"$1" || { echo "unexpected: $2"; status=1; }; }
expect "$listing" '^ALPHA    TXT'
expect "$listing" '^GAMMA    DAT'
refuse "$listing" '^BETA '
# The long names of SUBDIR are gone; the root keeps its own.
refuse "$listing" 'A longer name in a subdirectory.dat'
expect "$(mdir -i "$flat" ::/)" 'Long File Name.txt'

mkdir "$work/back"
for pair in alpha.txt:ALPHA.TXT gamma.dat:GAMMA.DAT; do
  host=${pair%%:*}
  inside=${pair##*:}
  mcopy -n -m -i "$flat" "::/SUBDIR/$inside" "$work/back/$inside"
  cmp "$work/host/$host" "$work/back/$inside" || status=1
  cmp "$work/host/$host" "$work/out/$inside" || status=1
done
exit $status
