#!/usr/bin/env bash
# Without "--daten" the data folder is "Zarvek-Daten" beside the executable, found through
# symbolic links: a start through a link in another folder uses the folder of the program
# itself, and reads its start address from a pipe as soon as it is printed.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/prog" "$WORK/link"
ln "$ZARVEK" "$WORK/prog/zarvek" 2>/dev/null || cp "$ZARVEK" "$WORK/prog/zarvek"
ln -s "$WORK/prog/zarvek" "$WORK/link/zarvek"
D="$WORK/prog/Zarvek-Daten"

# The start address comes through a pipe while the program runs on.
mkfifo "$WORK/pipe"
(cd "$WORK/link" && exec ./zarvek --kein-fenster >"$WORK/pipe" 2>"$WORK/one.err") &
PID=$!
PIDS+=("$PID")
exec 3<"$WORK/pipe"
read -r -t 20 URL <&3 || fail "no start address through the pipe within 20 s"
BASE=${URL%%/start\?t=*}
TOK=${URL##*/start\?t=}
kill -0 "$PID" 2>/dev/null || fail "the program ended after printing its address"

[ -d "$D" ] || fail "no data folder beside the program"
[ ! -e "$WORK/link/Zarvek-Daten" ] || fail "data folder made beside the link"
# The data folder the program made is for its user alone (the database may hold names and
# tokens in clear).
WANT=$(printf '%o' $((0700 & ~0$(umask))))
[ "$(stat -c %a "$D")" = "$WANT" ] || fail "data folder mode $(stat -c %a "$D"), want $WANT"
[ -f "$D/zarvek.log" ] || fail "no log in the data folder"
api GET /api/state
expect_status 200 state
expect_jq ".data_dir == \"$D\"" "data folder of the state"

post_json /api/quit ''
expect_status 200 quit
wait_exit "$PID" 10
[ "$CODE" = 0 ] || fail "exit code $CODE after quit"
exec 3<&-
echo "data folder acceptance: ok"
