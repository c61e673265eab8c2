#!/bin/sh
# scripts/deps over a small build of its own: tiny objects in the folders of the floors, compiled here.
#   tests/scripts/deps_test.sh [C++ compiler]
set -eu
cxx=${1:-c++}
deps="$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

b="$tmp/build"
o="$b/CMakeFiles/panel_core.dir"
obj() {   # obj FOLDER/FILE SOURCE: compiles SOURCE into the object of FOLDER/FILE.cpp
    mkdir -p "$o/$(dirname "$1")"
    printf '%s\n' "$2" >"$tmp/src.cpp"
    "$cxx" -c -O0 -o "$o/$1.cpp.o" "$tmp/src.cpp"
}
obj store/db 'int db_rd() { return 1; }
int tel_counter_get();
int db_counter() { return tel_counter_get(); }'
obj engine/cen 'int db_rd();
void sms_send();
void (*cen_hook)();
int cen_run() { sms_send(); if (cen_hook) cen_hook(); return db_rd(); }'
obj telephony/sms 'int cen_run();
void term_show();
void net_up();
int tel_counter;
int tel_counter_get() { return tel_counter; }
void sms_send() { term_show(); net_up(); cen_run(); }'
obj network/net 'void net_up() {}'
obj terminal/term 'extern int tel_counter;
void term_show() { tel_counter++; }'
obj system/hooks 'extern void (*cen_hook)();
static void reboot_now() {}
void hooks_install() { cen_hook = reboot_now; }'
obj engine/old 'void hooks_install();
void cen_old() { hooks_install(); }'
obj login/judge 'int db_rd();
int judge() { return db_rd(); }'

ninja() {   # ninja OBJECT...: the build's list of objects (a stale object is on disk but not listed)
    : >"$b/build.ninja"
    for x in "$@"; do
        echo "build CMakeFiles/panel_core.dir/$x.cpp.o: CXX_COMPILER__panel_core_Release /src/$x.cpp" >>"$b/build.ninja"
    done
}

# Upward and peer calls are listed, downward ones and calls through a hook are not.
ninja store/db engine/cen telephony/sms network/net terminal/term system/hooks
out=$("$deps" --build "$b") || bad "plain run: status $?"
calls() { printf '%s\n' "$out" | sed -n '/^calls between/,$p'; }   # the part after the includes
has() { printf '%s\n' "$out" | grep -qF -- "$1" || bad "missing: $1"; }
hasnt() { ! calls | grep -qF -- "$1" || bad "listed: $1"; }
has 'engine -> telephony  sms_send()  cen.cpp -> sms.cpp'
has 'store -> telephony  tel_counter_get()  db.cpp -> sms.cpp'
has 'telephony -> terminal  term_show()  sms.cpp -> term.cpp'
has 'telephony -> network  net_up()  sms.cpp -> net.cpp'
has 'into a later folder: 3 calls (3 distinct names)'
has 'between peers: 1 calls (1 distinct names)'
hasnt 'engine -> store'
hasnt 'telephony -> engine'
hasnt 'terminal -> telephony'
hasnt 'reboot_now'
hasnt 'hooks_install'
# the peers are listed after the upward calls, each call under its own heading
calls | awk '/^into a later/ { u = NR } /^between peers/ { p = NR }
    /^telephony -> network/ { t = NR } /^engine -> telephony/ { e = NR }
    END { exit !(u && u < e && e < p && p < t) }' || bad "sections out of order"
rc=0; "$deps" --build "$b" --check >/dev/null || rc=$?
[ "$rc" = 1 ] || bad "--check with upward calls: status $rc, not 1"

# Only downward calls and peers: --check passes.
ninja store/db engine/cen system/hooks
obj engine/cen 'int db_rd();
void (*cen_hook)();
int cen_run() { if (cen_hook) cen_hook(); return db_rd(); }'
obj store/db 'int db_rd() { return 1; }'
rc=0; out=$("$deps" --build "$b" --check) || rc=$?
[ "$rc" = 0 ] || bad "--check without upward calls: status $rc, not 0"
has 'into a later folder: 0 calls'

# A folder outside the floors is named, and --check cannot pass.
ninja store/db login/judge
rc=0; out=$("$deps" --build "$b" --check) || rc=$?
[ "$rc" = 2 ] || bad "--check with an unknown folder: status $rc, not 2"
has 'objects in login/'

# An object the build lists but has not made: the list is partial.
ninja store/db engine/gone
rc=0; out=$("$deps" --build "$b" --check 2>&1) || rc=$?
[ "$rc" = 2 ] || bad "--check with a missing object: status $rc, not 2"
has '1 objects of panel_core are missing'

# No build: said, status 0, and 2 with --check.
mkdir "$tmp/empty"
rc=0; out=$("$deps" --build "$tmp/empty" 2>&1) || rc=$?
[ "$rc" = 0 ] || bad "no build: status $rc, not 0"
has 'no build to read'
has 'engine -> runtime'
rc=0; "$deps" --build "$tmp/empty" --check >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || bad "no build with --check: status $rc, not 2"

[ "$fail" = 0 ] && echo "deps_test: passed"
exit "$fail"
