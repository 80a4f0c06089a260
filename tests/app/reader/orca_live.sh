#!/usr/bin/env bash
# The window under a real screen reader: Orca on the accessibility bus of a
# session of its own, over a virtual X server with no window manager. The
# real program opens on a folder of its own; keys go in as a user's would
# (xdotool), and what Orca says is read from its debug log ("SPEECH OUTPUT"
# lines). Each step waits for what the reader must say; the program must be
# alive after every one.
#   orca_live.sh PATH/TO/ombrix PATH/TO/remember_folder [OUTPUT_FOLDER]
# Exits 77 (skipped), saying why, where Orca or what it needs is missing.
# OMBRIX_READER_FILES sets the number of files of the long sort (20000).
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || { echo "usage: orca_live.sh PATH/TO/ombrix PATH/TO/remember_folder [OUTPUT]" >&2; exit 2; }
  for tool in orca Xvfb dbus-run-session xdotool script /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (Debian: orca, xvfb, dbus, xdotool, at-spi2-core)"
      exit 77
    fi
  done
  # Orca --replace ends any other Orca on the machine, so runs from other
  # build trees wait their turn here rather than silence each other.
  exec 9>/tmp/ombrix-orca.lock
  flock 9
  scratch=$(mktemp -d /tmp/ombrix-reader.XXXXXX)
  trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$scratch/display")"
  dbus-run-session -- bash "$0" --inside "$1" "$2" "$scratch" "${3:-}" 2>"$scratch/session.log"
  exit $?
fi

app=$2
remember=$3
scratch=$4
output=${5:-}
[ -n "$output" ] && mkdir -p "$output" && : >"$output/orca-spoken.txt"
files=${OMBRIX_READER_FILES:-20000}
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
  XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
folder=$HOME/Downloads
mkdir -p "$folder" "$XDG_DATA_HOME/orca" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log=$scratch/orca.log
spoken=${output:-$scratch}/orca-spoken.txt

fail() {
  echo "FAILED: $*"
  [ -n "$output" ] && cp "$log" "$output/orca-debug.log" 2>/dev/null
  exit 1
}

# Forty files of ten kinds (the review is longer than the window) and three
# that are left alone, an hour old so none counts as still being written.
kinds=(jpg png pdf txt zip mp3 mp4 docx xlsx dmg)
for i in $(seq 1 40); do echo "file $i" >"$folder/file$i.${kinds[$((i % 10))]}"; done
for alone in README LICENSE .hidden; do echo x >"$folder/$alone"; done
touch -d '1 hour ago' "$folder"/* "$folder"/.hidden
"$remember" "$folder" || fail "the folder could not be remembered"

# No speech synthesiser can sound here: Orca still logs what it would say.
cat >"$XDG_DATA_HOME/orca/user-settings.conf" <<'JSON'
{"general": {"enableSpeech": false, "activeProfile": ["Default", "default"],
             "startingProfile": ["Default", "default"]},
 "pronunciations": {}, "keybindings": {},
 "profiles": {"default": {"profile": ["Default", "default"], "enableSpeech": false}}}
JSON

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
sleep 1
# Orca writes its log line by line only to a terminal.
script -qfec "orca --replace --debug-file=/dev/tty" /dev/null >"$log" 2>&1 &
for _ in $(seq 150); do grep -aq "ORCA: Startup complete" "$log" 2>/dev/null && break; sleep 0.2; done
grep -aq "ORCA: Startup complete" "$log" || fail "Orca did not start"

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$scratch/app.log" 2>&1 &
app_pid=$!

alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program died ($(tail -3 "$scratch/app.log" | tr '\n' ' '))"
}

said_count() { grep -ac "SPEECH OUTPUT" "$log"; }
said_since() {
  grep -a "SPEECH OUTPUT" "$log" | tail -n +$(($1 + 1)) |
    sed -e "s/^.*SPEECH OUTPUT: '//" -e "s/'[ ]*{.*$//" -e 's/[ ]*$//' | paste -sd '|'
}

# press KEY... then waits until the reader has said something that matches
# PATTERN (an extended regular expression) after the keys, for at most
# SECONDS; prints the step and what was said.
step() {
  local what=$1 pattern=$2 seconds=$3
  shift 3
  local mark
  mark=$(said_count)
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
    sleep 0.3
  done
  local deadline=$((SECONDS + seconds))
  while ! said_since "$mark" | grep -Eq -- "$pattern"; do
    alive
    [ $SECONDS -lt $deadline ] || fail "$what: never heard /$pattern/; heard: $(said_since "$mark")"
    sleep 0.2
  done
  sleep 0.5
  alive
  printf '%s: %s\n' "$what" "$(said_since "$mark")" | tee -a "$spoken"
}

window=""
for _ in $(seq 150); do
  window=$(xdotool search --class ombrix 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window was shown"
sleep 2
xdotool windowfocus --sync "$window" || fail "the window would not take the keyboard"

# Tab until the reader says PATTERN.
tab_to() {
  for _ in $(seq 20); do
    local mark
    mark=$(said_count)
    xdotool key Tab
    sleep 0.6
    if said_since "$mark" | grep -Eq -- "$1"; then
      printf 'tab to %s: %s\n' "$1" "$(said_since "$mark")" | tee -a "$spoken"
      return
    fi
    alive
  done
  fail "Tab never reached /$1/"
}

tab_to "Planned moves tree"
grep -Eq "Planned moves tree\|[^|]+ check box" <(tail -1 "$spoken") ||
  fail "entering the table did not say the row it rests on"
# Down row by row to the end, where Down says nothing more.
rows=1
while [ $rows -lt 200 ]; do
  mark=$(said_count)
  xdotool key Down
  for _ in $(seq 15); do said_since "$mark" | grep -q "check box" && break; sleep 0.2; done
  alive
  said_since "$mark" | grep -q "check box" || break
  rows=$((rows + 1))
  printf 'down to row %d: %s\n' "$rows" "$(said_since "$mark")" | tee -a "$spoken"
done
[ $rows -ge 40 ] || fail "Down stopped at row $rows"
step "page up" "check box" 10 Prior
step "page down" "check box" 10 Next
step "home" "check box (checked|not checked|partially checked)" 10 Home
step "end" "check box" 10 End
step "a file toggled" "not checked" 10 space
step "a file toggled back" "checked" 10 space
step "home, a group" "[A-Z][a-z]+ check box (checked|not checked|partially checked)" 10 Home
step "the group toggled" "check box not checked" 10 space
step "the group toggled back" "check box checked" 10 space
# One key at a time: Orca notes a row's check when it has said the row, and
# passes over a change that reaches it before then as one it knew.
step "down into the group" "check box checked[.]?[|]file[0-9]+[.][a-z]+" 10 Down
step "a file toggled" "not checked" 10 space
step "up to the group, partly checked" "partially checked" 10 Up
tab_to "3 files left alone"
grep -q "hidden · 1" <(tail -1 "$spoken") || fail "the left-alone section's title was not said"
step "down into the next section" "no matching rule · 2" 10 Down
tab_to "All push button"
step "all" "[0-9]+ of [0-9]+ files selected" 10 space
step "to none" "None push button" 10 Tab
step "none" "\\|0 of [0-9]+ files selected" 10 space
step "back to all" "All push button" 10 shift+Tab
step "all again" "40 of 40 files selected" 10 space
tab_to "Planned moves tree"
step "a file row" "check box checked" 10 Down
step "a sort by Return on the row" "Sorted 40 files" 60 Return
step "its undo" "Planned moves tree" 60 ctrl+z
[ -e "$folder/file1.png" ] || fail "the undo did not put file1.png back"

# The long sort: thousands more files, then a rescan, a sort and an undo.
for i in $(seq 1 "$files"); do : >"$folder/many$i.txt"; done
touch -d '1 hour ago' "$folder"/many*.txt
total=$((files + 40))
step "a rescan" "check box checked" 300 ctrl+r
tab_to "Sort [0-9,]+ Files push button"
printf -v grouped "%'d" "$total" 2>/dev/null || grouped=$total
step "a sort of $total files" "Sorted ($total|$grouped) files" 1200 space
step "its undo" "Planned moves tree" 1200 ctrl+z
left=$(find "$folder" -maxdepth 1 -type f | wc -l)
[ "$left" -eq $((total + 3)) ] || fail "after the undo $left files are in the folder, not $((total + 3))"
alive
echo "the window lived through every step; what Orca said is above"
exit 0
