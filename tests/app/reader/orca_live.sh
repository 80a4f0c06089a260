#!/usr/bin/env bash
# The window under a real screen reader: Orca on the accessibility bus of a
# session of its own, over a virtual X server with no window manager. The
# real program opens on a folder of its own; keys and clicks go in as a
# user's would (xdotool), and what Orca says is read from its debug log
# ("SPEECH OUTPUT" lines). Each step waits for what the reader must say; the
# program must be alive after every one.
#   orca_live.sh PATH/TO/ombrix PATH/TO/remember_folder [OUTPUT_FOLDER]
# Exits 77 (skipped), saying why, where Orca or what it needs is missing.
# OMBRIX_READER_FILES sets the number of files of the long steps (20000);
# OMBRIX_READER_PATIENCE multiplies the few seconds a reader may take to say
# what a key did, for a slower build (1).
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || { echo "usage: orca_live.sh PATH/TO/ombrix PATH/TO/remember_folder [OUTPUT]" >&2; exit 2; }
  for tool in orca Xvfb dbus-run-session xdotool script flock /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (Debian: orca, xvfb, dbus, xdotool, at-spi2-core)"
      exit 77
    fi
  done
  # Orca's own Python finds the buttons to click on the accessibility bus.
  if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    echo "skipped: Python's AT-SPI bindings are not installed (Debian: python3-gi, gir1.2-atspi-2.0)"
    exit 77
  fi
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
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$output" ] && mkdir -p "$output" && : >"$output/orca-spoken.txt"
files=${OMBRIX_READER_FILES:-20000}
# A few seconds: far more than a reader needs to say what a key did, far
# less than it takes when the window hands the reader every row of a list.
quick=$((5 * ${OMBRIX_READER_PATIENCE:-1}))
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

# A count as the window writes it: 20,000.
grouped() { sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta' <<<"$1"; }

# Files in the folder itself, by a name pattern.
count_files() { find "$folder" -maxdepth 1 -type f -name "$1" | wc -l; }

# Forty files of ten kinds (the review is longer than the window) and three
# that are left alone, an hour old so none counts as still being written.
kinds=(jpg png pdf txt zip mp3 mp4 docx xlsx dmg)
for i in $(seq 1 40); do echo "file $i" >"$folder/file$i.${kinds[$((i % 10))]}"; done
for alone in README LICENSE .hidden; do echo x >"$folder/$alone"; done
touch -d '1 hour ago' "$folder"/* "$folder"/.hidden
# Folders beside it, for the folder picker's list.
mkdir -p "$HOME/Archive" "$HOME/Projects"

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

alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program died ($(tail -3 "$scratch/app.log" | tr '\n' ' '))"
}

said_count() { grep -ac "SPEECH OUTPUT" "$log"; }
said_since() {
  grep -a "SPEECH OUTPUT" "$log" | tail -n +$(($1 + 1)) |
    sed -e "s/^.*SPEECH OUTPUT: '//" -e "s/'[ ]*{.*$//" -e 's/[ ]*$//' | paste -sd '|'
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Waits until the reader has said something that matches PATTERN (an
# extended regular expression) since MARK, for at most SECONDS after the
# time STARTED (in ms); then notes WHAT, how long it took and what was said.
# With a CONDITION (a command), the seconds count from when it first holds,
# as the files of a run being where the run leaves them.
await_speech() {
  local what=$1 pattern=$2 seconds=$3 mark=$4 started=$5 condition=${6:-}
  local from=$started
  [ -n "$condition" ] && from=""
  while ! said_since "$mark" | grep -Eq -- "$pattern"; do
    alive
    if [ -z "$from" ] && "$condition"; then from=$(now_ms); fi
    if [ -z "$from" ] && [ $(($(now_ms) - started)) -gt 1200000 ]; then
      fail "$what: $condition never held"
    fi
    if [ -n "$from" ] && [ $(($(now_ms) - from)) -gt $((seconds * 1000)) ]; then
      fail "$what: not heard /$pattern/ within $seconds s; heard: $(said_since "$mark")"
    fi
    sleep 0.1
  done
  local took=$(($(now_ms) - ${from:-$started}))
  sleep 0.5
  alive
  printf '%s (%d.%01d s): %s\n' "$what" $((took / 1000)) $((took % 1000 / 100)) \
    "$(said_since "$mark")" | tee -a "$spoken"
}

# Presses KEY... and waits, as await_speech does, for what the last key
# must make the reader say.
step() {
  local what=$1 pattern=$2 seconds=$3
  shift 3
  local mark
  mark=$(said_count)
  xdotool key --clearmodifiers "$1"
  shift
  local key
  for key in "$@"; do
    sleep 0.3
    xdotool key --clearmodifiers "$key"
  done
  await_speech "$what" "$pattern" "$seconds" "$mark" "$(now_ms)"
}

# Clicks the shown button whose name matches PATTERN, found where a reader
# finds it, wherever the window lays it out.
click_button() {
  local at
  at=$(timeout 60 /usr/bin/python3 "$here/button_centre.py" ombrix "$1") ||
    fail "no shown button is named /$1/"
  # shellcheck disable=SC2086
  xdotool mousemove $at click 1
}

# Starts the program and gives its window the keyboard.
start_app() {
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >>"$scratch/app.log" 2>&1 &
  app_pid=$!
  local window=""
  for _ in $(seq 150); do
    window=$(xdotool search --class ombrix 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || fail "no window was shown"
  sleep 2
  xdotool windowfocus --sync "$window" || fail "the window would not take the keyboard"
}

# Tab until the reader says PATTERN. Orca echoes the key and then says
# where the keyboard came to; each Tab waits for that, however busy the
# machine, so none goes past the place looked for.
tab_to() {
  local mark
  for _ in $(seq 20); do
    mark=$(said_count)
    xdotool key Tab
    local deadline=$((SECONDS + 20))
    until said_since "$mark" | tr '|' '\n' | grep -vxq 'tab'; do
      alive
      [ $SECONDS -lt $deadline ] || fail "Tab towards /$1/ was met with silence"
      sleep 0.1
    done
    sleep 0.6
    if said_since "$mark" | grep -Eq -- "$1"; then
      printf 'tab to %s: %s\n' "$1" "$(said_since "$mark")" | tee -a "$spoken"
      return
    fi
  done
  fail "Tab never reached /$1/"
}

# Nothing chosen yet: the empty window. Its folder picker, opened and
# walked from the keyboard, says each folder as it is reached, the location
# field and its buttons (in the order the desktop lays them out); Return on
# Choose chooses the folder, whose review is heard.
start_app
step "the folder picker, by Ctrl+O, on its list of folders" "Choose Folder dialog.*[|]Folders[.]" 20 ctrl+o
step "up to the home folder, on its first folder" "Archive" 10 BackSpace
step "down to the next folder" "Downloads" 10 Down
step "down to the last folder" "Projects" 10 Down
step "back up to Downloads" "Downloads" 10 Up
step "tab to the location field, naming it" "Location.*Download|Download.*Location" 10 Tab
step "tab to the first button" "(Choose|Cancel) push button" 10 Tab
if grep -q "Choose push button" <(tail -1 "$spoken"); then
  step "tab to Cancel" "Cancel push button" 10 Tab
  step "back to Choose" "Choose push button" 10 shift+Tab
else
  step "tab to Choose" "Choose push button" 10 Tab
fi
# The keyboard on a review's table: the reader says the table and its row,
# or the row alone when what it was on is gone.
landed="Planned moves tree|check box (checked|not checked|partially checked)"
step "Downloads chosen by Return on Choose" "$landed" 60 Return
# The program ends, and opens again on the folder it remembers.
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
"$remember" "$folder" || fail "the folder could not be remembered"
start_app
tab_to "Planned moves tree"
grep -Eq "Planned moves tree\|[^|]+ check box" <(tail -1 "$spoken") ||
  fail "entering the table did not say the row it rests on"
# Down row by row to the end, where Down says nothing more.
rows=1
while [ $rows -lt 200 ]; do
  mark=$(said_count)
  xdotool key Down
  for _ in $(seq 40); do said_since "$mark" | grep -q "check box" && break; sleep 0.2; done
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
# After an undo the keyboard is on the review's table.
step "its undo" "$landed" 60 ctrl+z
[ -e "$folder/file1.png" ] || fail "the undo did not put file1.png back"

# A sort started by a click leaves the keyboard where the click put it, on
# the Sort button the sort takes away; what the sort did is heard where it
# lands after the sort (not Done, which shows under the pointer), not just
# the first file it moved, and the undo after it, every time.
for round in 1 2 3 4 5; do
  mark=$(said_count)
  click_button '^Sort [0-9,]+ Files?$'
  await_speech "a sort by a click on Sort ($round)" "Sorted 40 files" 60 "$mark" "$(now_ms)"
  step "its undo by Ctrl+Z ($round)" "$landed" 60 ctrl+z
  [ "$(count_files 'file*')" -eq 40 ] || fail "the undo did not put the 40 files back"
done
# The pointer goes out of the window, so that the keyboard comes where the
# keys alone would bring it.
xdotool mousemove 0 "$(xdotool getdisplaygeometry | cut -d' ' -f2)"

# An undo from the History sheet, opened from the keyboard on the toolbar:
# once the files are back, the review it ends on is heard, not the History
# button the keyboard came from.
step "a sort by Return, for History to undo" "Sorted 40 files" 60 Return
tab_to "History push button"
step "the History sheet" "History dialog" 20 space
tab_to "40 files · Downloads"
forty_back() { [ "$(count_files 'file*')" -eq 40 ]; }
mark=$(said_count)
xdotool key space
await_speech "its undo from History" "$landed" 10 "$mark" "$(now_ms)" forty_back

# Lists longer than the rows laid out at first: End goes to the last row,
# and the reader says it. The forty files make way for three thousand to
# sort and three thousand no rule matches.
rm -f "$folder"/file*
for i in $(seq -w 1 3000); do : >"$folder/doc$i.txt"; : >"$folder/alone$i"; done
touch -d '1 hour ago' "$folder"/doc*.txt "$folder"/alone*
step "a rescan of 6,003 files" "check box checked" 300 ctrl+r
tab_to "3,003 files left alone"
step "the end of the left-alone list" "alone3000[.]" "$quick" End
tab_to "Sort 3,000 Files push button"
step "a sort of 3,000 files" "Sorted (3,000|3000) files" 600 space
tab_to "Sorted (3,000|3000) files (list|tree)"
step "the end of the result list" "doc3000[.]txt, Documents" "$quick" End
step "its undo" "$landed" 600 ctrl+z
[ "$(count_files 'doc*.txt')" -eq 3000 ] || fail "the undo did not put the 3,000 files back"

# A folder of thousands more: as many to sort as to leave alone. Each key
# is heard within a few seconds, as with a few files, and the outcome of a
# run within a few seconds of the files being where the run leaves them.
rm -f "$folder"/doc*.txt "$folder"/alone*
for i in $(seq -w 1 "$files"); do : >"$folder/many$i.txt"; : >"$folder/alone$i"; done
# More names than one command line holds.
find "$folder" -maxdepth 1 -type f \( -name 'many*' -o -name 'alone*' \) -exec touch -d '1 hour ago' {} +
many=$(grouped "$files")
alone=$(grouped $((files + 3)))
last=$(seq -w 1 "$files" | tail -1)
step "a rescan of $(grouped $((2 * files + 3))) files" "check box checked" 600 ctrl+r
step "tab into the left-alone list of $alone" "$alone files left alone" "$quick" Tab
step "the end of the left-alone list" "alone${last}[.]" "$quick" End
tab_to "None push button"
step "none of $many" "None push button.*\\|0 of $many files selected" "$quick" space
step "back to all" "All push button" "$quick" shift+Tab
step "all of $many" "All push button.*\\|$many of $many files selected" "$quick" space
tab_to "Sort $many Files push button"
sorted_away() { [ "$(count_files 'many*.txt')" -eq 0 ]; }
put_back() { [ "$(count_files 'many*.txt')" -eq "$files" ]; }
mark=$(said_count)
xdotool key space
await_speech "a sort of $many files, from the last move" "Sorted ($many|$files) files" "$quick" \
  "$mark" "$(now_ms)" sorted_away
mark=$(said_count)
xdotool key --clearmodifiers ctrl+z
# The review after the undo follows a scan of the whole folder.
await_speech "its undo, from the last file back" "$landed" $((3 * quick)) \
  "$mark" "$(now_ms)" put_back
left=$(find "$folder" -maxdepth 1 -type f | wc -l)
[ "$left" -eq $((2 * files + 3)) ] || fail "after the undo $left files are in the folder, not $((2 * files + 3))"
alive
echo "the window lived through every step, in $SECONDS s; what Orca said is above"
exit 0
