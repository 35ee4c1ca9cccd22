# Shared by the peer checks: tools, a scratch folder, and a 720 KB image
# made by mkfs.fat and filled by mtools.

set -euo pipefail
export MTOOLS_SKIP_CHECK=1
# mtools stamps entries in local time; UTC makes the stamps equal the touch times.
export TZ=UTC
export LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
  done
}

need mkfs.fat fsck.fat mcopy mmd mdir mdel mlabel mshowfat python3
[[ -x "${SAVCONV:-}" ]] || fail "SAVCONV does not name the savconv program"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Host files copied in: DIR NAME SIZE SEED STAMP, underscores in NAME
# standing for spaces. The stamps go to stamps.txt for the checks.
peer_files=(
  "/      README.TXT                700 1 1998-03-14 09:26:52"
  "/      EMPTY.DAT                   0 2 2001-01-01 00:00:00"
  "/      BIG.BIN                  5000 3 1999-12-31 23:59:58"
  "/      KILO.BIN                 1024 4 2000-02-29 12:34:56"
  "/      Long_File_Name.txt       1500 5 2003-11-02 18:05:36"
  "/      GONE.TMP                 2048 6 2004-04-04 04:04:04"
  "/      HOLES.BIN                2500 0 2005-05-05 05:05:04"
  "/      LAST.TXT                   33 7 2006-06-06 06:06:06"
  "SUBDIR A.TXT                      10 8 2010-05-05 05:05:02"
  "SUBDIR Another_long_name.bin    3000 9 2011-12-24 20:30:40"
  "SUBDIR ZERO.BIN                    0 10 2012-01-31 23:00:00"
)

# Writes the table's host files under $work/host with deterministic
# contents; seed 0 gives zeros, which leave used sectors that hold nothing.
make_host_files() {
  printf '%s\n' "${peer_files[@]}" | python3 -c '
import os, sys
for line in sys.stdin:
    folder, name, size, seed = line.split()[:4]
    size, seed = int(size), int(seed)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    data = bytearray(size)
    for i in range(size if seed else 0):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data[i] = x >> 16 & 0xFF
    os.makedirs(os.path.join(sys.argv[1], folder.strip("/")), exist_ok=True)
    with open(os.path.join(sys.argv[1], folder.strip("/"), name.replace("_", " ")), "wb") as f:
        f.write(data)
' "$work/host"
}

# Copies the table's files of one directory into the image with their stamps.
copy_files() {
  local img="$1" want="$2" line dir name size seed day clock host
  for line in "${peer_files[@]}"; do
    read -r dir name size seed day clock <<<"$line"
    [[ "$dir" == "$want" ]] || continue
    name="${name//_/ }"
    host="$work/host/${dir#/}/$name"
    touch -d "$day $clock" "$host"
    echo "$dir|$name|${day//-//} $clock" >> "$work/stamps.txt"
    mcopy -m -i "$img" "$host" "::$dir"
  done
}

# Makes $work/peer.img: formatted with the 720 KB layout, holding a label,
# files, long names, a subdirectory and one deleted file. With arguments,
# they are mkfs.fat's options and size for a diskette of another geometry.
make_peer_image() {
  local img="$work/peer.img"
  if (( $# > 0 )); then
    mkfs.fat -C -i 1a2b3c4d "$img" "$@" >/dev/null
  else
    mkfs.fat -C -F 12 -f 2 -r 112 -s 2 -S 512 -R 1 -M 0xF9 -g 2/9 -i 1a2b3c4d "$img" 720 >/dev/null
    check_geometry "$img"
  fi
  : > "$work/stamps.txt"
  make_host_files
  mlabel -i "$img" ::PEERTEST
  copy_files "$img" /
  mmd -i "$img" ::SUBDIR
  copy_files "$img" SUBDIR
  # Leaves a 0xE5 slot between live entries.
  mdel -i "$img" ::GONE.TMP
  grep -v '|GONE.TMP|' "$work/stamps.txt" > "$work/stamps.live" && mv "$work/stamps.live" "$work/stamps.txt"
  fsck.fat -n "$img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults in the mtools image"; }
}

# The boot sector must describe the layout the program assumes.
check_geometry() {
  python3 - "$1" <<'PY' || fail "mkfs.fat did not make the fixed 720 KB layout"
import struct, sys
b = open(sys.argv[1], 'rb').read()
assert len(b) == 737280, len(b)
bps, spc, rsv, nfat, root, total, media, spf = struct.unpack_from('<HBHBHHBH', b, 11)
got = (bps, spc, rsv, nfat, root, total, media, spf)
want = (512, 2, 1, 2, 112, 1440, 0xF9, 3)
assert got == want, got
assert b[510:512] == b'\x55\xaa'
assert b[512:515] == b'\xf9\xff\xff' and b[2048:2051] == b'\xf9\xff\xff'
PY
}

# sound_image SAV WHAT [FLAT]: the image's flat copy, left in FLAT (default
# $work/edit.img), passes fsck.fat with no damage reported; WHAT names the
# step for the message.
sound_image() {
  local flat="${3:-$work/edit.img}"
  "$SAVCONV" to-flat "$1" "$flat"
  fsck.fat -n -v "$flat" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds faults after $2"; }
  if grep -qi 'lost\|cross\|free cluster summary wrong' "$work/fsck.txt"; then
    cat "$work/fsck.txt"
    fail "fsck.fat reports damage after $2"
  fi
}
