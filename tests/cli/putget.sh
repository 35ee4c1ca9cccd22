#!/bin/bash
# What put and get do with their operands, case by case from one fixture:
# a folder only with -r; every operand checked before the first write (the
# mcopy habit of the target last refused with a hint); a clash the user did
# not name exactly (an 8.3 alias, a name cut to 8.3, a read-only, hidden or
# system file, a read-only host file, two sources for one target) refused
# with one line unless --force; get -o - and put - -o NAME; names with
# control bytes shown escaped. A refusal leaves the image and the host
# folder byte for byte as they were; a success is read back through mtools
# from the exported flat image; check and fsck.fat -n are clean after each.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
command -v mtype >/dev/null || fail "mtools (mtype) is not installed"
command -v fsck.fat >/dev/null || fail "dosfstools (fsck.fat) is not installed"
z() { "$ZOBREL_CLI" "$@"; }

work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"

# ---- the fixture: an image and a host folder, each case starts from a copy ----
mkdir base base/host
(
  cd base/host
  z new ../img.sav -l FIXTURE
  z mkdir ../img.sav -p DOCS/SUB
  echo "image n" >n.txt && z put ../img.sav n.txt
  echo "image long" >"Long File Name.txt" && z put ../img.sav "Long File Name.txt"
  for f in ro hid sys a; do echo "image $f" >$f.txt; done
  z put ../img.sav ro.txt hid.txt a.txt
  z put ../img.sav -d DOCS sys.txt
  echo "image docs a" >a.txt && z put ../img.sav -d DOCS a.txt
  echo "image docs sub" >inner.txt && z put ../img.sav -d DOCS/SUB inner.txt
  echo "image short" >longname1.txt && z put ../img.sav --short-names longname1.txt
  echo "image longname" >LONGNAME.TXT && z put ../img.sav LONGNAME.TXT && rm LONGNAME.TXT
  echo "image tree" >tree && z put ../img.sav tree && rm tree
  z attrib ../img.sav +r ro.txt
  z attrib ../img.sav +h hid.txt
  z attrib ../img.sav +s DOCS/sys.txt
  rm -f ./*.txt
  # The host side: sources for put, targets for get.
  for f in n ro hid sys a longname2 longname; do echo "host $f" >$f.txt; done
  echo "host alias" >LONGFI~1.TXT
  mkdir a b out
  echo "host a/x" >a/x.txt
  echo "host b/X" >b/X.TXT
  echo "host out/SUB" >out/SUB
  echo "host out/n" >out/n.txt
  echo "host out/ro" >out/ro.txt && chmod 444 out/ro.txt
  echo "host docs file" >docs
  echo "control" >"$(printf 'bad\001.txt')"
  mkdir -p keep/DOCS Docs tree
  echo "host tree" >tree/t.txt
  echo "host keep" >keep/DOCS/a.txt && chmod 444 keep/DOCS/a.txt
  echo "host sys" >Docs/sys.txt
  echo "host new" >Docs/new.txt
)
z check base/img.sav >/dev/null || fail "the fixture is not sound"

image_sum() { sha256sum <img.sav; }
host_sum() { (cd host && find . -printf '%p %y %m %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
# The exported flat image, for mtools.
flat() { z export --force img.sav flat.img >/dev/null; }
# A file of the image as mtools reads it.
mread() { flat && mtype -i flat.img "::$1"; }

# Each case: its name, the exit status, the one line on standard error
# ("" for none), the command (run in the host folder; IMG is the image), and
# what must hold afterwards: "same" (image and host folder unchanged), or a
# check run in the case's folder.
cases=(
  # A folder is copied only with -r.
  "get_folder_without_r|1|zobrel-cli: DOCS/SUB: is a folder (copy it with -r); nothing copied|z get IMG -o out DOCS/SUB|same"
  "get_folder_onto_host_file|1|zobrel-cli: out/SUB: not a folder (a folder is copied into a folder)|z get IMG -o out/SUB DOCS/SUB|same"
  "get_r_folder_onto_host_file|1|zobrel-cli: out/SUB: is a file on this computer, not a folder; not replaced|z get IMG -r -o out DOCS/SUB|same"
  "get_folder_to_missing_path|1|zobrel-cli: missing: no such folder (a folder is copied into a folder)|z get IMG -r -o missing DOCS/SUB|same"
  "get_r_folder|0||z get IMG -r -o out DOCS|[[ \$(cat host/out/DOCS/SUB/inner.txt) == 'image docs sub' && \$(cat host/out/DOCS/a.txt) == 'image docs a' ]]"
  "put_folder_without_r|1|zobrel-cli: a: is a folder (copy it with -r)|z put IMG n.txt a|same"
  # Every operand before the first write; the target last is refused with a hint.
  "put_target_last|1|zobrel-cli: DOCS/: no such file; to copy into the image's folder DOCS/, give it with -d|z put IMG n.txt DOCS/|same"
  "put_target_last_no_slash|1|zobrel-cli: DOCS: no such file; to copy into the image's folder DOCS, give it with -d|z put IMG n.txt DOCS|same"
  "get_target_last|1|zobrel-cli: out/: no such entry in the image; to copy into the host folder out/, give it with -o|z get IMG n.txt out/|same"
  "put_missing_second_source|1|zobrel-cli: nope.txt: no such file|z put IMG n.txt nope.txt|same"
  "get_missing_second_name|1|zobrel-cli: nope.txt: no such entry|z get IMG -o out n.txt nope.txt|same"
  "get_pattern_into_missing_folder|1|zobrel-cli: missingdir: no such folder|z get IMG -o missingdir 'x?.txt'|same"
  "get_file_into_missing_folder|1|zobrel-cli: missingdir: no such folder|z get IMG -o missingdir/n.txt n.txt|same"
  "get_file_into_missing_folders|1|zobrel-cli: out/x/y: no such folder|z get IMG -o out/x/y/n.txt n.txt|same"
  "get_names_into_existing_file|1|zobrel-cli: out/n.txt: not a folder (only one file can be copied to a file name)|z get IMG -o out/n.txt n.txt a.txt|same"
  "get_as_file_name|0||z get IMG -o out/renamed.txt n.txt|[[ \$(cat host/out/renamed.txt) == 'image n' ]]"
  # Clashes named exactly replace; others are refused without --force.
  "put_own_name_replaces|0||z put IMG n.txt|[[ \$(mread /n.txt) == 'host n' ]]"
  "put_through_alias|1|zobrel-cli: LONGFI~1.TXT: would replace /Long File Name.txt through its 8.3 alias LONGFI~1.TXT; not copied (--force replaces it)|z put IMG LONGFI~1.TXT|same"
  "put_through_alias_force|0||z put IMG --force LONGFI~1.TXT|[[ \$(mread '/Long File Name.txt') == 'host alias' ]]"
  "put_through_alias_keep|0||z put IMG -n LONGFI~1.TXT|same"
  "put_short_names_own_name|0||z put IMG --short-names longname.txt|[[ \$(mread /LONGNAME.TXT) == 'host longname' && \$(mread /LONGNA~1.TXT) == 'image short' ]]"
  "put_short_names_own_alias|0||z put IMG --short-names longname2.txt|[[ \$(mread /LONGNA~1.TXT) == 'image short' && \$(mread /LONGNA~2.TXT) == 'host longname2' ]]"
  "put_read_only|1|zobrel-cli: ro.txt: would replace /ro.txt, which is read-only; not copied (--force replaces it)|z put IMG ro.txt|same"
  "put_hidden|1|zobrel-cli: hid.txt: would replace /hid.txt, which is hidden; not copied (--force replaces it)|z put IMG hid.txt|same"
  "put_system|1|zobrel-cli: sys.txt: would replace /DOCS/sys.txt, which is system; not copied (--force replaces it)|z put IMG -d DOCS sys.txt|same"
  "put_read_only_keep|0||z put IMG -n ro.txt|same"
  "put_read_only_force|0||z put IMG --force ro.txt|[[ \$(mread /ro.txt) == 'host ro' ]]"
  "put_protected_blocks_all|1|zobrel-cli: ro.txt: would replace /ro.txt, which is read-only; not copied (--force replaces it)|z put IMG n.txt ro.txt a.txt|same"
  "put_folder_over_file|1|zobrel-cli: tree: a file of that name is in the image, not a folder: /tree|z put IMG -r n.txt tree|same"
  "put_file_over_folder|1|zobrel-cli: docs: would replace the folder /DOCS; not copied|z put IMG docs|same"
  "put_two_sources_one_name|1|zobrel-cli: b/X.TXT: would replace a/x.txt, copied in before; not copied|z put IMG a/x.txt b/X.TXT|[[ \$(mread /x.txt) == 'host a/x' ]]"
  "get_two_names_one_host_file|1|zobrel-cli: DOCS/a.txt: would be written to out/a.txt, as a.txt is; nothing copied|z get IMG -o out a.txt DOCS/a.txt|same"
  "get_read_only_host_file|1|zobrel-cli: out/ro.txt: is read-only; not replaced (--force replaces it)|z get IMG -o out ro.txt|same"
  "get_read_only_host_file_named|1|zobrel-cli: out/ro.txt: is read-only; not replaced (--force replaces it)|z get IMG -o out/ro.txt n.txt|same"
  "get_read_only_blocks_all|1|zobrel-cli: out/ro.txt: is read-only; not replaced (--force replaces it)|z get IMG -o out n.txt ro.txt|same"
  "get_read_only_host_file_force|0||z get IMG --force -o out ro.txt|[[ \$(cat host/out/ro.txt) == 'image ro' ]]"
  "get_replaces_host_file|0||z get IMG -o out n.txt|[[ \$(cat host/out/n.txt) == 'image n' ]]"
  "get_keeps_host_file|0||z get IMG -n -o out n.txt|same"
  # Inside a tree the same rules leave a file out and the walk goes on.
  "get_r_read_only_inside|1|zobrel-cli: keep/DOCS/a.txt: is read-only; not replaced (--force replaces it)|z get IMG -r -o keep DOCS|[[ \$(cat host/keep/DOCS/a.txt) == 'host keep' && \$(cat host/keep/DOCS/SUB/inner.txt) == 'image docs sub' ]]"
  "get_r_keeps_inside|0||z get IMG -r -n -o keep DOCS|[[ \$(cat host/keep/DOCS/a.txt) == 'host keep' && \$(cat host/keep/DOCS/sys.txt) == 'image sys' ]]"
  "put_r_system_inside|1|zobrel-cli: Docs/sys.txt: would replace /DOCS/sys.txt, which is system; not copied (--force replaces it)|z put IMG -r Docs|[[ \$(mread /DOCS/new.txt) == 'host new' && \$(mread /DOCS/sys.txt) == 'image sys' ]]"
  "put_r_system_inside_force|0||z put IMG -r --force Docs|[[ \$(mread /DOCS/sys.txt) == 'host sys' ]]"
  # Standard input and output.
  "get_to_standard_output|0||z get IMG n.txt -o - >../stdout.bin|[[ \$(cat stdout.bin) == 'image n' ]] && [[ \$(mread /n.txt) == 'image n' ]]"
  "get_folder_to_standard_output|1|zobrel-cli: DOCS: is a folder (copy it with -r); nothing copied|z get IMG DOCS -o - >../stdout.bin|[[ ! -s stdout.bin ]]"
  "put_from_standard_input|0||printf 'piped bytes' \| z put IMG - -o DOCS/piped.txt|[[ \$(mread /DOCS/piped.txt) == 'piped bytes' ]]"
  "put_from_standard_input_alias|1|zobrel-cli: LONGFI~1.TXT: would replace /Long File Name.txt through its 8.3 alias LONGFI~1.TXT; not copied (--force replaces it)|printf x \| z put IMG - -o LONGFI~1.TXT|same"
  "put_from_standard_input_missing_folder|1|zobrel-cli: NOPE/x.txt: no such folder in the image|printf x \| z put IMG - -o NOPE/x.txt|same"
  # Names with control bytes, escaped.
  "put_control_byte_name|1|zobrel-cli: bad\\x01.txt: a name FAT forbids (\"*:<>?\\| or control characters, or a trailing dot or space)|z put IMG bad?.txt|same"
)

# The '|' inside a command is written '\|'; the fields split on the others.
steps=0
for entry in "${cases[@]}"; do
  entry=${entry//\\|/$'\x1f'}
  IFS='|' read -r name want_rc want_err command after <<<"$entry"
  command=${command//$'\x1f'/|}
  want_err=${want_err//$'\x1f'/|}
  rm -rf "case" && cp -a base "case"
  (
    cd "case"
    before_image=$(image_sum)
    before_host=$(host_sum)
    rc=0
    (cd host && IMG=../img.sav && eval "${command//IMG/\$IMG}") 2>err.txt || rc=$?
    [[ $rc == "$want_rc" ]] || { cat err.txt; fail "$name: exit $rc, wanted $want_rc"; }
    if [[ -z $want_err ]]; then
      [[ ! -s err.txt ]] || { cat err.txt; fail "$name: standard error is not empty"; }
    else
      [[ $(wc -l <err.txt) == 1 && $(cat err.txt) == "$want_err" ]] ||
        fail "$name: standard error
  is:   $(cat err.txt)
  want: $want_err"
    fi
    if [[ $after == same ]]; then
      [[ $(image_sum) == "$before_image" ]] || fail "$name: the image changed"
      [[ $(host_sum) == "$before_host" ]] || fail "$name: the host folder changed"
    else
      eval "$after" || fail "$name: the result is wrong"
    fi
    z check img.sav >check.txt || { cat check.txt; fail "$name: check finds damage"; }
    flat
    fsck.fat -n flat.img >fsck.txt 2>&1 || { cat fsck.txt; fail "$name: fsck.fat finds damage"; }
  )
  steps=$((steps + 1))
done
echo "putget: $steps cases passed"
