#!/usr/bin/env bash
# Installs what is missing, what only the tests use included, builds
# everything and runs every test: the C++ suites, the Python and browser tests
# against the module installed into the project's Python environment (.venv),
# and the C++ suites once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
export PATH="$PWD/.venv/bin:$PATH" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)

echo "== C++ suites (Release)"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVRA_BUILD_TESTS=ON -DZEVRA_BUILD_PYTHON=ON
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"

echo "== Python and browser tests"
# Installed from the tree just built and tested, so nothing is compiled twice.
bash scripts/install_module.sh --config-settings=build-dir=build/tests \
  --config-settings=cmake.define.ZEVRA_BUILD_TESTS=ON
# The browser tests once more against the real routes, nothing stubbed.
# -rs prints the reason of every skipped test.
ZEVRA_DASHBOARD_REAL_API=1 python -m pytest -q -rs tests/test_dashboard_browser.py
python -m pytest -q -rs tests

echo "== C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DZEVRA_SANITIZE=ON -DZEVRA_BUILD_TESTS=ON -DZEVRA_BUILD_PYTHON=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
