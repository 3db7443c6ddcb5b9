// The machine's physical core count: distinct (package, core) pairs in the
// sysfs topology, falling back to std::thread::hardware_concurrency, never
// less than 1.
#pragma once

int PhysicalCoreCount();
