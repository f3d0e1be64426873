#!/bin/sh
# Runs a compile that stops after checking its source (-fsyntax-only), then
# leaves the empty object the build tool expects, so that the step is not
# run again until its inputs change.
"$@" || exit $?
while [ $# -gt 1 ]; do
  if [ "$1" = "-o" ]; then
    : >"$2"
  fi
  shift
done
