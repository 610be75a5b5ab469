# shellcheck shell=bash
# shellcheck disable=SC2034  # name references and globals are set for the caller
# The files the scripts leave in the state folder, and the processes those
# files name. Sourced after klovi-env.sh, once KLOVI_STATE_DIR is set.
#
# Status files are key=value lines ending in a line feed, nothing quoted or
# trimmed. Readers take one that names a dead process for absent, and read
# whatever file a path names at the moment they open it, so every status
# file and run file is written whole under a dot-name in its own folder and
# renamed into place: a reader never sees half a file, and each rewrite is a
# new file (a reader that compares device and inode notices it).

# The run markers: a meeting recording, a joined one, an import.
readonly KLOVI_MEETING_MARKER='^TRANSCRIPT_PENDING_(JOINED_)?[0-9]+_[0-9]+$'

# Sets the variable named $1 to the seconds since 1970.
klovi_now() { printf -v "$1" '%(%s)T' -1; }

# Sets the variable named $1 to the local time as "yyyy-MM-dd HH:mm:ss".
klovi_local_time() { printf -v "$1" '%(%Y-%m-%d %H:%M:%S)T' "${2:--1}"; }

# Appends one stamped line to transcribe.log (created owner-only) in one
# write; line breaks and tabs inside the message become spaces, so one
# message is one line for the log's readers. When KLOVI_LOG_ECHO names a
# file descriptor, the line goes there as well.
klovi_log() {
  local message=$1 stamp line
  message=${message//[$'\n\r\t']/ }
  klovi_local_time stamp
  line="[$stamp] $message"$'\n'
  (
    umask 077
    printf '%s' "$line" >>"$KLOVI_STATE_DIR/transcribe.log"
  ) 2>/dev/null
  [[ -n ${KLOVI_LOG_ECHO:-} ]] && printf '%s' "$line" >&"$KLOVI_LOG_ECHO"
  return 0
}

# Whether a process id names a live process this user may signal.
klovi_pid_alive() {
  local pid=$1
  [[ $pid == +([0-9]) ]] && ((10#$pid > 0)) && kill -0 "$pid" 2>/dev/null
}

# Whether a live process id is klovi-recorder: its executable's path says so.
klovi_is_recorder() {
  local exe
  klovi_pid_alive "$1" || return 1
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  [[ $exe == *klovi-recorder* ]]
}

# Sets the variable named $1 (not one of this function's own names) to the
# start time of process $2 in whole seconds since 1970 (field 22 of /proc/<pid>/stat, in clock ticks after
# boot, plus the boot time). Fails when the process is gone.
klovi_process_started_at() {
  local -n klovi_started=$1
  local klovi_pid=$2 stat ticks boot='' line hz
  { IFS= read -r stat <"/proc/$klovi_pid/stat"; } 2>/dev/null || return 1
  # The command name in parentheses may hold spaces and parentheses itself.
  local -a stat_fields
  read -r -a stat_fields <<<"${stat##*) }"
  ticks=${stat_fields[19]:-}
  [[ $ticks == +([0-9]) ]] || return 1
  while IFS= read -r line; do
    [[ $line == 'btime '* ]] && boot=${line#btime }
  done </proc/stat
  [[ $boot == +([0-9]) ]] || return 1
  hz=$(getconf CLK_TCK) || return 1
  klovi_started=$((boot + ticks / hz))
}

# Writes a status file whole: each argument after the path is one line.
# The file is made owner-only under a dot-name beside it and renamed over
# the path.
klovi_write_status() {
  local path=$1 tmp
  shift
  tmp=${path%/*}/.${path##*/}.$$
  (
    umask 077
    printf '%s\n' "$@" >"$tmp"
  ) 2>/dev/null && mv -f -- "$tmp" "$path" 2>/dev/null && return 0
  rm -f -- "$tmp"
  return 1
}

# The value of `key` in a small status file (the last line for it wins), or
# failure when the file is not a regular file of at most 64 KiB or has no
# such line. Sets the variable named $1.
klovi_status_value() {
  local -n klovi_found=$1
  local path=$2 key=$3 line size seen=0
  [[ -f $path && ! -L $path ]] || return 1
  size=$(stat -c %s -- "$path" 2>/dev/null) || return 1
  ((size <= 65536)) || return 1
  while IFS= read -r line; do
    if [[ $line == "$key="* ]]; then
      klovi_found=${line#"$key="}
      seen=1
    fi
  done <"$path"
  ((seen))
}

# Removes a status file only while it still names `pid`: the file is moved
# aside first, so a newer writer's file that took the name in between is
# put back rather than lost.
klovi_remove_if_ours() {
  local path=$1 pid=$2 aside owner=
  [[ -e $path ]] || return 0
  aside=${path%/*}/.${path##*/}.gone.$$
  mv -f -- "$path" "$aside" 2>/dev/null || return 0
  klovi_status_value owner "$aside" pid || owner=
  if [[ $owner != "$pid" ]]; then
    # Not ours: back under its name, unless a still newer file is there.
    mv -n -- "$aside" "$path" 2>/dev/null
  fi
  rm -f -- "$aside"
}

# Sets the variable named $1 to `text` as a JSON string, quotes included.
klovi_json_string() {
  local -n klovi_json=$1
  local text=$2 i c out=
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//$'\n'/\\n}
  text=${text//$'\r'/\\r}
  text=${text//$'\t'/\\t}
  if [[ $text == *[$'\x01'-$'\x1f']* ]]; then
    for ((i = 0; i < ${#text}; i++)); do
      c=${text:i:1}
      if [[ $c == [$'\x01'-$'\x1f'] ]]; then
        printf -v c '\\u%04x' "'$c"
      fi
      out+=$c
    done
    text=$out
  fi
  klovi_json="\"$text\""
}

# Sets the variable named $1 to the string member `key` of the JSON object
# in a small file written by this system on one line (a run file): the
# first "key":"..." in it, its escapes decoded. Fails when there is none.
klovi_json_member() {
  local -n klovi_member=$1
  local file=$2 key=$3 text value i c out='' pattern
  [[ -f $file ]] || return 1
  text=$(<"$file") || return 1
  pattern='"'$key'":"(([^"\\]|\\.)*)"'
  [[ $text =~ $pattern ]] || return 1
  value=${BASH_REMATCH[1]}
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    if [[ $c == "\\" ]]; then
      i=$((i + 1))
      c=${value:i:1}
      case $c in
        n) c=$'\n' ;;
        r) c=$'\r' ;;
        t) c=$'\t' ;;
        b) c=$'\b' ;;
        f) c=$'\f' ;;
        u)
          printf -v c '%b' "\\u${value:i+1:4}"
          i=$((i + 4))
          ;;
      esac
    fi
    out+=$c
  done
  klovi_member=$out
}

# Writes runs/<marker>.json: marker, status, target, op, started_at,
# finished_at, and source and reason (why the run ended so) when given.
klovi_write_run_file() {
  local marker=$1 status=$2 target=$3 op=$4 started=$5 finished=$6 source=${7:-} reason=${8:-}
  local dir=$KLOVI_STATE_DIR/runs jm js jt jo body
  [[ -d $dir ]] || mkdir -m 700 -- "$dir" 2>/dev/null
  klovi_json_string jm "$marker"
  klovi_json_string js "$status"
  klovi_json_string jt "$target"
  klovi_json_string jo "$op"
  body="{\"marker\":$jm,\"status\":$js,\"target\":$jt,\"op\":$jo,\"started_at\":$started,\"finished_at\":$finished"
  if [[ -n $source ]]; then
    klovi_json_string js "$source"
    body+=",\"source\":$js"
  fi
  if [[ -n $reason ]]; then
    klovi_json_string js "$reason"
    body+=",\"reason\":$js"
  fi
  klovi_write_status "$dir/$marker.json" "$body}"
}

# Whether the ledger holds the run line of `marker`: a line naming the
# marker that is no event of its own (a summary written again, a delivery
# the application finished), which a marker may have any number of. The
# keys are matched as the platform writes them; inside a string value their
# quotes would be escaped.
klovi_ledger_has_run_line() {
  local ledger=$1 marker=$2
  [[ -f $ledger ]] || return 1
  awk -v named="\"marker\":\"$marker\"" \
    'index($0, named) && !index($0, "\"event\":") { found = 1; exit } END { exit !found }' \
    <"$ledger" 2>/dev/null
}

# Appends one line to a ledger in the platform's ledger format: under the
# ledger file's own flock (the lock every writer of the ledger takes), a
# torn last line left by a writer that died is cut off, then the line and
# its line feed go out in one append. The ledger is created owner-only and
# never written through a symbolic link. With a marker as third argument
# the line is the run line of that marker, which the ledger holds once:
# when it already has one (a run cut short after its append, run again),
# nothing is appended and the status is 3.
klovi_append_ledger() {
  local ledger=$1 line=$2 once=${3:-}
  [[ -L $ledger ]] && return 1
  (
    umask 077
    exec {fd}>>"$ledger" || exit 1
    [[ -f $ledger ]] || exit 1
    flock "$fd" || exit 1
    local size tail
    size=$(stat -c %s -- "$ledger") || exit 1
    if ((size > 0)) && [[ -n $(tail -c 1 -- "$ledger") ]]; then
      # The bytes after the last line feed, however many there are.
      tail=$(tail -n 1 -- "$ledger" | wc -c)
      truncate -s $((size - tail)) -- "$ledger" || exit 1
    fi
    [[ -n $once ]] && klovi_ledger_has_run_line "$ledger" "$once" && exit 3
    printf '%s\n' "$line" >&"$fd"
  )
}

# Takes the run lock of `marker` without waiting, and sets the variable
# named $1 to the file descriptor that holds it; one run of a marker holds
# it for its whole life, and what checks whether a marker is being processed
# takes it too. Fails with 1 when another process holds it, with 2 when it
# cannot be taken. The lock is an flock on locks/<marker>.lock (owner-only).
# Its holder removes the file before it lets go (klovi_release_run_lock), so
# a lock got on a file no longer at the path is no lock: it is taken again
# on the file there now. Each taker appends "pid=<its pid>" to the file
# (klovi_lock_taken): a lock whose last taker is dead is held only by what
# that process left, which ends with it (klovi_hold_run_lock), and is
# waited for, up to 5 s, instead of being taken for a live run's. Children
# started with the descriptor open hold the lock with it: close it for them
# ({fd}>&-), or hand it to a holder.
klovi_take_run_lock() {
  local -n klovi_lock_fd=$1
  local klovi_dir=$KLOVI_STATE_DIR/locks klovi_path klovi_fd klovi_mask klovi_taker
  klovi_path=$klovi_dir/$2.lock
  [[ -d $klovi_dir ]] || mkdir -m 700 -- "$klovi_dir" 2>/dev/null
  [[ -d $klovi_dir && ! -L $klovi_dir ]] || return 2
  klovi_mask=$(umask)
  while :; do
    [[ -L $klovi_path ]] && return 2
    umask 077
    { exec {klovi_fd}>>"$klovi_path"; } 2>/dev/null || {
      umask "$klovi_mask"
      return 2
    }
    umask "$klovi_mask"
    if ! flock -n "$klovi_fd"; then
      klovi_taker=''
      if ! klovi_status_value klovi_taker "$klovi_path" pid || klovi_pid_alive "$klovi_taker" ||
        ! flock -w 5 "$klovi_fd"; then
        exec {klovi_fd}>&-
        return 1
      fi
    fi
    if [[ /dev/fd/$klovi_fd -ef $klovi_path ]]; then
      klovi_lock_taken "$klovi_fd"
      klovi_lock_fd=$klovi_fd
      return 0
    fi
    exec {klovi_fd}>&-
  done
}

# Says in the run lock held on descriptor `fd` that this process holds it
# now: one "pid=" line appended.
klovi_lock_taken() {
  { printf 'pid=%s\n' "$$" >&"$1"; } 2>/dev/null
  return 0
}

# Hands the run lock held on descriptor $2 to a holder of its own, a child
# that ends when this script ends, however it ends (the kernel signals it;
# should that come too early, it sees its parent gone within a second), and
# ignores the signals that stop a run; this script's own copy is closed.
# Nothing else this script starts holds the lock then, so a program left
# running when the script is killed outright never keeps the marker from
# its next run. Sets the variable named $1 to the holder's pid. Fails, the
# descriptor left open and held, when the tools it needs are missing.
klovi_hold_run_lock() {
  local -n klovi_holder=$1
  local klovi_fd=$2
  if ! command -v setpriv >/dev/null || ! command -v tail >/dev/null; then
    return 1
  fi
  (
    trap '' TERM INT HUP
    [[ -n ${KLOVI_LOG_ECHO:-} ]] && exec {KLOVI_LOG_ECHO}>&-
    exec setpriv --pdeathsig KILL -- tail --pid="$$" -f /dev/null
  ) </dev/null >/dev/null 2>&1 &
  klovi_holder=$!
  exec {klovi_fd}>&-
}

# Lets go of the run lock of `marker` that holder `pid` holds on its
# descriptor `fd`: the lock file goes first, while still held, and the
# holder has ended when this returns.
klovi_release_held_run_lock() {
  local pid=$1 fd=$2 path=$KLOVI_STATE_DIR/locks/$3.lock
  [[ /proc/$pid/fd/$fd -ef $path ]] && rm -f -- "$path"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# Lets go of the run lock of `marker` held on descriptor `fd`: the lock file
# goes first, while still held.
klovi_release_run_lock() {
  local fd=$1 path=$KLOVI_STATE_DIR/locks/$2.lock
  [[ /dev/fd/$fd -ef $path ]] && rm -f -- "$path"
  exec {fd}>&-
}

# Sets the variable named $1 to the process group of process $2; fails when
# the process is gone.
klovi_process_group() {
  local -n klovi_group=$1
  local klovi_stat
  { IFS= read -r klovi_stat <"/proc/$2/stat"; } 2>/dev/null || return 1
  local -a klovi_fields
  read -r -a klovi_fields <<<"${klovi_stat##*) }"
  [[ ${klovi_fields[2]:-} == +([0-9]) ]] || return 1
  klovi_group=${klovi_fields[2]}
}

# Removes what pipeline runs that died (killed, or the machine stopped)
# left: their work folders in `tmp` (klovi-pipeline.<pid>.*, this user's,
# whose pid is no live process), and in the state folder their status files
# (pipeline-status and inflight/<meeting marker>.status naming a dead
# process) and the dot-files that writing or removing one leaves for a
# moment (.<name>.<pid>, .<name>.gone.<pid>) whose pid is dead. A live
# run's files are never touched; a pid that now names another process
# keeps its files until that one ends too. What a run cut short kept for
# its next run (kept/<marker>/) goes after a week, when no run of it holds
# its lock.
klovi_sweep_dead_runs() {
  local tmp=$1 folder file name pid owner lock
  while IFS= read -r -d '' folder; do
    name=${folder##*/klovi-pipeline.}
    pid=${name%%.*}
    [[ $pid == +([0-9]) && $name == *.* ]] || continue
    klovi_pid_alive "$pid" || rm -rf -- "$folder"
  done < <(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name 'klovi-pipeline.*' \
    -user "$(id -u)" -print0 2>/dev/null)
  for file in "$KLOVI_STATE_DIR/pipeline-status" "$KLOVI_STATE_DIR"/inflight/*.status; do
    [[ -f $file && ! -L $file ]] || continue
    name=${file##*/}
    [[ $file == */pipeline-status || ${name%.status} =~ $KLOVI_MEETING_MARKER ]] || continue
    klovi_status_value owner "$file" pid || continue
    klovi_pid_alive "$owner" || klovi_remove_if_ours "$file" "$owner"
  done
  for file in "$KLOVI_STATE_DIR"/.pipeline-status.* "$KLOVI_STATE_DIR"/inflight/.*.status.*; do
    [[ -f $file && ! -L $file ]] || continue
    pid=${file##*.}
    [[ $pid == +([0-9]) ]] || continue
    klovi_pid_alive "$pid" || rm -f -- "$file"
  done
  while IFS= read -r -d '' folder; do
    name=${folder##*/}
    [[ $name =~ $KLOVI_MEETING_MARKER ]] || continue
    klovi_take_run_lock lock "$name" || continue
    rm -rf -- "$folder"
    klovi_release_run_lock "$lock" "$name"
  done < <(find "$KLOVI_STATE_DIR/kept" -mindepth 1 -maxdepth 1 -type d -mtime +7 -print0 \
    2>/dev/null)
}
