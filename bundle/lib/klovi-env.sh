# shellcheck shell=bash
# shellcheck disable=SC2034  # the globals are read by the scripts that source this file

shopt -s extglob
# Where a bundle script stands: the resource root and its programs, the
# user's settings file and the state folder.
#
# Every script sources this file and calls klovi_env_init first. The menu-bar
# helper and the recorder's notification clicks start the scripts with their
# own environment, without the settings overlay the application builds, so
# each script reads the settings file itself. Its values are text: nothing in
# it is ever evaluated, sourced or assigned to a variable of this shell (a
# value such as TMOUT or LC_ALL must not change how the script itself runs).
# They reach the programs the scripts start through klovi_exec.
#
# After klovi_env_init:
#   KLOVI_ROOT          the resource root (the folder holding bin/ and lib/)
#   KLOVI_ENGINE, KLOVI_CLI, KLOVI_RECORDER   the programs, reached from bin/
#   KLOVI_HOME          the home folder the settings are read against
#   KLOVI_SETTINGS_FILE the settings file, <home>/.config/klovi/env
#   KLOVI_STATE_DIR     the state folder, exported for every child

KLOVI_ROOT=$(cd -- "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/.." && pwd)
KLOVI_ENGINE=$KLOVI_ROOT/bin/klovi-engine
KLOVI_CLI=$KLOVI_ROOT/bin/klovi
KLOVI_RECORDER=$KLOVI_ROOT/bin/klovi-recorder

readonly KLOVI_SETTINGS_CAP=1048576
readonly KLOVI_BLANKS=$' \t\v\f\r'
readonly KLOVI_KEY_HEAD=ABCDEFGHIJKLMNOPQRSTUVWXYZ_
readonly KLOVI_KEY_CHARS=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_

# The parsed settings file, key to value.
declare -gA KLOVI_FILE_SETTINGS=()
# The names the caller's environment holds, as a set.
declare -gA KLOVI_CALLER_KEYS=()
# KEY=VALUE words for the children: the settings file's keys that the
# caller's environment does not set.
declare -ga KLOVI_CHILD_ENV=()
# Refusals already reported by this process ("path:key"), at most 64.
declare -gA KLOVI_REFUSED=()

# Whether `key` passes the settings file's key rule: "_" or A-Z first, then
# A-Z, 0-9 and "_" only. The letters are spelled out: a range would follow
# the locale's collation.
klovi_valid_key() {
  local key=$1
  [[ -n $key && $key == ["$KLOVI_KEY_HEAD"]* && $key != *[!"$KLOVI_KEY_CHARS"]* ]]
}

# Whether a key is on the shell-sensitive deny list, which is never taken
# from the settings file.
klovi_denied_key() {
  case $1 in
    PATH | IFS | BASH_ENV | ENV | CDPATH | SHELLOPTS | PS4 | PROMPT_COMMAND | LD_* | DYLD_*)
      return 0 ;;
  esac
  return 1
}

# Reports a refused line once per file and key for this process, and nothing
# after 64 distinct refusals.
klovi_refuse() {
  local path=$1 line=$2 key=$3 identity=$1:$3
  [[ -n ${KLOVI_REFUSED[$identity]+set} ]] && return 0
  ((${#KLOVI_REFUSED[@]} >= 64)) && return 0
  KLOVI_REFUSED[$identity]=1
  printf "klovi: %s:%s: refused shell-sensitive variable '%s'\n" "$path" "$line" "$key" >&2
}

# Sets the variable named `out` to `value` with a leading "~/" or "$HOME/"
# put under `home` (one trailing slash of home dropped); any other value, or
# an empty home, is kept as it is.
klovi_expand_home() {
  # The locals carry a prefix of their own: the caller's variable, reached
  # through the name reference, may be called "value" or "home".
  local -n klovi_expanded=$1
  local klovi_value=$2 klovi_home=$3
  klovi_expanded=$klovi_value
  [[ -n $klovi_home ]] || return 0
  # The prefixes are literal text of the value, not expansions.
  # shellcheck disable=SC2088,SC2016
  case $klovi_value in
    '~/'*) klovi_expanded=${klovi_home%/}/${klovi_value:2} ;;
    '$HOME/'*) klovi_expanded=${klovi_home%/}/${klovi_value:6} ;;
  esac
  return 0
}

# Fills KLOVI_FILE_SETTINGS from the settings file at `path`. A file that is
# missing, not a regular file, over 1 MiB or not UTF-8 reads as empty.
klovi_parse_settings() {
  local path=$1 home=$2
  KLOVI_FILE_SETTINGS=()
  [[ -f $path && -r $path ]] || return 0
  local size
  size=$(stat -L -c %s -- "$path" 2>/dev/null) || return 0
  ((size <= KLOVI_SETTINGS_CAP)) || return 0
  # A line that '.*' cannot match whole holds a byte that is not UTF-8.
  LC_ALL=C.UTF-8 grep -qavx '.*' -- "$path" 2>/dev/null
  (($? == 1)) || return 0

  local line number=0 key value
  # shellcheck disable=SC2094  # a refusal names the file, it does not write it
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    # Suffix and prefix patterns cost bash time in proportion to the square
    # of the line's length; a 1 MiB line must not take minutes.
    [[ $line == *$'\r' ]] && line=${line:0:${#line}-1}
    line=${line#"${line%%[!"$KLOVI_BLANKS"]*}"}
    [[ -z $line || $line == '#'* ]] && continue
    if [[ $line == export["$KLOVI_BLANKS"]* ]]; then
      line=${line#export}
      line=${line#"${line%%[!"$KLOVI_BLANKS"]*}"}
    fi
    [[ $line == *=* ]] || continue
    key=${line%%=*}
    value=${line#*=}
    klovi_valid_key "$key" || continue
    if klovi_denied_key "$key"; then
      klovi_refuse "$path" "$number" "$key"
      continue
    fi
    if ((${#value} >= 2)) && [[ $value == \"*\" ]]; then
      value=${value:1:${#value}-2}
      value=${value//\\\"/\"}
      value=${value//\\\\/\\}
    elif ((${#value} >= 2)) && [[ $value == \'*\' ]]; then
      value=${value:1:${#value}-2}
    fi
    klovi_expand_home value "$value" "$home"
    # The first line that gives a key a non-empty value wins.
    [[ -z ${KLOVI_FILE_SETTINGS[$key]-} ]] && KLOVI_FILE_SETTINGS[$key]=$value
  done <"$path"
  return 0
}

# The home folder: HOME when the environment has it (even empty), else the
# account's own.
klovi_default_home() {
  if [[ -n ${KLOVI_CALLER_KEYS[HOME]+set} ]]; then
    printf '%s' "$HOME"
    return
  fi
  local entry
  entry=$(getent passwd "$(id -u)") || return 0
  entry=${entry#*:*:*:*:*:}
  printf '%s' "${entry%%:*}"
}

# Whether the caller's environment sets `key` (an empty value counts).
klovi_caller_sets() { [[ -n ${KLOVI_CALLER_KEYS[$1]+set} ]]; }

# The value a script goes by: the caller's environment first, then the
# settings file. Fails when neither has the key.
klovi_setting() {
  local key=$1
  if klovi_caller_sets "$key"; then
    printf '%s' "${!key}"
  elif [[ -n ${KLOVI_FILE_SETTINGS[$key]+set} ]]; then
    printf '%s' "${KLOVI_FILE_SETTINGS[$key]}"
  else
    return 1
  fi
}

# The state folder, first match wins: KLOVI_STATE_DIR in the environment
# when not empty, as written; the settings file's non-empty KLOVI_STATE_DIR;
# XDG_STATE_HOME/klovi; <home>/.local/state/klovi.
klovi_resolve_state_dir() {
  if klovi_caller_sets KLOVI_STATE_DIR && [[ -n $KLOVI_STATE_DIR ]]; then
    printf '%s' "$KLOVI_STATE_DIR"
  elif [[ -n ${KLOVI_FILE_SETTINGS[KLOVI_STATE_DIR]-} ]]; then
    printf '%s' "${KLOVI_FILE_SETTINGS[KLOVI_STATE_DIR]}"
  elif klovi_caller_sets XDG_STATE_HOME && [[ -n $XDG_STATE_HOME ]]; then
    printf '%s/klovi' "$XDG_STATE_HOME"
  else
    printf '%s/.local/state/klovi' "$KLOVI_HOME"
  fi
}

klovi_env_init() {
  local name
  while IFS= read -r name; do
    KLOVI_CALLER_KEYS[$name]=1
  done < <(compgen -e)
  KLOVI_HOME=$(klovi_default_home)
  KLOVI_SETTINGS_FILE=$KLOVI_HOME/.config/klovi/env
  klovi_parse_settings "$KLOVI_SETTINGS_FILE" "$KLOVI_HOME"
  KLOVI_STATE_DIR=$(klovi_resolve_state_dir)
  export KLOVI_STATE_DIR

  KLOVI_CHILD_ENV=()
  local key
  for key in "${!KLOVI_FILE_SETTINGS[@]}"; do
    case $key in
      HOME | TMPDIR | KLOVI_STATE_DIR) continue ;;
    esac
    klovi_caller_sets "$key" && continue
    KLOVI_CHILD_ENV+=("$key=${KLOVI_FILE_SETTINGS[$key]}")
  done
}

# Runs a program with the settings file's keys in its environment on top of
# this script's own: klovi_exec [exec|tied] [KEY=VALUE ...] -- program args...
# The KEY=VALUE words after the settings (a run's own, such as the audio
# file) win over them. With "exec" the script becomes the program, so a
# signal sent to the script reaches the program itself. "tied" is "exec"
# for a subshell of a script (a background job, a command substitution):
# the program it becomes is also killed when that script ends, however it
# ends, so that nothing it started runs on after it (SIGKILL, which no
# signal the script ignores for a while can hold off; the programs take
# SIGTERM no differently).
klovi_exec() {
  local mode=run
  local -a tie=()
  if [[ $1 == exec || $1 == tied ]]; then
    [[ $1 == tied ]] && tie=(setpriv --pdeathsig KILL --)
    mode='exec'
    shift
  fi
  local -a extra=()
  while (($#)) && [[ $1 != -- ]]; do
    extra+=("$1")
    shift
  done
  shift
  # env takes every word holding "=" before the program for a setting, so a
  # program whose path holds "=" is started by a subshell that exports them.
  if [[ $1 == *=* ]]; then
    if [[ $mode == exec ]]; then
      ((${#KLOVI_CHILD_ENV[@]})) && export "${KLOVI_CHILD_ENV[@]}"
      ((${#extra[@]})) && export "${extra[@]}"
      exec "${tie[@]}" "$@"
    fi
    (
      ((${#KLOVI_CHILD_ENV[@]})) && export "${KLOVI_CHILD_ENV[@]}"
      ((${#extra[@]})) && export "${extra[@]}"
      exec "$@"
    )
    return
  fi
  if [[ $mode == exec ]]; then
    exec "${tie[@]}" env -- "${KLOVI_CHILD_ENV[@]}" "${extra[@]}" "$@"
  fi
  env -- "${KLOVI_CHILD_ENV[@]}" "${extra[@]}" "$@"
}

# The recordings folder: KLOVI_AUDIO_DIR when set and not empty, else the
# notes folder's ".recordings" (KLOVI_NOTES_DIR, else ~/Notes).
klovi_recordings_dir() {
  local dir notes
  dir=$(klovi_setting KLOVI_AUDIO_DIR) || dir=
  if [[ -n $dir ]]; then
    klovi_expand_home dir "$dir" "$KLOVI_HOME"
    printf '%s' "$dir"
    return
  fi
  notes=$(klovi_setting KLOVI_NOTES_DIR) || notes=
  [[ -n $notes ]] || notes=$KLOVI_HOME/Notes
  klovi_expand_home notes "$notes" "$KLOVI_HOME"
  printf '%s/.recordings' "${notes%/}"
}

# Refuses a path or id handed on to a program as an argument when it is
# empty or could be read as an option.
klovi_usable_argument() { [[ -n $1 && $1 != -* ]]; }

# A script's answers to its own command line, given before it touches
# anything. klovi_usage_help prints the usage text to standard output and
# exits 0 (the answer to -h and --help); klovi_usage_refuse prints it to
# standard error and exits 64 (an unknown option, a missing or extra
# operand).
klovi_usage_help() {
  printf '%s\n' "$1"
  exit 0
}
klovi_usage_refuse() {
  printf '%s\n' "$1" >&2
  exit 64
}

# Whether the first word of a command line asks for the usage.
klovi_wants_help() { [[ ${1:-} == @(-h|--help) ]]; }
