#!/bin/bash
# Several programs at one image: writers and readers started together, many
# times. With the default wait every command succeeds, one after another;
# with --wait 0 a writer either succeeds with its files in the image or fails
# with the "in use" line and none of them there. The image passes the check
# after every round, and readers never fail. A mount holds the image too.
set -euo pipefail
export LC_ALL=C
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -x "${ZOBREL_CLI:-}" ]] || fail "ZOBREL_CLI does not name the zobrel-cli program"
cli="$ZOBREL_CLI"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for w in 1 2 3; do
  mkdir "w$w"
  for f in 1 2 3; do head -c $((1000 * f + w)) /dev/urandom >"w$w/W${w}F$f.BIN"; done
done

# round WAIT: three writers and two readers at once; prints nothing, fails on a broken rule.
round() {
  local wait="$1" pids=() w r
  rm -f img.sav
  "$cli" new img.sav >/dev/null || fail "new failed"
  for w in 1 2 3; do
    "$cli" --wait "$wait" put img.sav w$w/*.BIN >"out$w" 2>"err$w" &
    pids+=($!)
  done
  for r in 1 2; do
    "$cli" --wait 5 ls img.sav >"lsout$r" 2>"lserr$r" &
    pids+=($!)
  done
  local rc=() pid
  for pid in "${pids[@]}"; do
    if wait "$pid"; then rc+=(0); else rc+=(1); fi
  done
  for r in 1 2; do
    [[ ${rc[$((2 + r))]} == 0 ]] || fail "a reader failed: $(cat "lserr$r")"
  done
  for w in 1 2 3; do
    local present=0 f
    for f in 1 2 3; do
      "$cli" cat img.sav "W${w}F$f.BIN" 2>/dev/null | cmp -s - "w$w/W${w}F$f.BIN" && present=$((present + 1))
    done
    if [[ ${rc[$((w - 1))]} == 0 ]]; then
      [[ $present == 3 ]] || fail "writer $w succeeded but $present of its 3 files are in the image"
    else
      [[ "$(cat "err$w")" == "zobrel-cli: img.sav: the image is in use by another program" ]] ||
        fail "writer $w failed with: $(cat "err$w")"
      [[ $present == 0 ]] || fail "writer $w failed but $present of its files are in the image"
      busy=$((busy + 1))
    fi
  done
  "$cli" check img.sav >check.txt || { cat check.txt; fail "check finds faults after a round"; }
}

busy=0
for _ in $(seq 15); do round 5; done
[[ $busy == 0 ]] || fail "with a 5-second wait $busy writers gave up"
for _ in $(seq 15); do round 0; done
echo "waiting writers all succeeded; without waiting, $busy writers of 45 found the image in use"

if "$cli" --help | grep -q '^  mount ' && [[ -c /dev/fuse ]] && command -v fusermount3 >/dev/null; then
  mkdir mnt
  "$cli" new img.sav --force >/dev/null
  "$cli" mount img.sav mnt || fail "mount failed"
  if "$cli" --wait 0 put img.sav w1/W1F1.BIN 2>err; then
    fusermount3 -u mnt
    fail "a put went through while the image was mounted"
  fi
  grep -q "in use by another program" err || { fusermount3 -u mnt; fail "put said: $(cat err)"; }
  "$cli" --wait 0 ls img.sav >/dev/null 2>&1 && { fusermount3 -u mnt; fail "ls read an image mounted for writing"; }
  fusermount3 -u mnt
  for _ in $(seq 50); do "$cli" --wait 0 ls img.sav >/dev/null 2>&1 && break; sleep 0.1; done
  "$cli" --wait 0 ls img.sav >/dev/null || fail "the lock outlived the mount"
  echo "a mount holds the image; commands meanwhile find it in use"
fi
