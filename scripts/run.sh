#!/usr/bin/env bash
# Installs what building and running need when it is missing (never what only
# the tests use), builds and installs the module into the project's Python
# environment (.venv), and runs the main job: the dashboard server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/install_module.sh
cd /tmp && exec python "$OLDPWD/scripts/main.py" "$@"
