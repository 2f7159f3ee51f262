#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them (5 repetitions each, medians) and prints each
# figure of the performance table as a ratio against its baseline from the same run.
#
#   scripts/bench_ratios.sh [binary...]   default: every benchmark binary
#
# BENCH_BUILD_DIR (default build/bench) is the build tree; BENCH_JSON_DIR (default
# BENCH_BUILD_DIR/results) keeps each binary's JSON output for a later look; BENCH_JOBS
# (default: the number of processors) is how many compile jobs the build runs at once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${BENCH_BUILD_DIR:-build/bench}
results=${BENCH_JSON_DIR:-$build/results}
jobs=${BENCH_JOBS:-$(nproc)}
binaries=("$@")
if [[ ${#binaries[@]} -eq 0 ]]; then
  binaries=(notify_bench values_bench attr_log_bench heap_bench replication_bench)
fi

if [[ -z ${BENCH_TABLE_ONLY:-} ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDCBSTATE_BUILD_TESTS=OFF \
    -DDCBSTATE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "${binaries[@]}" >/dev/null
  mkdir -p "$results"
  for b in "${binaries[@]}"; do
    echo "running $b" >&2
    "$build/bench/$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_out="$results/$b.json" --benchmark_out_format=json >"$results/$b.log" 2>&1
  done
fi

python3 - "$results" <<'PY'
import glob, json, re, sys

medians = {}
for path in glob.glob(sys.argv[1] + "/*.json"):
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            # Wall-clock benchmarks carry a /real_time suffix; the table names them without.
            # and a fixed iteration count an /iterations:N one.
            name = re.sub(r"/iterations:\d+", "", b["run_name"].removesuffix("/real_time"))
            medians[name] = b

def ns(name):
    b = medians.get(name)
    if b is None:
        return None
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale

def counter(name, key):
    b = medians.get(name)
    return None if b is None or key not in b else b[key]

rows = []

def ratio(figure, mine, base, goal):
    a, b = ns(mine), ns(base)
    now = f"{a / b:.2f}x ({a:.3g} / {b:.3g} ns)" if a and b else "not run"
    rows.append((figure, now, goal))

def value(figure, text, goal):
    rows.append((figure, text if text else "not run", goal))

ratio("set + 1 reactor / plain struct, 1 virtual observer", "BM_SetScalar/1", "BM_PlainSet/1",
      "<= 2x")
s1, s8, p1, p8 = (ns(n) for n in ("BM_SetScalar/1", "BM_SetScalar/8", "BM_PlainSet/1",
                                  "BM_PlainSet/8"))
value("each extra reactor (ns), against an extra observer",
      s1 and s8 and p1 and p8 and f"{(s8 - s1) / 7:.2f} ns against {(p8 - p1) / 7:.2f} ns",
      "<= 2 ns")
ratio("reflection get by id / protobuf, cached field descriptor", "BM_ReflectGetById",
      "BM_ProtoReflectGetById", "<= 1x")
ratio("reflection set by id / protobuf, cached field descriptor", "BM_ReflectSetById",
      "BM_ProtoReflectSetById", "<= 1x")
allocs = [counter(n, "allocs_per_op") for n in ("BM_ReflectGetById", "BM_ReflectSetById")]
value("allocations per reflection get / set by id",
      None if None in allocs else f"{allocs[0]:g} / {allocs[1]:g}", "0 / 0")
ratio("reflection get by name / protobuf find-by-name", "BM_ReflectGetByName",
      "BM_ProtoReflectGetByName", "<= 1x")
ratio("reflection set by name / protobuf find-by-name", "BM_ReflectSetByName",
      "BM_ProtoReflectSetByName", "<= 1x")
ratio("value to text / protobuf text format", "BM_PrintPortTimerConfig",
      "BM_ProtoPrintPortTimerConfig", "")
ratio("text to value / protobuf text format", "BM_ParsePortTimerConfig",
      "BM_ProtoParsePortTimerConfig", "")
ratio("one scalar change record / memcpy of its bytes", "BM_ScalarChange", "BM_ScalarMemcpy",
      "<= 4x")
ratio("10,000 ports to bytes / protobuf serialize", "BM_FullPass/10000",
      "BM_ProtoSerializeConfig/10000", "<= 1.5x")
r, rr = ns("BM_FullResync/10000"), ns("BM_FullResyncRawBytes/10000")
value("full resync of 10,000 ports, two processes (ms)",
      r and rr and f"{r / 1e6:.2f} ms (raw bytes {rr / 1e6:.2f} ms)", "<= 8 ms")
for ports in (2000, 10000):
    c = counter(f"BM_ReplicatedChanges/{ports}", "items_per_second")
    value(f"changes/s to a replica with a reactor, two processes, {ports:,} ports",
          c and f"{c / 1e6:.2f} M/s", ">= 10 M/s" if ports == 10000 else "")
t, tt = ns("BM_Teardown/10000"), ns("BM_Teardown/100000")
value("teardown of 10,000 / 100,000 ports (ms), both ends",
      t and tt and f"{t / 1e6:.2f} / {tt / 1e6:.2f} ms ({tt / t:.1f}x)", "100k <= 12x 10k")
h, hm = (counter(n, "bytes_per_port") for n in ("BM_HeapPerPort/10000",
                                                 "BM_HeapPerPortUnorderedMap/10000"))
value("heap per port (entity, name, map slot) / unordered_map of the struct",
      h and hm and f"{h:.0f} B / {hm:.0f} B ({h / hm:.2f}x)", "<= 128 B")
h = counter("BM_HeapPerReplicaPort/10000", "bytes_per_port")
value("heap per replica port with its adapter", h and f"{h:.0f} B", "<= 400 B")

width = max(len(r[0]) for r in rows)
nw = max(len(r[1]) for r in rows)
print(f"{'figure':<{width}}  {'now':<{nw}}  goal")
for figure, now, goal in rows:
    print(f"{figure:<{width}}  {now:<{nw}}  {goal}")
PY
