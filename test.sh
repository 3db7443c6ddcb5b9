#!/usr/bin/env bash
# Builds the dev preset (debug, ASan + UBSan), runs every unit test through
# CTest, then the real-window tests under Xvfb, then installs the dev build
# into build/install-check and builds and runs the examples against it.
set -euo pipefail
cd "$(dirname "$0")"
./deps/install.sh
jobs="$(nproc)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
status=0
for t in tests/e2e/*.sh; do
  [ -e "$t" ] || continue
  echo "== real-window test: $t"
  bash "$t" build/dev/bin || status=1
done
# The installed package: headers, libraries, CMake package and pkg-config
# file, used by the examples alone. It reuses the dev build, so it costs an
# install and two small programs.
echo "== installed package: examples built against a fresh install of build/dev"
examples/check_install.sh build/dev build/install-check || status=1
# The shared libraries (BUILD_SHARED_LIBS) and what they export: a second
# build of the pack, release and without tests, about a minute and a half on
# two cores when ccache has nothing yet; then the same install check.
echo "== installed package: shared libraries (build/shared)"
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DVL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/shared -j "$jobs"
examples/check_install.sh build/shared build/install-check-shared --no-header-check || status=1
# Fuzzing runs only when asked for: VL_FUZZ_SECONDS=N ./test.sh
if [ -n "${VL_FUZZ_SECONDS:-}" ]; then
  ./fuzz/run.sh || status=1
fi
exit $status
