#!/usr/bin/env bash
# Rewrites the committed golden outputs of the schema compiler (codegen/golden/) from the
# current qozc; review the diff before committing it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target qozc
cmake -DQOZC=build/default/codegen/qozc -DGOLDEN_DIR="$PWD/codegen/golden" \
      -DWORK_DIR="$PWD/build/default/codegen/golden" -DUPDATE=ON -P codegen/golden_test.cmake
git status --short codegen/golden
