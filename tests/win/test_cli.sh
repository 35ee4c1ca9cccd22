#!/bin/bash
# zobrel-cli.exe under Wine: time stamps through the Win32 host layer, names
# in code page 932 (host files, folders, paths inside the image and the
# image's own name), cat's bytes unchanged, and two programs at one image.
#   test_cli.sh ZOBREL-CLI-EXE
# Runs where Wine is set up with a Japanese locale (scripts/test-windows), so
# that the program's ANSI code page is 932.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?"' ERR
exe=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cli() { wine "$exe" "$@"; }
# Text the program wrote: CR LF line ends, code page 932.
text() { tr -d '\r' | iconv -f CP932 -t UTF-8; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
img=日本語の画像.sav
cli new "$img" -l WINTEST

# ---- a label in code page 932, whose second bytes 5C are no separators.
cli label "$img" ソフト表
[[ "$(cli label "$img" | text)" == ソフト表 ]] || fail "the label ソフト表 is not kept"

# ---- time stamps: put takes the host file's time as local standard time,
# get gives it back; DOS keeps two-second steps.
# zone | host file's local time | stamp ls shows | local time of the file got back
stamps=(
  "UTC|2003-04-05 06:07:08|2003/04/05 06:07:08|2003-04-05 06:07:08"
  "UTC|2003-04-05 06:07:09|2003/04/05 06:07:08|2003-04-05 06:07:08"
  "Europe/Berlin|2003-01-15 12:00:00|2003/01/15 12:00:00|2003-01-15 12:00:00"
  "Europe/Berlin|2003-07-15 12:00:00|2003/07/15 11:00:00|2003-07-15 12:00:00"
  "Asia/Tokyo|1999-12-31 23:59:58|1999/12/31 23:59:58|1999-12-31 23:59:58"
)
mkdir stamps back
n=0
for row in "${stamps[@]}"; do
  IFS='|' read -r zone local shown again <<<"$row"
  n=$((n + 1))
  echo "stamp $n" >"stamps/S$n.TXT"
  TZ=$zone touch -d "$local" "stamps/S$n.TXT"
  TZ=$zone cli put "$img" "stamps/S$n.TXT"
  listed=$(TZ=$zone cli ls "$img" | text | grep " S$n.TXT " || true)
  [[ "$listed" == *"  $shown" ]] || fail "$row: ls shows '$listed'"
  TZ=$zone cli get "$img" -o back "S$n.TXT"
  got=$(TZ=$zone date -r "back/S$n.TXT" '+%Y-%m-%d %H:%M:%S')
  [[ "$got" == "$again" ]] || fail "$row: the file got back is of $got"
  cmp -s "stamps/S$n.TXT" "back/S$n.TXT" || fail "$row: the file got back differs"
done

# ---- names in code page 932, as 8.3 names (--short-names): the alias a long name
# would get, never cut inside a double-byte character, whose second byte is
# not upper-cased ("フ" is 83 74); one whose second byte is a separator ("ソ"
# and "表" end in 5C) becomes "_", and a name changed or cut takes a tail.
# host file | name ls shows
names=(
  "ソフト表.txt|_フト_~1.TXT"
  "日本語のメモ.txt|日本語~1.TXT"
  "ｶﾀｶﾅ.txt|ｶﾀｶﾅ.TXT"
  "薔薇2.dat|薔薇2.DAT"
)
mkdir names 取り出し
for row in "${names[@]}"; do
  IFS='|' read -r host shown <<<"$row"
  printf '%s\n' "$host" >"names/$host"
  touch -d '2010-10-10 10:10:10' "names/$host"
  cli put "$img" --short-names "names/$host"
  cli ls "$img" | text | grep -q "  $shown  " || fail "$host: ls does not show $shown"
  cli cat "$img" "$shown" | cmp -s - "names/$host" || fail "$host: cat $shown gives other bytes"
  cli get "$img" -o 取り出し "$shown"
  cmp -s "names/$host" "取り出し/$shown" || fail "$host: not got back as 取り出し/$shown"
done
# The folder given with a separator at its end, and the current folder when none is given.
mkdir again
cli get "$img" -o 'again\' "${names[0]#*|}"
(cd again && cli get "../$img" S1.TXT)
[[ -f "again/${names[0]#*|}" && -f again/S1.TXT ]] || fail "get -o 'again\\' or get into . fails"

# The same names kept as long names, in a folder of a long name, and a
# folder got back whole under those names with the files' stamps.
cli mkdir "$img" 長い名前のフォルダ
hosts=()
for row in "${names[@]}"; do hosts+=("names/${row%%|*}"); done
cli put "$img" -d 長い名前のフォルダ --long-names "${hosts[@]}"
listing=$(cli ls "$img" -d 長い名前のフォルダ --long-names | text)
json=$(cli ls "$img" -d 長い名前のフォルダ --json | tr -d '\r')
# The folder is shown by its 8.3 alias, as everywhere in a path.
[[ "$json" == '{"directory":"/長い名~1",'* ]] || fail "ls --json names the folder: ${json:0:60}"
for row in "${names[@]}"; do
  host=${row%%|*}
  grep -q "  $host\$" <<<"$listing" || fail "$host: ls --long-names does not end a row with it"
  [[ "$json" == *"\"long_name\":\"$host\""* ]] || fail "$host: not the long name in ls --json"
done
cli get "$img" -o 取り出し -r 長い名前のフォルダ
for row in "${names[@]}"; do
  host=${row%%|*}
  cmp -s "names/$host" "取り出し/長い名前のフォルダ/$host" || fail "$host: not got back under its long name"
  [[ "$(stat -c %Y "names/$host")" == "$(stat -c %Y "取り出し/長い名前のフォルダ/$host")" ]] ||
    fail "$host: got back with another time"
done

# ---- cat writes the file's bytes, not text: no CR added, nothing stops at 1A.
printf 'one\ntwo\r\n\x1athree\n\x00' >bytes.bin
head -c 3000 /dev/urandom >>bytes.bin
cli put "$img" bytes.bin
cli cat "$img" BYTES.BIN | cmp -s - bytes.bin || fail "cat changes the bytes"

# ---- two programs at one image: a reader blocked on its output holds a
# shared lock, so a writer is refused at once with --wait 0 and waits with a
# longer wait; another reader shares the image.
head -c 400000 /dev/urandom >big.bin
cli put "$img" big.bin
mkfifo gate
(cli cat "$img" BIG.BIN | { head -c 1 >started; cat gate >/dev/null; cat >/dev/null; }) &
holder=$!
for _ in $(seq 300); do [[ -s started ]] && break; sleep 0.1; done
[[ -s started ]] || fail "the reader did not start"
echo late >late.txt
status=0
cli --wait 0 put "$img" late.txt 2>err.txt || status=$?
[[ $status == 1 ]] || fail "a writer beside a reader exits with $status"
[[ "$(text <err.txt)" == "zobrel-cli: $img: the image is in use by another program" ]] ||
  fail "a writer beside a reader says: $(text <err.txt)"
cli --wait 0 ls "$img" >/dev/null || fail "a second reader is refused"
cli --wait 30 put "$img" late.txt 2>err.txt &
writer=$!
sleep 1
echo go >gate
wait "$holder" || fail "the reader failed"
wait "$writer" || fail "the waiting writer failed: $(text <err.txt)"
cli cat "$img" LATE.TXT | cmp -s - late.txt || fail "the waiting writer's file is not in the image"

cli check "$img" >check.txt || { text <check.txt; fail "check finds faults in the image"; }
[[ $failures == 0 ]] || exit 1
echo "zobrel-cli.exe: stamps, code page 932 names, cat and the lock as they should be"
