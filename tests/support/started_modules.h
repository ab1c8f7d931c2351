// Module tests run against the started program: the modules come up once per
// test executable, in their start-up order.
#pragma once

#include "app/startup.h"

inline void start_modules_once() {
    if (lifecycle_module_count() == 0) lifecycle_startup();
}
