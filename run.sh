#!/usr/bin/env bash
# Builds the release preset and opens the demo window.
set -euo pipefail
cd "$(dirname "$0")"
./deps/install.sh
cmake --preset release >/dev/null
cmake --build --preset release --target VelloraVect_DragDrop
exec ./build/release/bin/VelloraVect_DragDrop "$@"
