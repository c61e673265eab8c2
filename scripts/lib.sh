# Shared by scripts/run and scripts/test: install what is missing, configure and build.
set -euo pipefail
PANEL_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build and the tests need.
PANEL_PACKAGES=(build-essential cmake ninja-build pkg-config
  libsqlite3-dev libmxml-dev libssl-dev libasound2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libarchive-dev   # unpacking of uploaded archives
  sqlite3 openssl libxml2-utils
  espeak-ng sox   # the voice messages of data/audio (scripts/voice-data); sox also reads recordings in tests
  python3-websockets)   # scripts/panel-term, the shell's terminal client (and the network tests)
PANEL_TEST_PACKAGES=(isc-dhcp-server wpasupplicant iproute2 util-linux clang libclang-rt-14-dev)
PANEL_TEST_PACKAGES+=(python3 openssl openssh-server)   # network tests (sshd: the tunnel server)
PANEL_TEST_PACKAGES+=(udhcpc psmisc net-tools hostapd fping)   # the network harness (isc-dhcp-server above): DHCP client, killall, ifconfig, route and arp, access point, the camera finder's sweeps
PANEL_TEST_PACKAGES+=(python3-aiosmtpd postfix)   # mail tests (postfix for smtp-sink; tests start their own servers)
PANEL_TEST_PACKAGES+=(lighttpd)   # the cameras of the snapshot tests (Basic and Digest)
PANEL_TEST_PACKAGES+=(nodejs)   # the receiving-centre peer (npm, below)
# Debian's npm, unless the machine's Node.js brings its own (which conflicts with it)
command -v npm >/dev/null 2>&1 || PANEL_TEST_PACKAGES+=(npm)
# npm packages of the test peers, installed into <build>/peers (never committed).
PANEL_TEST_NPM=(iobroker.sia@2.0.4)

panel_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

panel_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    panel_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    panel_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# panel_npm_peers DIR: the npm test peers into DIR/node_modules, without running their scripts. A
# failed install is reported and the tests that need a peer skip, naming what is missing.
panel_npm_peers() {
  local dir="$1" p missing=0
  for p in "${PANEL_TEST_NPM[@]}"; do       # name@version already there: no registry round trip
    grep -qs "\"version\": \"${p##*@}\"" "$dir/node_modules/${p%@*}/package.json" || missing=1
  done
  [ "$missing" = 1 ] || return 0
  mkdir -p "$dir"
  [ -f "$dir/package.json" ] || echo '{"private": true}' >"$dir/package.json"
  if ! npm install --prefix "$dir" --ignore-scripts --no-audit --no-fund --no-save "${PANEL_TEST_NPM[@]}" >"$dir/npm.log" 2>&1; then
    echo "npm test peers not installed (see $dir/npm.log): their tests skip (with CI=true they fail the run)"
  fi
}

# panel_build DIR BUILD_TYPE [cmake options...]
panel_build() {
  local dir="$1" type="$2"; shift 2
  cmake -S "$PANEL_SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# panel_skip_report LOG [BUILD]: names every test that skipped in a ctest log (Testing/Temporary/LastTest.log)
# with the reason it gave (the line after GoogleTest's "Skipped"). A reason beginning "machine: " is
# one the machine cannot help (no root, no namespaces, no block device nodes); any other skip is a
# tool or peer that scripts/test installs ("peer missing: ...") or one without a reason, and with
# CI=true it fails: returns 1.
panel_skip_report() {
  local log="$1" build="${2:+ of the $2 build}" list bad
  [ -f "$log" ] || return 0
  list=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    take { print name "\t" $0; take = 0; next }
    /: Skipped$/ { take = 1 }' "$log" | sort -u -t "$(printf '\t')" -k1,1)
  [ -n "$list" ] || return 0
  echo "---- skipped tests$build (name: reason) ----"
  echo "$list" | sed 's/\t/: /; s/^/  /'
  bad=$(echo "$list" | awk -F '\t' '$2 !~ /^machine: /')
  [ -n "$bad" ] || return 0
  if [ "${CI:-}" = true ]; then
    echo "CI: these tests skipped for a tool or peer that scripts/test installs, or gave no reason:"
    echo "$bad" | cut -f1 | sed 's/^/  /'
    return 1
  fi
  return 0
}
