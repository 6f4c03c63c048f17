#!/usr/bin/env bash
# Builds the module and installs it into the Python environment first on PATH
# (the project's .venv when called from run.sh or test.sh); arguments are
# passed on to pip (test.sh uses them to build in its own tree). The build's
# progress lines are shown as it goes; its whole output goes to
# build/install.log, which is printed when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/install.log
: >"$log"
echo "Building and installing _zevra_sdk (the first build takes a few minutes)..."
python -m pip install -v --no-build-isolation --disable-pip-version-check "$@" . >"$log" 2>&1 </dev/null &
pid=$!
# Progress lines look like "[12/180] Building CXX object ..."; tail ends with pip.
tail -n +1 -F --pid="$pid" "$log" 2>/dev/null | grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] ' | sed -u 's/^ *//' || true
rc=0
wait "$pid" || rc=$?
if [ "$rc" != 0 ]; then
  cat "$log" >&2
  echo "install_module: building the module failed (exit $rc); its output is kept in $log" >&2
  exit "$rc"
fi
echo "Installed _zevra_sdk $(cd /tmp && python -c 'import _zevra_sdk; print(_zevra_sdk.get_version())') into $(python -c 'import sys; print(sys.prefix)')"
