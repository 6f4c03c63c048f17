#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++ and Python).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
PY=${PYTHON:-python3}
jobs=$(nproc)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVRA_BUILD_TESTS=ON -DZEVRA_BUILD_PYTHON=ON
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"

"$PY" -m pip install -q --no-build-isolation .
# The browser tests once more against the real routes, nothing stubbed.
ZEVRA_DASHBOARD_REAL_API=1 "$PY" -m pytest -q tests/test_dashboard_browser.py
"$PY" -m pytest -q tests
