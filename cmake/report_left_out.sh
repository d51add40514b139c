#!/bin/sh
# Usage: report_left_out.sh <missing-packages file> "<command>" <part>...
# The last lines of a command such as `make test`: what it left out of the given parts
# for want of a Debian package, each with the packages it needs, and the one command
# that adds them all; or that it left nothing out.
set -u
file=$1
command=$2
shift 2
parts=" $* "
left_out=$(awk -v parts="$parts" 'index(parts, " " $1 " ") {
    what = $0; sub(/^[^ ]+ [^ ]+ /, "", what)
    if (!(what in packages)) order[++count] = what
    packages[what] = packages[what] " " $2
  }
  END { for (i = 1; i <= count; i++) printf "  %s (%s)\n", order[i], substr(packages[order[i]], 2) }' "$file")
if [ -z "$left_out" ]; then
  echo "$command: nothing left out"
  exit 0
fi
echo "$command left out, for want of Debian packages it could not install:"
echo "$left_out"
echo "To add them: sudo apt-get install $(awk -v parts="$parts" 'index(parts, " " $1 " ") { print $2 }' "$file" | sort -u | paste -sd ' '), then $command again"
