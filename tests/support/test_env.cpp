// Linked into every test program: the environment the tests run in, set
// before main unless the caller set it already. Tests use the headless window
// backend and find the repository's assets and the built programs here.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("VL_BACKEND", "headless", 0);
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("VL_ASSETS", VL_TEST_SOURCE_DIR "/assets", 0);
        setenv("VL_SOURCE_DIR", VL_TEST_SOURCE_DIR, 0);
        setenv("VL_BIN_DIR", VL_TEST_BIN_DIR, 0);
    }
};

const TestEnvironment kEnvironment;

} // namespace
