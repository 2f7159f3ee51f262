#!/usr/bin/env bash
# Checks the type-name section .qoz.type of the built library:
#   check_type_section.sh <library> <readelf> <objcopy> <trace>...
# Its header (program data, flags WA and nothing else, alignment 32, entry size 0, start a
# multiple of 32 in the file and in memory), its place (after .data, before .bss, past
# the read-only-after-relocation region), that no symbol and no relocation lies in it, and
# its bytes: the qualified names that each golden load trace enters in the type tree
# ("typeNode <name>" lines), one block per trace in the reverse of their order, laid out
# by the section's rule (each block and each name of 32 bytes or more with its NUL on a
# multiple of 32, zero bytes between, nothing after the last NUL).
set -euo pipefail
lib=$1 readelf=$2 objcopy=$3
shift 3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# [Nr] Name Type Address Off Size ES Flg Lk Inf Al, one section a line.
sections=$("$readelf" -S -W "$lib" | sed -n 's/^ *\[ *\([0-9]*\)\] *\(.*\)$/\1 \2/p')
field() { awk -v s="$1" -v f="$2" '$2 == s { print $f }' <<<"$sections"; }
[[ -n $(field .qoz.type 1) ]] || fail "no section .qoz.type"
index=$(field .qoz.type 1)
type=$(field .qoz.type 3)
addr=$((16#$(field .qoz.type 4)))
off=$((16#$(field .qoz.type 5)))
size=$((16#$(field .qoz.type 6)))
es=$((16#$(field .qoz.type 7)))
flags=$(field .qoz.type 8)
align=$(field .qoz.type 11)
[[ $type == PROGBITS ]] || fail "type $type, not PROGBITS"
[[ $flags == WA ]] || fail "flags $flags, not WA"
[[ $align == 32 ]] || fail "alignment $align, not 32"
[[ $es == 0 ]] || fail "entry size $es, not 0"
((addr % 32 == 0)) || fail "address $addr is no multiple of 32"
((off % 32 == 0)) || fail "file offset $off is no multiple of 32"

data=$(field .data 1)
bss=$(field .bss 1)
[[ -n $data && -n $bss ]] || fail "no .data or no .bss"
((data < index && index < bss)) ||
  fail "section $index is not between .data ($data) and .bss ($bss)"
((16#$(field .data 4) < addr && addr + size <= 16#$(field .bss 4))) ||
  fail "not placed between .data and .bss in memory"

relro=$("$readelf" -l -W "$lib" | awk '$1 == "GNU_RELRO" { print $3, $6 }')
if [[ -n $relro ]]; then
  read -r rstart rsize <<<"$relro"
  ((addr >= rstart + rsize || addr + size <= rstart)) ||
    fail "inside the read-only-after-relocation region"
fi

# Symbols: the section index column (Ndx) of both tables.
in_section=$("$readelf" -s -W "$lib" | awk -v n="$index" '$7 == n { print $8 }')
[[ -z $in_section ]] || fail "symbols in the section: $in_section"
# Relocations: every offset of every relocation table.
while read -r ro; do
  ((16#$ro < addr || 16#$ro >= addr + size)) || fail "a relocation at 0x$ro, in the section"
done < <("$readelf" -r -W "$lib" | awk '$1 ~ /^[0-9a-f]+$/ { print $1 }')

# The expected bytes, as one hex string.
expected=""
at=0
pad() { # to the next multiple of 32
  while ((at % 32)); do
    expected+="00"
    at=$((at + 1))
  done
}
for trace in "$@"; do
  mapfile -t names < <(sed -n 's/^typeNode //p' "$trace" | tac)
  ((${#names[@]})) || fail "$trace enters no type"
  pad
  for name in "${names[@]}"; do
    ((${#name} + 1 < 32)) || pad
    expected+=$(printf '%s' "$name" | od -An -v -tx1 | tr -d ' \n')00
    at=$((at + ${#name} + 1))
  done
done
((size == at)) || fail "size $size, not $at"

bytes=$(mktemp)
trap 'rm -f "$bytes"' EXIT
"$objcopy" -O binary --only-section=.qoz.type "$lib" "$bytes"
actual=$(od -An -v -tx1 "$bytes" | tr -d ' \n')
[[ $actual == "$expected" ]] || fail "the bytes differ from the names' layout"
echo "ok: .qoz.type, $size bytes at $addr (file offset $off)"
