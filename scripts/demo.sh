#!/usr/bin/env bash
# Sets up a fresh machine, builds the demo and runs it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake --preset default
cmake --build --preset default --target pfc_demo
build/default/examples/pfc_demo "$@"
