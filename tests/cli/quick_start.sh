#!/bin/bash
# The README's quick start, run as a newcomer would run it: every line of its
# code blocks, taken from the README itself, in a fresh folder holding the
# host files it names. Each line must succeed and print nothing on standard
# error; afterwards the images it left must be clean. The mount lines are
# skipped where FUSE cannot mount (as tests/cli/mount.sh decides); the
# package line is not run (tests/cli/package.sh builds and installs the
# package), only its file name is held to the one the package gets.
set -euo pipefail
export LC_ALL=C.UTF-8

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
readme="${ZOBREL_SOURCE_DIR:-}/README.md"
[[ -f $readme ]] || fail "ZOBREL_SOURCE_DIR does not hold README.md"
ZOBREL_CLI=$(realpath "$ZOBREL_CLI")

work="$(mktemp -d)"
mounted=()
cleanup() {
  local dir
  for dir in "${mounted[@]}"; do fusermount3 -u "$dir" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The lines of the ```sh blocks of the section "## Quick start".
lines=$(awk '
  /^## / { inside = ($0 == "## Quick start") }
  inside && /^```/ { block = !block; next }
  inside && block && NF' "$readme")
[[ $(grep -c '^zobrel-cli ' <<<"$lines") -ge 16 ]] || fail "found only these quick-start lines in README.md:
$lines"

can_mount=yes
"$ZOBREL_CLI" --help | grep -q '^  mount ' || can_mount=""
[[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null || can_mount=""

# The host files the quick start copies in, as it names them.
home="$work/home"
mkdir -p "$home/project/src"
printf 'Minutes of the meeting\r\n' >"$home/Meeting notes.txt"
head -c 3000 /dev/urandom >"$home/report.doc"
printf 'int main(void) { return 0; }\n' >"$home/project/src/main.c"
printf 'old\n' >"$home/project/src/old.c"

# zobrel-cli, as the lines call it, is the program under test.
bin="$work/bin"
mkdir "$bin"
ln -s "$ZOBREL_CLI" "$bin/zobrel-cli"

ran=0
skipped=0
while IFS= read -r line; do
  # The package line: the name it installs must be the name the package gets.
  if [[ $line == *scripts/package-deb* ]]; then
    [[ $line =~ \./build-deb/([^ ]+\.deb) ]] || fail "the package line names no package in build-deb/: $line"
    pattern=${BASH_REMATCH[1]}
    version=$("$ZOBREL_CLI" --version | awk '{print $2}')
    arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
    # shellcheck disable=SC2053 # the README's name is a pattern
    [[ zobrel_${version}-1_${arch}.deb == $pattern ]] ||
      [[ $arch != amd64 ]] || fail "the package line's $pattern is not the package, zobrel_${version}-1_${arch}.deb"
    echo "skipped (tests/cli/package.sh builds and installs the package): $line"
    skipped=$((skipped + 1))
    continue
  fi
  # The folder a mount line names lies under the scratch folder here.
  if [[ $line == *' mount '* || $line == fusermount3* ]]; then
    if [[ -z $can_mount ]]; then
      echo "skipped (no FUSE here): $line"
      skipped=$((skipped + 1))
      continue
    fi
    for word in $line; do
      if [[ $word == /* ]]; then
        mkdir -p "$work/mnt$word"
        [[ $line == *' mount '* ]] && mounted+=("$work/mnt$word")
      fi
    done
    line=${line// \// $work/mnt/}
  fi
  echo "\$ $line"
  if ! (cd "$home" && PATH="$bin:$PATH" bash -o pipefail -c "$line" >"$work/out.txt" 2>"$work/err.txt" </dev/null); then
    cat "$work/out.txt" "$work/err.txt"
    fail "a quick-start line failed: $line"
  fi
  [[ ! -s "$work/err.txt" ]] || fail "a quick-start line wrote to standard error: $line
$(cat "$work/err.txt")"
  ran=$((ran + 1))
done <<<"$lines"

# What the lines left behind is sound: every image passes check, and the
# file copied out is the host file that went in.
for image in "$home"/*.sav; do
  "$ZOBREL_CLI" check "$image" >/dev/null || fail "check finds faults in $(basename "$image") after the quick start"
done
if [[ -f "$home/backup/main.c" ]]; then
  cmp -s "$home/backup/main.c" "$home/project/src/main.c" || fail "backup/main.c is not the file copied in"
fi
echo "quick start: $ran lines ran, $skipped skipped"
