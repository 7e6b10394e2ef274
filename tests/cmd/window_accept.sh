#!/usr/bin/env bash
# The browser window, with fake browsers on PATH that record their arguments: the seven
# arguments are exact; a window that lives 10 s ends the program, one that lives 3 s does not.
# The program raises its limit on open files; the browser gets the one the program started with.
# Usage: window_accept.sh ZARVEK LIFE (10 or 3)
ZARVEK=$1
LIFE=$2
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
mkdir -p "$WORK/bin" "$WORK/tmp"
cat >"$WORK/bin/chromium" <<SH
#!/bin/sh
ulimit -Sn >"$WORK/nofile"
for a in "\$@"; do printf '%s\n' "\$a"; done >"$WORK/args.tmp"
mv "$WORK/args.tmp" "$WORK/args"
exec sleep $LIFE
SH
chmod 755 "$WORK/bin/chromium"

export PATH="$WORK/bin:$PATH" TMPDIR="$WORK/tmp"
# A soft limit below the hard one, as a desktop session starts programs with.
HARD=$(ulimit -Hn)
SOFT=1024
[ "$HARD" = unlimited ] || [ "$HARD" -gt "$SOFT" ] || SOFT=$((HARD / 2))
ulimit -S -n "$SOFT"
T0=$(date +%s)
start one --daten "$D"
P1=$PID
for ((i = 0; i < 500; i++)); do [ -f "$WORK/args" ] && break; sleep 0.02; done
[ -f "$WORK/args" ] || fail "no browser started"
URL=$(jq -r .url "$D/.instanz.json")
PROFILE="$WORK/tmp/Zarvek-Fenster-$(printf '%s' "$D" | sha256sum | cut -c1-12)"
printf -- '--app=%s\n--user-data-dir=%s\n--no-first-run\n--no-default-browser-check\n--window-size=1440,920\n--disable-features=Translate\n--lang=de\n' \
  "$URL" "$PROFILE" >"$WORK/want"
diff "$WORK/want" "$WORK/args" >&2 || fail "browser arguments differ"
[ "$(stat -c %a "$PROFILE")" = 700 ] || fail "profile folder mode $(stat -c %a "$PROFILE")"
[ -s "$WORK/one.out" ] && fail "the window mode printed $(cat "$WORK/one.out")"
RAISED=$(awk '/^Max open files/ { print $4 }' "/proc/$P1/limits")
[ "$RAISED" -gt "$SOFT" ] || fail "the program kept its limit on open files at $RAISED"
[ "$(cat "$WORK/nofile")" = "$SOFT" ] || fail "the browser got a limit of $(cat "$WORK/nofile") open files, not $SOFT"

if [ "$LIFE" -ge 8 ]; then
  wait_exit "$P1" $((LIFE + 10))
  T1=$(date +%s)
  [ "$CODE" = 0 ] || fail "exit code $CODE after the window closed"
  [ $((T1 - T0)) -ge "$LIFE" ] || fail "ended after $((T1 - T0)) s, before the window closed"
  [ ! -e "$D/.instanz.json" ] || fail "record left after the window closed"
else
  # The window closes early; the program goes on (the idle rule takes over).
  sleep $((LIFE + 6))
  kill -0 "$P1" 2>/dev/null || fail "program ended when a short-lived window closed"
  BASE=${URL%%/start\?t=*}
  TOK=${URL##*/start\?t=}
  post_json /api/quit ''
  expect_status 200 quit
  wait_exit "$P1" 10
  [ "$CODE" = 0 ] || fail "exit code $CODE after quit"
fi
echo "window acceptance ($LIFE s): ok"
