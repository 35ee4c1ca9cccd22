#!/bin/bash
# Open files through zobrel-cli mount, as on a local disk: each case of
# tests/tools/mount_files.cpp (descriptors sharing a file, renames and unlinks
# while open, appends, truncates, a full disk, vfat's names, folder stamps and
# link counts, special files) on a fresh image, then the image unmounted,
# read back with zobrel-cli and checked with zobrel-cli check and fsck.fat;
# a kill -9 while an unlinked file is open; one file driven at random
# through several descriptors beside a host file. Skipped (77) where FUSE
# cannot mount. ZOBREL_MOUNT_RANDOM_STEPS and ZOBREL_MOUNT_RANDOM_SEEDS make
# the random run longer (300 steps, seeds 1-3 by default).
source "$(dirname "${BASH_SOURCE[0]}")/mount_common.sh"
[[ -x "${MOUNT_FILES:-}" ]] || fail "MOUNT_FILES does not name the mount_files program"
need cmp mountpoint

# What the image holds once a case is unmounted: CASE|PATH|BYTES, BYTES as
# printf %b takes them, "-" for no such entry, "#N" for N bytes.
after=(
  "rename-open|b|first\nsecond\n"
  "rename-open|a|-"
  "move-folder-above-open|e/moved/f.txt|one two"
  "move-folder-above-open|d|-"
  "unlink-open|tmp|-"
  "two-descriptors|f|AAAA4567BB\0C"
  "two-appenders|log|A1\nB1\nA2\nB2\nA3\nB3\nA4\nB4\nA5\nB5\n"
  "truncate-open|t|HEL\0\0"
  "rename-over-open|target|new"
  "rename-over-open|source|-"
  "name-gone-while-open|u1.txt|again"
  "name-gone-while-open|Unlinked long name.txt|-"
  "name-gone-while-open|d1|-"
  "name-gone-while-open|r1.txt|new bytes"
  "name-gone-while-open|s1.txt|-"
  "name-gone-while-open|d2/Replaced long name.txt|again"
  "name-gone-while-open|d2/s2.txt|-"
  "name-gone-while-open|d3|-"
  "write-beyond-free-space|second.bin|#10240"
  "trailing-dots|abc|hi"
  "trailing-dots|bar|data"
  "trailing-dots|dir/inner.txt|inner"
  "special-files|file|x"
)

for name in $("$MOUNT_FILES" list); do
  echo "== $name"
  img="$work/$name.sav"
  "$ZOBREL_CLI" new "$img" >/dev/null || fail "new failed"
  mount_image "$img"
  "$MOUNT_FILES" "$name" "$mnt" || fail "$name through the mount"
  unmount
  sound "$img" "$name"
  # No hidden file and no entry with a trailing dot or space stays behind.
  if "$ZOBREL_CLI" ls "$img" -R --long-names | grep -q 'fuse_hidden\|[. ]$'; then
    "$ZOBREL_CLI" ls "$img" -R --long-names
    fail "$name left a hidden file or a name with a trailing dot"
  fi
  for line in "${after[@]}"; do
    IFS='|' read -r case path bytes <<<"$line"
    [[ "$case" == "$name" ]] || continue
    if [[ "$bytes" == - ]]; then
      if "$ZOBREL_CLI" cat "$img" "$path" >/dev/null 2>&1; then fail "$name: $path is in the image"; fi
    elif [[ "$bytes" == \#* ]]; then
      size=$("$ZOBREL_CLI" cat "$img" "$path" | wc -c) || fail "$name: $path cannot be read"
      [[ "$size" == "${bytes#\#}" ]] || fail "$name: $path holds $size bytes, not ${bytes#\#}"
    else
      cmp <("$ZOBREL_CLI" cat "$img" "$path") <(printf '%b' "$bytes") || fail "$name: $path holds other bytes"
    fi
  done
done

echo "== kill -9 while an unlinked file is open"
img="$work/kill.sav"
"$ZOBREL_CLI" new "$img" >/dev/null || fail "new failed"
printf 'kept\n' >"$work/KEPT.TXT"
"$ZOBREL_CLI" put "$img" "$work/KEPT.TXT" || fail "put failed"
mount_image "$img"
exec 3<>"$mnt/held.bin"
head -c 5000 /dev/urandom >&3
printf 'x' >"$mnt/held.bin" 2>/dev/null || true  # written back once, with clusters
rm "$mnt/held.bin" || fail "rm of an open file"
head -c 3000 /dev/urandom >&3
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
exec 3>&-
fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
"$ZOBREL_CLI" ls "$img" | grep -qi 'held\|hidden' && fail "the unlinked file is back after the kill"
[[ "$("$ZOBREL_CLI" cat "$img" KEPT.TXT)" == kept ]] || fail "the kill lost another file"
sound "$img" "kill -9 with an unlinked file open"

echo "== one file through several descriptors, at random, beside a host file"
img="$work/random.sav"
"$ZOBREL_CLI" new "$img" >/dev/null || fail "new failed"
mkdir "$work/host"
mount_image "$img"
for seed in ${ZOBREL_MOUNT_RANDOM_SEEDS:-1 2 3}; do
  "$MOUNT_FILES" random "$mnt" "$work/host" "$seed" "${ZOBREL_MOUNT_RANDOM_STEPS:-300}" ||
    fail "random operations, seed $seed"
done
unmount
sound "$img" "the random operations"
cmp <("$ZOBREL_CLI" cat "$img" R.BIN) "$work/host/R.BIN" || fail "R.BIN in the image differs from the host file"
echo "mount: open files behave as on a local disk"
