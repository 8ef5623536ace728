#!/usr/bin/env bash
# Fails when a library includes a header of a layer above it (includes only
# run downwards), or when code outside the machine and its faces uses system
# headers (platform/ is the only place for system calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each library and the libraries it may include from, itself first.
declare -A allowed=(
  [platform]="platform"
  [faces]="faces platform"
  [window]="window faces platform"
  [textui]="textui platform"
  [comms]="comms textui platform"
  [graphics]="graphics comms textui platform"
  [terminal]="terminal graphics comms textui platform"
  [app]="app terminal graphics comms textui window faces platform"
  [demohost]="demohost graphics comms textui platform"
)
libraries=" ${!allowed[*]} "
# Only the machine, its faces and the demonstration host's server talk to the system.
# Files go through platform/files.h too, so the standard library's file
# streams and file-system calls are kept out of the same places.
system_headers='^#include <(unistd|fcntl|poll|termios|pty|netdb|signal|dirent)\.h>|^#include <(sys|arpa|netinet)/|^#include <SDL|^#include <(fstream|filesystem)>'
system_ok=" platform faces window "

status=0
for lib in "${!allowed[@]}"; do
  [ -d "$lib" ] || continue
  while IFS= read -r file; do
    while IFS= read -r line; do
      inc=${line#*\"}
      inc=${inc%%\"*}
      case "$inc" in
        ../*)
          echo "$file: reaches outside its library: $inc"
          status=1
          continue
          ;;
      esac
      top=${inc%%/*}
      [ "$top" != "$inc" ] || continue                    # a private header of its own
      [[ "$libraries" == *" $top "* ]] || continue       # not a library name
      if [[ " ${allowed[$lib]} " != *" $top "* ]]; then
        echo "$file: $lib includes $inc from a layer above it or beside it"
        status=1
      fi
    done < <(grep -E '^#include "' "$file" || true)
    if [[ "$system_ok" != *" $lib "* ]] && [[ "$file" != demohost/server/* ]]; then
      if grep -nE "$system_headers" "$file" >/dev/null; then
        grep -nE "$system_headers" "$file" | sed "s|^|$file:|; s|\$|  (system calls belong in platform/)|"
        status=1
      fi
    fi
  done < <(find "$lib" -name '*.cpp' -o -name '*.h' | sort)
done
[ "$status" = 0 ] && echo "layers: includes run downwards"
exit "$status"
