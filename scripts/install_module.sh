#!/usr/bin/env bash
# Builds the module and installs it into the Python environment first on PATH
# (the project's .venv when called from run.sh or test.sh); arguments are
# passed on to pip (test.sh uses them to build in its own tree). The build's
# progress lines are shown as it goes, once something is compiled (nothing is
# when the build tree is up to date); its whole output goes to
# build/install.log, which is printed when the build fails. Ctrl+C (or TERM)
# stops the whole build, pip, CMake, Ninja and the compilers, before this
# script ends. Last, the installed module must import: when it does not, the
# script ends with its error and a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/install.log
: >"$log"
echo "Installing _zevra_sdk (building what has changed)..."
build=""
progress=""
stop_build() {
  trap - INT TERM
  if [ -n "$build" ]; then
    kill -s "$1" -- "-$build" 2>/dev/null || true
    wait "$build" 2>/dev/null || true
    # Whatever of the group outlives pip (a compiler finishing its file) is
    # waited for, then killed, so that no build goes on writing to build/.
    for _ in $(seq 50); do
      kill -0 -- "-$build" 2>/dev/null || break
      sleep 0.1
    done
    kill -s KILL -- "-$build" 2>/dev/null || true
  fi
  if [ -n "$progress" ]; then wait "$progress" 2>/dev/null || true; fi
  echo "install_module: build stopped; its output so far is in $log" >&2
  kill -s "$1" "$$"
}
trap 'stop_build INT' INT
trap 'stop_build TERM' TERM

# The build runs as a job of its own process group (job control on while it
# starts), so that it can be stopped as a whole, and so that it does not
# ignore SIGINT as a background command of a script otherwise would.
set -m
python -m pip install -v --no-build-isolation --disable-pip-version-check "$@" . >"$log" 2>&1 </dev/null &
build=$!
set +m

# Progress lines look like "[12/180] Building CXX object ..."; a build with
# nothing to compile shows only "[0/2] Re-checking globbed directories...",
# which is left out. tail ends with pip.
show_progress() {
  local line first=1
  while IFS= read -r line; do
    if [ "$first" = 1 ]; then
      echo "Compiling (a full build takes a few minutes)..."
      first=0
    fi
    printf '%s\n' "${line#"${line%%[! ]*}"}"
  done
}
tail -n +1 -F --pid="$build" "$log" 2>/dev/null | grep --line-buffered -E '^ *\[[1-9][0-9]*/[0-9]+\] ' | show_progress &
progress=$!
rc=0
wait "$build" || rc=$?
wait "$progress" || true
trap - INT TERM
if [ "$rc" != 0 ]; then
  cat "$log" >&2
  echo "install_module: building the module failed (exit $rc); its output is kept in $log" >&2
  exit "$rc"
fi
prefix=$(python -c 'import sys; print(sys.prefix)')
if ! version=$(cd /tmp && python -c 'import _zevra_sdk; print(_zevra_sdk.get_version())'); then
  echo "install_module: _zevra_sdk was built and installed into $prefix, but it does not import (the error is above)" >&2
  exit 1
fi
echo "Installed _zevra_sdk $version into $prefix"
