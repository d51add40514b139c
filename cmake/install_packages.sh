#!/bin/sh
# Usage: install_packages.sh "<what needs them>" <Debian package>...
# Installs the packages with apt-get, as root or through sudo; where neither can be
# used, prints the one command that installs them and fails.
set -u
purpose=$1
shift
[ $# -eq 0 ] && exit 0

if command -v apt-get >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=""
  elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
  else
    as_root="none"
  fi
else
  as_root="none"
fi

if [ "$as_root" != "none" ]; then
  echo "$purpose: installing $*"
  if $as_root env DEBIAN_FRONTEND=noninteractive apt-get update &&
     $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"; then
    exit 0
  fi
fi
if [ $# -eq 1 ]; then what="package $1; install it"; else what="packages $*; install them"; fi
echo "$purpose needs the Debian $what, then run $purpose again:" >&2
echo "  sudo apt-get install $*" >&2
exit 1
