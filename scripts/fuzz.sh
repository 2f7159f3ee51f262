#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target briefly, starting from its seed
# corpus (fuzz/corpus/<target>), after replaying the reproducers of earlier findings
# (fuzz/findings/<target>/*). Fails on any crash, leak, sanitizer report or hang.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   fuzz each target that long (default 10)
#   scripts/fuzz.sh --seeds                rewrite fuzz/corpus with fuzz_seeds
#
# A finding that is not fixed yet is listed in fuzz/findings/KNOWN, by its path, one a
# line: it is not replayed and its target is not fuzzed until its line goes. New inputs
# the fuzzer finds stay in build/fuzz/corpus; what it finds wrong goes to
# build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/fuzz

if [[ ${1:-} == --seeds ]]; then
  rm -rf fuzz/corpus
  "$bin/fuzz_seeds" fuzz/corpus .
  exit 0
fi
seconds=${1:-10}

known=()
if [[ -f fuzz/findings/KNOWN ]]; then
  while read -r line; do
    [[ -z $line || $line == \#* ]] || known+=("$line")
  done <fuzz/findings/KNOWN
fi
is_known() {
  local k
  for k in "${known[@]}"; do [[ $k == "$1" || $k == "$1"/* ]] && return 0; done
  return 1
}

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
failed=()
for target in $(ls fuzz/corpus); do
  fuzzer=$bin/fuzz_$target
  replay=()
  for f in fuzz/findings/"$target"/*; do
    [[ -f $f ]] && ! is_known "$f" && replay+=("$f")
  done
  if [[ ${#replay[@]} -gt 0 ]]; then
    echo "== $target: replaying ${#replay[@]} earlier findings"
    if ! "$fuzzer" -runs=1 "${replay[@]}" >build/fuzz/replay-"$target".log 2>&1; then
      tail -n 40 build/fuzz/replay-"$target".log
      failed+=("$target (an earlier finding came back)")
      continue
    fi
  fi
  if is_known "fuzz/findings/$target"; then
    echo "== $target: not fuzzed, a known finding is not fixed yet (fuzz/findings/KNOWN)"
    continue
  fi
  echo "== $target: fuzzing for ${seconds}s"
  work=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  mkdir -p "$work" "$findings"
  if ! "$fuzzer" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -error_exitcode=77 -timeout_exitcode=77 -print_final_stats=1 \
    -artifact_prefix="$findings/" >build/fuzz/fuzz-"$target".log 2>&1; then
    tail -n 60 build/fuzz/fuzz-"$target".log
    failed+=("$target (see $findings)")
    continue
  fi
  grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" build/fuzz/fuzz-"$target".log | tail -n 1 || true
done

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'fuzzing found faults in: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "fuzzing found nothing"
