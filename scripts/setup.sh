#!/usr/bin/env bash
# Installs whatever is missing to build and test the project, on Debian 12 or
# 13. Safe to run again: it installs nothing that is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

apt_pkgs=(g++ pkg-config nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev
          libgtest-dev libgmock-dev libbenchmark-dev ccache
          chromium)  # the dashboard's browser tests drive Debian's Chromium, never a downloaded one

missing=()
for p in "${apt_pkgs[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done

# Boost 1.81 or newer: Debian 12 ships it as libboost1.81-dev, Debian 13 as libboost-dev.
boost_ok=0
if [ -f /usr/include/boost/version.hpp ]; then
  v=$(sed -n 's/^#define BOOST_VERSION \([0-9]*\)/\1/p' /usr/include/boost/version.hpp)
  if [ -n "$v" ] && [ "$v" -ge 108100 ]; then boost_ok=1; fi
fi

updated=0
apt_update() {
  if [ "$updated" = 0 ]; then $SUDO apt-get update -qq; updated=1; fi
}

if [ "$boost_ok" = 0 ]; then
  apt_update
  # Read the candidate into a variable: "grep -q" on a pipe under pipefail can
  # fail with SIGPIPE even when it matches.
  cand=$(apt-cache policy libboost-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -n "$cand" ] && [ "$cand" != "(none)" ] && dpkg --compare-versions "$cand" ge 1.81; then
    missing+=(libboost-dev)
  else
    missing+=(libboost1.81-dev)
  fi
fi

if [ "${#missing[@]}" -gt 0 ]; then
  apt_update
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=${PYTHON:-python3}
py_missing=()
"$PY" -c 'import scikit_build_core' 2>/dev/null || py_missing+=("scikit-build-core>=0.10")
"$PY" -c 'import pytest' 2>/dev/null || py_missing+=(pytest)
"$PY" -c 'import hypothesis' 2>/dev/null || py_missing+=(hypothesis)
"$PY" -c 'import requests' 2>/dev/null || py_missing+=(requests)
"$PY" -c 'import websocket' 2>/dev/null || py_missing+=(websocket-client)
"$PY" -c 'import playwright' 2>/dev/null || py_missing+=(playwright)  # driver only: no "playwright install"
command -v cmake >/dev/null 2>&1 || py_missing+=("cmake>=3.26")
command -v ninja >/dev/null 2>&1 || py_missing+=(ninja)
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "setup: pip installing ${py_missing[*]}"
  "$PY" -m pip install -q "${py_missing[@]}"
fi
