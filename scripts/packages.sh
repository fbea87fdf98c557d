# shellcheck shell=bash
# The Debian packages Shelf Sweeper needs, in one place, sourced by
# scripts/demo.sh and scripts/test.sh.
#   build_packages: what `cmake -B build && cmake --build build` needs to make
#     everything `cmake --install` installs (tests left out: -DSHSW_TESTS=OFF)
#   test_packages:  what the tests need besides: GoogleTest, the benchmarks'
#     library, the fuzz targets' clang, the terminal, install, package and
#     lintian tests' tools, chromium for the page test, promtool (prometheus)
#     for the metrics test, bash-completion for the installed completions
build_packages=(g++ cmake make libsqlite3-dev libcli11-dev zlib1g-dev libtomlplusplus-dev
                nlohmann-json3-dev libssl-dev libkainjow-mustache-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 tmux clang libclang-rt-14-dev
               man-db dpkg-dev file systemd lintian chromium prometheus bash-completion)

# install_missing SCRIPT PACKAGE...: installs the packages that are not
# installed, when running as root (apt-get update first); otherwise prints
# the apt-get line that would and exits 1. SCRIPT names the caller.
install_missing() {
  local script=$1 p
  shift
  local missing=()
  # A package whose trigger another dpkg run has yet to process (man-db
  # while a package with manual pages goes in) is installed all the same.
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -Eq '^install ok (installed|triggers-pending|triggers-awaited)$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) == 0 ]]; then
    echo "== $script: installing ${missing[*]}" >&2
    # Waits for another apt or dpkg to finish rather than failing at once.
    apt-get -o DPkg::Lock::Timeout=300 update >&2
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y "${missing[@]}" >&2
  else
    echo "$script: missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}
