#!/bin/bash
# The Windows zip that scripts/package-windows makes: exactly its five files,
# the programs stripped and needing only system DLLs, the README as CR LF
# text, and the programs from it running under Wine.
#   test_package.sh ZIP VERSION SOURCE-ROOT PROGRAM-TESTS-EXE
# PROGRAM-TESTS-EXE (zobrel_program_tests.exe) is copied beside the zip's
# zobrel.exe, which it starts as the program of its folder.
set -euo pipefail
zip=$1
version=$2
root=$3
program_tests=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[[ -f "$zip" ]] || { echo "FAIL: no $zip (bash scripts/package-windows makes it)"; exit 1; }
[[ "$(basename "$zip")" == "zobrel-$version-windows-x86_64.zip" ]] || fail "the zip is named $(basename "$zip")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[[ "$names" == "README.txt Zobrelhelp.html sample.sav zobrel-cli.exe zobrel.exe " ]] || fail "the zip holds: $names"
unzip -q "$zip" -d "$work/zip"
cd "$work/zip"

cmp -s Zobrelhelp.html "$root/resources/Zobrelhelp.html" || fail "Zobrelhelp.html is not the help file"
cmp -s sample.sav "$root/samples/sample.sav" || fail "sample.sav is not the sample image"
# README.txt: the README, UTF-8 with its byte order mark, every line ending in CR LF.
[[ "$(head -c 3 README.txt | od -An -tx1)" == " ef bb bf" ]] || fail "README.txt does not start with the UTF-8 mark"
LC_ALL=C grep -q -v $'\r$' README.txt && fail "README.txt has a line without CR LF"
tail -c +4 README.txt | tr -d '\r' | cmp -s - "$root/README.md" || fail "README.txt is not the README"

# Stripped, and linked statically: the MinGW runtime DLLs are not needed.
system_dlls=" COMCTL32.dll comdlg32.dll GDI32.dll KERNEL32.dll msvcrt.dll ole32.dll SHELL32.dll USER32.dll "
for exe in zobrel.exe zobrel-cli.exe; do
  x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && fail "$exe holds debug sections"
  x86_64-w64-mingw32-objdump -t "$exe" | grep -q '^\[' && fail "$exe holds a symbol table"
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p'); do
    [[ "$system_dlls" == *" $dll "* ]] || fail "$exe needs $dll"
  done
done

out=$(wine zobrel-cli.exe --version | tr -d '\r')
[[ "$out" == "zobrel-cli $version" ]] || fail "zobrel-cli.exe --version says: $out"
wine zobrel-cli.exe check sample.sav >/dev/null || fail "zobrel-cli.exe finds faults in the zip's sample"
# zobrel.exe from the zip opens images and shows their lists; its header and imports as built.
cp "$program_tests" .
wine "$(basename "$program_tests")" \
  --gtest_filter='Program.ShowsTheImageNamedByItsFirstArgument:Program.HeaderNamesWindows2000AndImportsOnlySystemLibraries' \
  >tests.txt 2>&1 || { cat tests.txt; fail "zobrel.exe from the zip fails its program tests"; }
[[ $failures == 0 ]] || exit 1
echo "the zip holds the five files, and its programs run"
