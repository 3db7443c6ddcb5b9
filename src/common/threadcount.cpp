/*
 * Counts physical cores as distinct package and core id pairs from Linux sysfs, falling back to
 * the logical processor count, and to 1 when that is unknown.
 */
#include "common/threadcount.h"

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

int PhysicalCoreCount() {
    std::set<std::pair<int, int>> cores;
    for (int cpu = 0; cpu < 4096; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream pkg(base + "physical_package_id");
        std::ifstream core(base + "core_id");
        if (!pkg || !core) {
            if (cpu > 0) break;
            continue;
        }
        int p = 0, c = 0;
        pkg >> p;
        core >> c;
        // Two logical processors reporting package 0, core 3 add one entry.
        cores.insert({p, c});
    }
    if (!cores.empty()) return static_cast<int>(cores.size());
    unsigned hc = std::thread::hardware_concurrency();
    return hc == 0 ? 1 : static_cast<int>(hc);
}
