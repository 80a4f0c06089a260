#!/usr/bin/env bash
# The window under Orca, where Orca is installed: over 20,000 files to sort
# and 20,000 just written (left alone), the time from each key to what Orca
# says of it, read from Orca's own log, and, after a sort and its undo, from
# the run's last percent to what Orca says of the screen that follows. Each
# must be under a second, as with a folder of 20 files.
#   bench_reader [FILES]     (from build-bench/bin, beside ombrix)
# Says "skipped" where Orca or what it needs is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$here/ombrix
remember=$here/remember_folder
limit=1.0

if [ "${1:-}" != --inside ]; then
  for tool in orca Xvfb dbus-run-session xdotool script bc /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
      echo "bench_reader: skipped, $tool is not installed"
      exit 0
    fi
  done
  [ -x "$remember" ] || { echo "bench_reader: skipped, $remember was not built"; exit 0; }
  # One Orca on the machine at a time: a second ends the first.
  exec 9>/tmp/ombrix-orca.lock
  flock 9
  scratch=$(mktemp -d /tmp/ombrix-reader-bench.XXXXXX)
  # Orca's log is kept beside the program for a look at what it did.
  trap 'kill $(jobs -p) 2>/dev/null; cp "$scratch/orca.log" "$here/bench_reader-orca.log" 2>/dev/null
        rm -rf "$scratch"' EXIT
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$scratch/display")"
  dbus-run-session -- bash "$0" --inside "$scratch" "${1:-20000}" 2>"$scratch/session.log"
  exit $?
fi

scratch=$2
files=$3
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
  XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
folder=$HOME/Downloads
mkdir -p "$folder" "$XDG_DATA_HOME/orca" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log=$scratch/orca.log
kinds=(jpg png pdf txt zip mp3 mp4 docx xlsx dmg)
(cd "$folder" && for i in $(seq -w 0 $((files - 1))); do : >"file$i.${kinds[$((10#$i % 10))]}"; done)
touch -d '1 hour ago' "$folder"/file*
(cd "$folder" && for i in $(seq -w 0 $((files - 1))); do : >"fresh$i.txt"; done)
"$remember" "$folder" || { echo "bench_reader: FAIL, the folder could not be remembered"; exit 1; }
cat >"$XDG_DATA_HOME/orca/user-settings.conf" <<'JSON'
{"general": {"enableSpeech": false, "activeProfile": ["Default", "default"],
             "startingProfile": ["Default", "default"]},
 "pronunciations": {}, "keybindings": {},
 "profiles": {"default": {"profile": ["Default", "default"], "enableSpeech": false}}}
JSON
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
sleep 1
script -qfec "orca --replace --debug-file=/dev/tty" /dev/null >"$log" 2>&1 &
for _ in $(seq 150); do grep -aq "ORCA: Startup complete" "$log" 2>/dev/null && break; sleep 0.2; done
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$scratch/app.log" 2>&1 &
app_pid=$!

status=0
said_count() { grep -ac "SPEECH OUTPUT" "$log"; }
said_since() {
  grep -a "SPEECH OUTPUT" "$log" | tail -n +$(($1 + 1)) |
    sed -e "s/^.*SPEECH OUTPUT: '//" -e "s/'[ ]*{.*$//" -e 's/[ ]*$//' | paste -sd '|'
}
# Seconds since midnight of the first line after MARK that is speech matching
# PATTERN (Orca stamps each line with the time of day).
said_at() {
  grep -a "SPEECH OUTPUT" "$log" | tail -n +$(($1 + 1)) | grep -aE -- "$2" | head -1 |
    awk '{ split($1, t, ":"); printf "%.3f", t[1] * 3600 + t[2] * 60 + t[3] }'
}
# Seconds since midnight of the first event that Orca takes from the program
# after log line LINE, once the run's progress has stopped, naming an object
# that matches SCREEN: when the screen a run ends on is first told to the
# reader. Empty if none came before speech matching PATTERN.
event_at() {
  tail -n +"$1" "$log" | awk -v screen="$2" -v pattern="$3" '
    /OBJECT EVENT: object:property-change:accessible-value.*progress bar/ { found = "" ; next }
    /OBJECT EVENT:/ && found == "" && $0 ~ screen {
      split($1, t, ":"); found = sprintf("%.3f", t[1] * 3600 + t[2] * 60 + t[3])
    }
    /SPEECH OUTPUT/ && $0 ~ pattern && found != "" { print found; exit }'
}
now() { date +%s.%N | awk -v midnight="$(date -d 'today 00:00' +%s)" '{ printf "%.3f", $1 - midnight }'; }
report() {
  local what=$1 seconds=$2 heard=$3
  local verdict=PASS
  (($(echo "$seconds > $limit" | bc))) && verdict=FAIL && status=1
  printf 'bench_reader: %-44s %6.2f s (under %s s): %s   [%s]\n' "$what" "$seconds" "$limit" \
    "$verdict" "$(cut -c1-110 <<<"$heard")"
}
# timed WHAT PATTERN KEY [SCREEN]: presses KEY and waits for speech matching
# PATTERN; reports the time from the key, or from the first event that names
# an object matching SCREEN (of the screen a run ends on).
timed() {
  local what=$1 pattern=$2 key=$3 from=${4:-} mark line start
  sleep 1.5
  mark=$(said_count)
  line=$(wc -l <"$log")
  start=$(now)
  xdotool key --clearmodifiers "$key"
  for _ in $(seq 1200); do
    said_since "$mark" | grep -Eq -- "$pattern" && break
    kill -0 $app_pid 2>/dev/null || { echo "bench_reader: FAIL, the program died"; exit 1; }
    sleep 0.1
  done
  if ! said_since "$mark" | grep -Eq -- "$pattern"; then
    echo "bench_reader: $what: FAIL, never heard /$pattern/ ($(said_since "$mark"))"
    status=1
    return
  fi
  if [ -n "$from" ]; then
    start=$(event_at "$line" "$from" "$pattern")
    [ -n "$start" ] || { echo "bench_reader: $what: FAIL, no event of /$from/"; status=1; return; }
  fi
  report "$what" "$(echo "$(said_at "$mark" "$pattern") - $start" | bc)" "$(said_since "$mark")"
}
# Tabs (or Shift+Tabs) until Orca says PATTERN.
tab_to() {
  for _ in $(seq 25); do
    local mark
    mark=$(said_count)
    xdotool key "$2"
    # Until something is said of where the key went, past the key's own echo.
    for _ in $(seq 100); do
      said_since "$mark" | tr '|' '\n' | grep -vxE 'tab|left shift' | grep -q . && break
      sleep 0.3
    done
    sleep 0.5
    said_since "$mark" | grep -Eq -- "$1" && return
  done
  echo "bench_reader: FAIL, never reached /$1/"
  exit 1
}

window=""
for _ in $(seq 600); do
  window=$(xdotool search --class ombrix 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "bench_reader: FAIL, no window was shown"; exit 1; }
sleep 2
xdotool windowfocus --sync "$window"
echo "bench_reader: $files files to sort and $files left alone, under $(orca --version 2>/dev/null)"
tab_to "Planned moves tree" Tab
timed "Down in the review" "check box" Down
timed "Home onto a group" "check box" Home
timed "Down onto a file" "check box" Down
timed "Up onto a group" "check box" Up
timed "Tab into the left-alone list" "fresh[0-9]+" Tab
timed "End in the left-alone list" "fresh[0-9]+" End
tab_to "None push button" Tab
timed "None, to its count" "0 of [0-9,]+ files selected" space
timed "Shift+Tab back to All" "All push button" shift+Tab
timed "All, to its count" "[0-9,]+ of [0-9,]+ files selected" space
tab_to "Sort [0-9,]+ Files push button" Tab
timed "Sort, from the result's first event to its speech" "Sorted [0-9,]+ files" space \
  '\[push button \| (Undo|Done)\]' 
tab_to "Undo push button" shift+Tab
timed "Shift+Tab into the result list" "file[0-9]+" shift+Tab
timed "End in the result list" "file[0-9]+" End
timed "Ctrl+Z, from the review's first event to its speech" \
  "Planned moves|check box|push button" ctrl+z '\[tree \| Planned moves\]' 
exit $status
