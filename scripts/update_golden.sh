#!/usr/bin/env bash
# Rewrites the committed golden outputs from the current tree: the schema compiler's
# (codegen/golden/) and the registration's call trace of each namespace as the library is
# loaded (registration/golden/, traced by load_active_test; the type-name section's test
# reads its names from there too). Review the diff before committing it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target qozc
cmake -DQOZC=build/default/codegen/qozc -DGOLDEN_DIR="$PWD/codegen/golden" \
      -DWORK_DIR="$PWD/build/default/codegen/golden" -DUPDATE=ON -P codegen/golden_test.cmake
cmake --build --preset default --target load_active_test
DCBSTATE_UPDATE_GOLDEN=1 build/default/registration/load_active_test \
  --gtest_filter=LoadedRegistration.EachNamespaceTracesAsItsGolden >/dev/null
git status --short codegen/golden registration/golden
