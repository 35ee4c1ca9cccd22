#!/bin/bash
# The committed sample read by dosfstools and mtools: a clean file system whose
# long names, label, nested directories and file contents they see as meant.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ -x "${MAKE_SAMPLE:-}" ]] || fail "MAKE_SAMPLE does not name the make_sample program"

flat="$work/sample.img"
"$SAVCONV" to-flat "$ZOBREL_SOURCE_DIR/samples/sample.sav" "$flat"
fsck.fat -n -v "$flat" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults in the sample"; }
if grep -Eiq 'differ|mismatch|invalid|bad|lost|free cluster' "$work/fsck.txt"; then
  cat "$work/fsck.txt"
  fail "fsck.fat warns about the sample"
fi

LC_ALL=C.UTF-8 mdir -/ -a -i "$flat" :: > "$work/mdir.txt"
expect_line() {
  grep -Eq "$1" "$work/mdir.txt" || { cat "$work/mdir.txt"; fail "mdir does not show: $1"; }
}
expect_line '^ Volume in drive : is ZOBREL SAMP'
expect_line '^LONGFI~1 TXT +2000 2003-11-02 +18:05 +Long File Name\.txt$'
expect_line '^ALONGE~1 DAT +3000 2005-06-09 +9:00 +A longer name in a subdirectory\.dat$'
expect_line '^Directory for ::/SUBDIR/NESTED$'
expect_line '^DEEP +BIN +2100 2007-01-02 +3:04'
expect_line '^HIDDEN +SYS +100 '
[[ $(grep -c '^FILE[0-9][0-9] ' "$work/mdir.txt") -eq 29 ]] || fail "SUBDIR should list 29 FILEnn.TXT"
grep -q '^OLDFILE' "$work/mdir.txt" && fail "the deleted entry is listed"

# Every file mtools reads out holds the bytes its description gives it.
"$MAKE_SAMPLE" --expect "$work/expect" >/dev/null
count=0
while IFS='|' read -r path host; do
  LC_ALL=C.UTF-8 mcopy -n -i "$flat" "::/$path" "$work/got" || fail "mtools cannot read $path"
  cmp -s "$work/got" "$work/expect/$host" || fail "$path: mtools reads other bytes than were written"
  count=$((count + 1))
done < "$work/expect/manifest.txt"
((count > 30)) || fail "only $count files checked"

# The sample converts back to the same records, bar their order.
"$SAVCONV" to-sav "$flat" "$work/again.sav"
"$SAVCONV" to-flat "$work/again.sav" "$work/again.img"
cmp "$flat" "$work/again.img" || fail "to-sav of the sample loses data"
echo "sample ok: $count files read back by mtools"
