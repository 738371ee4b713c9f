#!/bin/sh
# ./run.sh sample | test | fuzz — installs what a fresh machine lacks, builds, runs.
#   sample: the main job: the edit of instance blue, mapped on the bundled sample router, and a read of green
#   test:   every test, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz:   the route-target parse, the whole request road and a NETCONF client's bytes under libFuzzer, about 30 s each, then their corpora
#   format: every C and C++ file checked against .clang-format (CI runs it first)
set -eu
cd "$(dirname "$0")"

PACKAGES="cmake g++ make pkg-config libyang2-dev libyang2-tools libyuma-base yangcli libgtest-dev libgmock-dev libbenchmark-dev
  libnetconf2-dev libssh-dev libxml2-dev python3-ncclient python3-paramiko python3 libsqlite3-dev sqlite3
  libgrpc++-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev libssl-dev openssl python3-grpcio python3-protobuf libcli11-dev
  openssh-client dpkg-dev"
[ "${1:-}" = fuzz ] && PACKAGES="$PACKAGES clang libclang-rt-14-dev"
[ "${1:-}" = format ] && PACKAGES="git clang-format"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y $missing
fi

JOBS=$(nproc 2>/dev/null || echo 2)
case "${1:-}" in
  sample)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$JOBS" --target ocni-map
    ./build/bin/ocni-map edit samples/requests/create-blue.json
    ./build/bin/ocni-map get-config "/network-instances/network-instance[name='green']"
    ;;
  test)
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOCNI_SANITIZE=ON >/dev/null
    cmake --build build-asan -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$JOBS"
    ;;
  fuzz)
    sh fuzz/run.sh
    ;;
  format)
    # every C and C++ file of the repository as .clang-format lays it out; the files that differ are named
    git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run --Werror
    echo "format: every file as .clang-format lays it out"
    ;;
  *)
    echo "usage: ./run.sh sample | test | fuzz | format" >&2
    exit 64
    ;;
esac
