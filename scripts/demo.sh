#!/usr/bin/env bash
# Sets up a fresh machine, builds the demo and runs it: a replica and a publisher, two
# processes replicating a PFC configuration and status and the DCBX peer status over a
# Unix-domain socket.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
cmake --preset default
cmake --build --preset default --target pfc_replica pfc_publisher

dir=$(mktemp -d)
replica=
trap '[[ -n $replica ]] && kill "$replica" 2>/dev/null; rm -rf "$dir"' EXIT
build/default/examples/pfc_replica --unix "$dir/pfc.sock" &
replica=$!
build/default/examples/pfc_publisher --unix "$dir/pfc.sock" "$@"
wait "$replica"
replica=
