#!/bin/bash
# countdown's launcher, installed as bin/countdown. It runs the program
# (../libexec/countdown/countdown beside this file) in the current directory
# when that holds all four run-time files, a show of one's own, and in the
# installed data directory (../share/countdown) otherwise. A relative font
# given to -f or --font still means the caller's file. The program replaces
# this shell, so signals and the exit status are the program's own.
#
# scripts/run sources this file and calls countdown_launch with the build
# tree's program and data directory.

# The files the program reads from its working directory.
countdown_files=(tevrin_-_SMonohand.ttf julia-1024-gray.png vylogobin.obj vylogobox.obj)

# Prints path made absolute against the current directory (empty stays empty).
countdown_absolute() {
  case $1 in
    /* | "") printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

# Parses the arguments as the program will, with getopt(1) and the program's
# own options, and sets countdown_args to getopt's normalised list with every
# font path made absolute. Returns 1, leaving countdown_args alone, when getopt
# refuses the arguments (or is missing): the program is then left to report
# the problem in its own words.
countdown_resolve_font() {
  local parsed
  parsed=$(env -u GETOPT_COMPATIBLE getopt -q -o hws:f:z: \
             -l help,windowed,size:,font:,font-size: -- "$@" 2>/dev/null) || return 1
  eval set -- "$parsed"
  countdown_args=()
  while [ $# -gt 0 ]; do
    case $1 in
      -f | --font) countdown_args+=("$1" "$(countdown_absolute "$2")"); shift 2 ;;
      -s | --size | -z | --font-size) countdown_args+=("$1" "$2"); shift 2 ;;
      --) countdown_args+=("$@"); break ;;
      *) countdown_args+=("$1"); shift ;;
    esac
  done
}

# True when the current directory holds every run-time file.
countdown_own_set() {
  local file
  for file in "${countdown_files[@]}"; do
    [ -f "$file" ] || return 1
  done
}

# countdown_launch PROGRAM DATA-DIR NAME [ARGUMENTS...]
# Runs PROGRAM, shown as NAME in its messages, with the arguments; in the
# current directory when it holds a whole set of run-time files, else in
# DATA-DIR. Does not return.
countdown_launch() {
  local program=$1 data=$2 name=$3
  shift 3
  local countdown_args=("$@")
  countdown_resolve_font "$@" || true
  countdown_own_set || cd "$data" || exit 1
  exec -a "$name" "$program" "${countdown_args[@]}"
}

# Run as a program (not sourced): the installed layout. Found through the
# PATH, the program shows the bare name the user typed.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  countdown_prefix=$(dirname -- "$(dirname -- "$(readlink -f -- "$0")")")
  countdown_name=$0
  if [ "$(command -v -- "${0##*/}")" = "$0" ]; then
    countdown_name=${0##*/}
  fi
  countdown_launch "$countdown_prefix/libexec/countdown/countdown" \
    "$countdown_prefix/share/countdown" "$countdown_name" "$@"
fi
