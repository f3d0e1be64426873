#!/bin/sh
# Runs a compile that stops after checking its source (-fsyntax-only), then
# leaves the empty object the build tool expects, so that the step is not
# run again until its inputs change.
#
# A check that passed is not run again in another clone or build folder: the
# compiler cache cannot keep a step that writes no object, and these checks
# were most of a build whose objects all came from that cache. The key is the
# compiler, the command line and the preprocessed source, with the source and
# build folders taken out; passed keys are kept beside the compiler cache.
#
# Usage: syntax_only_launcher.sh SOURCE_DIR BINARY_DIR COMPILER ARGS...
source_dir=$1
binary_dir=$2
shift 2

key=
object=
previous=
for arg in "$@"; do
  [ "$previous" = "-o" ] && object=$arg
  previous=$arg
done

passed_dir=
if command -v ccache >/dev/null 2>&1 && [ -n "$object" ]; then
  cache_dir=$(ccache -k cache_dir 2>/dev/null) && [ -n "$cache_dir" ] && passed_dir=$cache_dir/tiberlin-syntax-passed
fi

if [ -n "$passed_dir" ] && "$@" -E >/dev/null 2>&1; then
  # The build folder lies inside the source folder: it is taken out first.
  key=$({
    "$1" --version
    printf '%s\n' "$@"
    cat "$object"
  } | sed -e "s|$binary_dir|@B|g" -e "s|$source_dir|@S|g" | sha256sum | cut -c1-64)
  if [ -e "$passed_dir/$key" ]; then
    : >"$object"
    exit 0
  fi
fi

"$@" || exit $?
: >"$object"
if [ -n "$key" ] && mkdir -p "$passed_dir" 2>/dev/null; then
  : >"$passed_dir/$key"
fi
