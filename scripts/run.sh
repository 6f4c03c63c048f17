#!/usr/bin/env bash
# Installs what is missing, builds and installs the module, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
PY=${PYTHON:-python3}
"$PY" -m pip install -q --no-build-isolation .
cd /tmp && exec "$PY" "$OLDPWD/scripts/main.py" "$@"
