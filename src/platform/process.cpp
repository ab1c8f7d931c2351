#include "platform/process.h"

#include <unistd.h>

void plat_exit(int code) { _exit(code); }
