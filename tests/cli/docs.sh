#!/bin/bash
# The manual page and the bash completion against `zobrel-cli --help`: the
# same commands with the same synopses and the same options, both ways; the
# page renders without warnings and carries the version; the completion
# offers each command's options and the right kind of file for each operand.
set -euo pipefail
export LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
[[ -f "${ZOBREL_MAN:-}" ]] || fail "ZOBREL_MAN does not name the configured manual page"
[[ -f "${ZOBREL_COMPLETION:-}" ]] || fail "ZOBREL_COMPLETION does not name the configured bash completion"
[[ -n "${ZOBREL_VERSION:-}" ]] || fail "ZOBREL_VERSION is not set"

# The completion is tried from a folder of test files.
ZOBREL_COMPLETION=$(realpath "$ZOBREL_COMPLETION")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- what --help says ----
help=$("$ZOBREL_CLI" --help)
# A command's synopsis is its line up to the gap before its description.
help_synopses=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -n 's/^  \([a-z]\)/\1/p' | sed 's/  .*//' | sort)
help_commands=$(awk '{print $1}' <<<"$help_synopses" | sort -u)
help_options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | sed -n 's/^  \(-[^ ]*\( [A-Z]*\)\?\).*/\1/p' | sed 's/ *$//' | sort)
help_option_names=$(awk '{print $1}' <<<"$help_options" | sort)
[[ $(wc -l <<<"$help_commands") -ge 16 ]] || fail "found only these commands in --help: $help_commands"
[[ $(wc -l <<<"$help_option_names") -ge 4 ]] || fail "found only these options in --help: $help_option_names"

# Option words: -x, -X, --word and the +x flags of attrib, wherever they stand.
option_words() { { grep -oE '(^|[][ |(])(--?[a-zA-Z][a-z-]*|\+[a-z])' || true; } | sed 's/^[][ |(]//' | sort -u; }

# ---- the manual page ----
warnings=$(groff -man -ww -z "$ZOBREL_MAN" 2>&1)
[[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
if command -v mandoc >/dev/null; then
  lint=$(mandoc -Tlint "$ZOBREL_MAN" 2>&1) || fail "mandoc -Tlint finds: $lint"
fi
if command -v lexgrog >/dev/null; then
  whatis=$(lexgrog "$ZOBREL_MAN") || fail "lexgrog cannot read the NAME section"
  grep -q 'zobrel-cli - ' <<<"$whatis" || fail "lexgrog gives no whatis line: $whatis"
fi
grep -q "^\.TH ZOBREL-CLI 1 [^ ]* \"Zobrel $ZOBREL_VERSION\"" "$ZOBREL_MAN" ||
  fail "the manual page's title line does not carry version $ZOBREL_VERSION: $(grep '^\.TH' "$ZOBREL_MAN")"

# Plain text, one long line per paragraph, no bold or underline.
page=$(groff -man -Tascii -P-cbou -rLL=250n "$ZOBREL_MAN")
sections=$(grep -E '^[A-Z][A-Z ]+$' <<<"$page" | tr '\n' '|')
[[ $sections == "NAME|SYNOPSIS|DESCRIPTION|COMMANDS|OPTIONS|EXIT STATUS|EXAMPLES|SEE ALSO|" ]] ||
  fail "the manual page's sections are $sections"
section() { sed -n "/^$1\$/,/^[A-Z]/p" <<<"$page" | sed '1d;$d'; }
# The tags of a section's list: the lines at the list's indent of 7.
tags() { section "$1" | sed -n 's/^       \([^ ].*\)/\1/p'; }

man_synopses=$(tags COMMANDS | sort)
[[ $man_synopses == "$help_synopses" ]] ||
  fail "commands differ between --help (<) and the manual page (>):
$(diff <(echo "$help_synopses") <(echo "$man_synopses"))"
man_option_names=$(tags OPTIONS | awk '$1 ~ /^-/ {print $1}' | sort)
[[ $man_option_names == "$help_option_names" ]] ||
  fail "options differ between --help (<) and the manual page (>):
$(diff <(echo "$help_option_names") <(echo "$man_option_names"))"
while read -r synopsis; do
  tags OPTIONS | grep -E "^$synopsis( |\$)" >/dev/null || fail "the manual page has no option '$synopsis' as --help has it"
done <<<"$help_options"
# Every option word of the help is in the page; every one the page gives a
# command or option is in the help.
help_words=$(option_words <<<"$help")
man_words=$(option_words <<<"$page")
missing=$(comm -23 <(echo "$help_words") <(echo "$man_words"))
[[ -z $missing ]] || fail "the manual page never names" $missing
extra=$(comm -13 <(echo "$help_words") <( (section COMMANDS; section OPTIONS) | option_words))
[[ -z $extra ]] || fail "the manual page names options --help does not know:" $extra

# ---- the bash completion ----
# complete WORD... : what the completion offers for the last word, sorted.
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=(zobrel-cli "$@"); COMP_CWORD=$#; COMP_LINE="zobrel-cli $*"; COMP_POINT=${#COMP_LINE}
    _zobrel_cli
    printf "%s\n" "${COMPREPLY[@]}"' completion "$ZOBREL_COMPLETION" "$@" | sed '/^$/d' | sort
}

[[ $(complete_words "") == "$help_commands" ]] ||
  fail "completed commands differ from --help (<):
$(diff <(echo "$help_commands") <(complete_words ""))"
[[ $(complete_words "-") == "$help_option_names" ]] ||
  fail "completed options before the command differ from --help (<):
$(diff <(echo "$help_option_names") <(complete_words "-"))"
# Each command's options as its synopsis shows them, besides -v, --wait, --no-sync, --geometry and --help.
globals=$'--geometry\n--help\n--no-sync\n--wait\n-v'
# A command with several synopses offers the options of all of them.
while read -r command; do
  want=$(awk -v c="$command" '$1 == c' <<<"$help_synopses" | option_words)
  got=$( (complete_words "$command" x.sav "-"; complete_words "$command" x.sav "+") | sort -u | comm -23 - <(echo "$globals"))
  [[ $got == "$want" ]] || fail "completion of $command's options: want $(echo $want), got $(echo $got)"
  [[ $(complete_words "$command" x.sav "--w") == "--wait" ]] || fail "no --wait completed after $command"
  [[ $(complete_words "$command" x.sav "--no-s") == "--no-sync" ]] || fail "no --no-sync completed after $command"
done <<<"$help_commands"

# Operands: image files whatever the case of their extension, and folders,
# where an image goes; any file where a host file goes.
cd "$work"
touch a.sav B.SAV c.Dsk d.DSK "sp ace.sav" e.txt f.savx g.dsk.bak
mkdir sub
images="B.SAV,a.sav,c.Dsk,d.DSK,sp ace.sav,sub"
all_files="B.SAV,a.sav,c.Dsk,d.DSK,e.txt,f.savx,g.dsk.bak,sp ace.sav,sub"
# expect WANTED WORD... : the completion of the last word (WANTED comma-separated).
expect() {
  local want got
  want=$(tr ',' '\n' <<<"$1" | sed '/^$/d' | sort)
  shift
  got=$(complete_words "$@")
  [[ $got == "$want" ]] || fail "completing 'zobrel-cli $*': want [$(echo $want)], got [$(echo $got)]"
}
expect "$images" ls ""
expect "$images" -v --wait 3 info ""
expect "$images" new ""
expect "a.sav" check a
expect "B.SAV" check B
expect "$images" import flat.img ""
expect "$all_files" import ""
expect "$all_files" export a.sav ""
expect "$all_files" put a.sav -d SUB ""
expect "$all_files" put a.sav x.txt ""
expect "sub" get a.sav -o ""
expect "" ls a.sav -d ""
expect "" cat a.sav ""
expect "" new a.sav -l ""
expect "" ls --wait ""
expect "" rm a.sav -- ""
expect "help" hel
expect "rm,rmdir,rmlfn" help rm
expect "" help rm ""
if grep -qx mount <<<"$help_commands"; then
  expect "sub" mount a.sav ""
  expect "nosync,ro" mount a.sav sub -o ""
fi

echo "manual page and completion agree with --help: $(wc -l <<<"$help_commands") commands, $(wc -l <<<"$help_option_names") options"
