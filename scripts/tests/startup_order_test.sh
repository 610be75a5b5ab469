#!/usr/bin/env bash
# scripts/startup-order's list from a small callgrind profile in the format
# valgrind writes with name compression: a name given once by its id and
# repeated by the id alone, callees in another object named by cob= for
# the next cfn= only, an address without a symbol, and a function of the
# program called from a library. Only the program's named functions are
# listed, each once, sorted.
#
#   startup_order_test.sh <source root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/profile" <<'EOF2'
# callgrind format
version: 1
creator: callgrind-3.19.0
positions: line
events: Ir
ob=(1) /opt/klovi/bin/klovi-app
fl=(1) ???
fn=(1) main
0 10
cob=(2) /usr/lib/libQt6Core.so.6
cfi=(2) ???
cfn=(2) _ZN16QCoreApplication4execEv
calls=1 0
0 500
cfn=(3) _ZN5klovi3gui3app6runAppEiPPc
calls=1 0
0 400
fn=(3)
0 40
fn=(4) 0x0000000000360970
0 2
ob=(2)
fn=(2)
0 90
cob=(1)
cfn=(5) _ZN5klovi3app10AppContextC2Ev
calls=1 0
0 30
cfn=(6) _ZN7QObject5eventEP6QEvent
calls=1 0
0 5
ob=(1)
fn=(5)
0 30
EOF2

out=$(bash "$root/scripts/startup-order" --from-profile "$work/profile" klovi-app)
expected=$(printf '%s\n' _ZN5klovi3app10AppContextC2Ev _ZN5klovi3gui3app6runAppEiPPc main)
if [[ "$out" != "$expected" ]]; then
  printf 'startup_order_test: the list was\n%s\nnot\n%s\n' "$out" "$expected" >&2
  exit 1
fi
