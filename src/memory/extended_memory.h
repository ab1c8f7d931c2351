// Extended memory: nothing to manage in this build; kept as a module so the
// start-up order and the emergency exit keep their steps.
#pragma once

int emsxms_init();
int emsxms_done();
