#!/bin/bash
# The Debian package and the install rules: scripts/package-deb packages the
# build folder; the package's fields, its exact file list with owners and
# modes, its contents unpacked, the plain `cmake --install`, and, as root
# when zobrel is not installed, a real apt-get install and dpkg -r that must
# leave no file behind. The machine is left as it was found.
set -euo pipefail
export LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -f "${ZOBREL_BUILD_DIR:-}/CPackConfig.cmake" ]] || fail "ZOBREL_BUILD_DIR does not name a configured build folder"
[[ -f "${ZOBREL_SOURCE_DIR:-}/scripts/package-deb" ]] || fail "ZOBREL_SOURCE_DIR does not hold scripts/package-deb"
[[ -n "${ZOBREL_VERSION:-}" ]] || fail "ZOBREL_VERSION is not set"
for tool in dpkg dpkg-deb dpkg-shlibdeps cpack groff readelf; do
  command -v $tool >/dev/null || fail "$tool is not installed (bash scripts/install-deps)"
done

work="$(mktemp -d)"
installed_here=""
cleanup() {
  # A failure between install and removal must not leave the package behind.
  if [[ -n $installed_here ]]; then dpkg -P zobrel >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

arch=$(dpkg --print-architecture)
# Under a strict umask, which must not reach the modes in the package.
deb=$(umask 077 && bash "$ZOBREL_SOURCE_DIR/scripts/package-deb" --build "$ZOBREL_BUILD_DIR" --out "$work/out" 2>"$work/cpack.log") ||
  fail "scripts/package-deb failed: $(tail -20 "$work/cpack.log")"
[[ $deb == "$work/out/zobrel_${ZOBREL_VERSION}-1_${arch}.deb" ]] || fail "the package is $deb"
[[ $(ls "$work/out") == "$(basename "$deb")" ]] || fail "packaging left more than the package: $(ls "$work/out")"

# ---- the control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
fields=(
  "Package=zobrel"
  "Version=${ZOBREL_VERSION}-1"
  "Architecture=$arch"
  "Section=otherosfs"
  "Priority=optional"
  "Recommends=fuse3"
)
for pair in "${fields[@]}"; do
  [[ $(field "${pair%%=*}") == "${pair#*=}" ]] || fail "${pair%%=*} is '$(field "${pair%%=*}")', not '${pair#*=}'"
done
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 && $(head -1 <<<"$description") =~ [a-z] ]] ||
  fail "the description lacks its summary or its long text: $description"
# The C++ runtime and libfuse3 are linked in: the C library is all it loads.
depends=$(field Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "Depends is '$depends', not the C library alone"

# ---- the files, their owners and modes: exactly these ----
want_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/zobrel-cli
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/zobrel-cli
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/zobrel/
-rw-r--r-- root/root ./usr/share/doc/zobrel/README.md
-rw-r--r-- root/root ./usr/share/doc/zobrel/sample.sav
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/zobrel-cli.1.gz"
got_files=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3)
[[ $got_files == "$want_files" ]] || fail "the package's files differ from what it should hold (<):
$(diff <(echo "$want_files") <(echo "$got_files"))"

# ---- unpacked: the program runs, the page renders, the rest is the source's ----
root="$work/root"
dpkg-deb -x "$deb" "$root"
[[ $("$root/usr/bin/zobrel-cli" --version) == "zobrel-cli $ZOBREL_VERSION" ]] || fail "the packaged program's --version is wrong"
"$root/usr/bin/zobrel-cli" ls "$root/usr/share/doc/zobrel/sample.sav" | grep README >/dev/null ||
  fail "the packaged program does not list the packaged sample image"
! readelf -S "$root/usr/bin/zobrel-cli" | grep '\.debug_info' >/dev/null || fail "the packaged program is not stripped"
gzip -t "$root/usr/share/man/man1/zobrel-cli.1.gz" || fail "the manual page is not gzip data"
warnings=$(zcat "$root/usr/share/man/man1/zobrel-cli.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || fail "groff warns about the packaged manual page: $warnings"
zcat "$root/usr/share/man/man1/zobrel-cli.1.gz" | grep "^\.TH ZOBREL-CLI 1 [^ ]* \"Zobrel $ZOBREL_VERSION\"" >/dev/null ||
  fail "the packaged manual page does not carry version $ZOBREL_VERSION"
for pair in "bash-completion/completions/zobrel-cli=$ZOBREL_BUILD_DIR/cli/zobrel-cli.bash" \
  "doc/zobrel/README.md=$ZOBREL_SOURCE_DIR/README.md" "doc/zobrel/sample.sav=$ZOBREL_SOURCE_DIR/samples/sample.sav"; do
  cmp -s "$root/usr/share/${pair%%=*}" "${pair#*=}" || fail "the packaged ${pair%%=*} is not ${pair#*=}"
done

# ---- cmake --install: the same files, the page not compressed ----
cmake --install "$ZOBREL_BUILD_DIR" --prefix "$work/prefix" >/dev/null
got_installed=$(cd "$work/prefix" && find . -type f | sort)
want_installed=$(sed -n 's|^-[^ ]* [^ ]* ./usr/||p' <<<"$want_files" | sed 's|\.1\.gz$|.1|; s|^|./|' | sort)
[[ $got_installed == "$want_installed" ]] || fail "cmake --install puts other files (>) than it should (<):
$(diff <(echo "$want_installed") <(echo "$got_installed"))"
[[ $("$work/prefix/bin/zobrel-cli" --version) == "zobrel-cli $ZOBREL_VERSION" ]] || fail "the installed program's --version is wrong"

# ---- a real installation and removal ----
if [[ $(id -u) != 0 ]]; then
  echo "package checked; not root, so not installed for real"
  exit 0
fi
# Two runs of the suite at once must not install and remove under each other.
exec 9>"$work/../zobrel-package-test.lock"
flock -w 600 9 || fail "another run of this test holds the lock"
if dpkg -s zobrel >/dev/null 2>&1 || command -v zobrel-cli >/dev/null; then
  echo "package checked; zobrel is installed already, so it is left alone"
  exit 0
fi
package_paths=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||')
existed_before=""
while read -r path; do
  if [[ -e $path ]]; then existed_before+="$path"$'\n'; fi
done <<<"$package_paths"

installed_here=1
if command -v apt-get >/dev/null; then
  # fuse3 is only recommended: the test must not fetch anything.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" \
    >"$work/install.log" 2>&1 || fail "apt-get install of the package failed: $(tail -20 "$work/install.log")"
else
  dpkg -i "$deb" >"$work/install.log" 2>&1 || fail "dpkg -i failed: $(tail -20 "$work/install.log")"
fi
[[ $(env -i PATH=/usr/local/bin:/usr/bin:/bin sh -c 'command -v zobrel-cli') == /usr/bin/zobrel-cli ]] ||
  fail "zobrel-cli is not found on PATH after the installation"
[[ $(env -i PATH=/usr/local/bin:/usr/bin:/bin zobrel-cli --version) == "zobrel-cli $ZOBREL_VERSION" ]] ||
  fail "the installed zobrel-cli's --version is wrong"
if command -v man >/dev/null; then
  [[ $(man -w zobrel-cli) == /usr/share/man/man1/zobrel-cli.1.gz ]] || fail "man does not find the page: $(man -w zobrel-cli 2>&1)"
fi
bash -c 'source /usr/share/bash-completion/completions/zobrel-cli && complete -p zobrel-cli' >/dev/null ||
  fail "the installed completion does not register for zobrel-cli"
listed=$(dpkg -L zobrel | sort)
while read -r path; do
  grep -qxF "$path" <<<"$listed" || fail "dpkg -L does not list $path"
done <<<"$package_paths"

dpkg -r zobrel >"$work/remove.log" 2>&1 || fail "dpkg -r zobrel failed: $(cat "$work/remove.log")"
installed_here=""
status=$(dpkg-query -W -f '${db:Status-Status}' zobrel 2>/dev/null || true)
[[ -z $status || $status == not-installed ]] || fail "after dpkg -r the package's status is '$status'"
while read -r path; do
  if [[ -e $path ]] && ! grep -qxF "$path" <<<"$existed_before"; then fail "dpkg -r left $path behind"; fi
done <<<"$package_paths"
echo "package checked, installed with its program on PATH, and removed without a trace"
