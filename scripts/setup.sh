#!/usr/bin/env bash
# Installs whatever is missing to build and run the project, on Debian 12 or
# 13, and prepares the project's own Python environment, `.venv` in the
# checkout. With --test (as test.sh calls it) it also installs what the tests
# need: GoogleTest, Chromium for the browser tests, Google Benchmark for the
# benchmarks, and pytest and the other Python packages the tests use. Safe to
# run again: it installs nothing that is already there.
#
# Debian packages are installed with apt-get, as root or through sudo; without
# either, it names every missing package at once, with the root step that
# installs them (package lists updated first), and stops.
#
# The environment is made from `$PYTHON` when set, else from `python3`
# (Debian's python3, python3-venv and python3-dev are installed when there is
# none; python3-venv when the interpreter has no ensurepip to make the
# environment with, and python3-dev when its C headers are missing). Debian's
# own interpreter is "externally managed" and refuses pip installs outside a
# virtual environment, so everything Python goes into `.venv`, whichever
# interpreter made it; run.sh and test.sh put `.venv/bin` first on PATH.
# The hooks that the server registers run `node`: Debian's nodejs is installed
# when there is no `node`.
set -euo pipefail
cd "$(dirname "$0")/.."

testing=0
case "${1:-}" in
  "") ;;
  --test) testing=1 ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

# The interpreter is checked before anything is installed.
if [ -n "${PYTHON:-}" ]; then
  if ! BASE_PY=$(command -v -- "$PYTHON") ||
     [ "$("$BASE_PY" -c 'import sys; print(sys.version_info[0])' 2>/dev/null)" != 3 ]; then
    echo "setup: PYTHON is set to '$PYTHON', which is not a Python 3 interpreter;" \
         "set PYTHON to one (for example /usr/bin/python3.11), or unset it to use python3" >&2
    exit 1
  fi
else
  BASE_PY=python3
fi

# Installing needs root: as root, or through sudo when there is one.
SUDO=""
can_install=1
if [ "$(id -u)" != "0" ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else can_install=0; fi
fi

# ca-certificates: pip reaches PyPI over TLS and checks it with Debian's
# certificates. Recommended packages are left out: nothing here needs them.
apt_pkgs=(g++ pkg-config nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev ccache ca-certificates)
if [ "$testing" = 1 ]; then
  apt_pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev
             chromium)  # the dashboard's browser tests drive Debian's Chromium, never a downloaded one
fi

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

missing=()
for p in "${apt_pkgs[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ -z "${PYTHON:-}" ] && ! command -v python3 >/dev/null 2>&1; then
  # Debian's python3 comes without venv and without its C headers: the
  # environment below needs both.
  missing+=(python3 python3-venv python3-dev)
fi
command -v node >/dev/null 2>&1 || missing+=(nodejs)

# Boost 1.81 or newer: Debian 12 ships it as libboost1.81-dev, Debian 13 as libboost-dev.
# Where the installed Boost and the release are read from; the tests point
# these at files of their own.
boost_version_hpp=${SETUP_BOOST_VERSION_HPP:-/usr/include/boost/version.hpp}
os_release=${SETUP_OS_RELEASE:-/etc/os-release}
boost_ok=0
if [ -f "$boost_version_hpp" ]; then
  v=$(sed -n 's/^#define BOOST_VERSION \([0-9]*\)/\1/p' "$boost_version_hpp")
  if [ -n "$v" ] && [ "$v" -ge 108100 ]; then boost_ok=1; fi
fi

updated=0
apt_update() {
  # Without root the package lists stay as they are.
  if [ "$updated" = 0 ] && [ "$can_install" = 1 ]; then $SUDO apt-get update -qq; updated=1; fi
}
install_options=(-y --no-install-recommends)
apt_install() {
  if [ "$can_install" = 0 ]; then
    # The root step as it must be run: a fresh image's package lists are empty.
    echo "setup: missing Debian packages: $*; installing them needs root." >&2
    echo "setup: first run the line below as root, then run this same command again:" >&2
    echo "  apt-get update && apt-get install ${install_options[*]} $*" >&2
    exit 1
  fi
  apt_update
  echo "setup: installing $*"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -qq "${install_options[@]}" "$@" >/dev/null
}

if [ "$boost_ok" = 0 ]; then
  apt_update
  # Read the candidate into a variable: "grep -q" on a pipe under pipefail can
  # fail with SIGPIPE even when it matches.
  cand=$(apt-cache policy libboost-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -n "$cand" ] && [ "$cand" != "(none)" ]; then
    if dpkg --compare-versions "$cand" ge 1.81; then
      missing+=(libboost-dev)
    else
      missing+=(libboost1.81-dev)
    fi
  else
    # apt cannot tell (its package lists are empty until the first update, as
    # container images ship them): the release says. Debian 12 (bookworm) is
    # the one whose libboost-dev is too old.
    case "$( { . "$os_release"; } 2>/dev/null; echo "${VERSION_ID:-}/${VERSION_CODENAME:-}")" in
      12/*|*/bookworm) missing+=(libboost1.81-dev) ;;
      *) missing+=(libboost-dev) ;;
    esac
  fi
fi

# --- the project's Python environment ----------------------------------------
# Debian splits parts out of its interpreter (venv and the pip it bootstraps,
# the C headers): python3-PART, or python3.X-PART for an interpreter of
# another version. Sets part_pkgs to those of PART that Debian has and are
# missing.
python_part_pkgs() {
  local pyver p
  part_pkgs=()
  pyver=$("$BASE_PY" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  for p in "python3-$1" "python$pyver-$1"; do
    if apt-cache show "$p" >/dev/null 2>&1 || { apt_update; apt-cache show "$p" >/dev/null 2>&1; }; then
      installed "$p" || part_pkgs+=("$p")
    fi
  done
}
install_python_part() {
  python_part_pkgs "$1"
  if [ "${#part_pkgs[@]}" -gt 0 ]; then apt_install "${part_pkgs[@]}"; fi
}

VENV=.venv
venv_ok() { [ -x "$VENV/bin/python" ] && "$VENV/bin/python" -c 'import pip' 2>/dev/null; }
# Whether an interpreter has its C headers (Python.h); an environment's are
# those of the interpreter it was made from.
has_headers() {
  "$1" -c 'import os, sys, sysconfig; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")))'
}

# The parts that the environment will need are named with the rest, so that
# without root one install is enough: venv when the environment is still to
# be made and the interpreter has no ensurepip (Debian ships it in
# python3-venv), the C headers when they are missing.
needed_parts=()
if command -v -- "$BASE_PY" >/dev/null 2>&1; then
  if venv_ok; then
    has_headers "$VENV/bin/python" 2>/dev/null || needed_parts+=(dev)
  else
    "$BASE_PY" -c 'import ensurepip' 2>/dev/null || needed_parts+=(venv)
    has_headers "$BASE_PY" 2>/dev/null || needed_parts+=(dev)
  fi
fi
for part in "${needed_parts[@]}"; do
  python_part_pkgs "$part"
  missing+=("${part_pkgs[@]}")
done

if [ "${#missing[@]}" -gt 0 ]; then apt_install "${missing[@]}"; fi

if ! venv_ok; then
  rm -rf "$VENV"
  echo "setup: creating the Python environment $VENV from $("$BASE_PY" -c 'import sys; print(sys.executable)')"
  if ! "$BASE_PY" -m venv "$VENV" >/dev/null 2>&1; then
    rm -rf "$VENV"
    install_python_part venv
    "$BASE_PY" -m venv "$VENV"
  fi
  venv_ok || { echo "setup: $VENV was made but has no pip" >&2; exit 1; }
fi
PY="$VENV/bin/python"

# The module is built against the interpreter's C headers, which Debian also
# ships apart (python3-dev).
if ! has_headers "$PY"; then
  install_python_part dev
  has_headers "$PY" || { echo "setup: no C headers (Python.h) for $("$BASE_PY" -c 'import sys; print(sys.executable)');" \
                       "the module cannot be built against it" >&2; exit 1; }
fi

py_missing=()
"$PY" -c 'import scikit_build_core' 2>/dev/null || py_missing+=("scikit-build-core>=0.10")
if [ "$testing" = 1 ]; then
  "$PY" -c 'import pytest' 2>/dev/null || py_missing+=(pytest)
  "$PY" -c 'import hypothesis' 2>/dev/null || py_missing+=(hypothesis)
  "$PY" -c 'import requests' 2>/dev/null || py_missing+=(requests)
  "$PY" -c 'import websocket' 2>/dev/null || py_missing+=(websocket-client)
  "$PY" -c 'import playwright' 2>/dev/null || py_missing+=(playwright)  # driver only: no "playwright install"
fi
# CMake 3.26 or newer and Ninja, from Debian when recent enough, else into the environment.
cmake_ok=0
if command -v cmake >/dev/null 2>&1; then
  cv=$(cmake --version | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
  if [ -n "$cv" ] && dpkg --compare-versions "$cv" ge 3.26; then cmake_ok=1; fi
fi
[ "$cmake_ok" = 1 ] || [ -x "$VENV/bin/cmake" ] || py_missing+=("cmake>=3.26")
command -v ninja >/dev/null 2>&1 || [ -x "$VENV/bin/ninja" ] || py_missing+=(ninja)
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "setup: pip installing into $VENV: ${py_missing[*]}"
  "$PY" -m pip install -q --disable-pip-version-check "${py_missing[@]}"
fi
