// PLACEHOLDER until the strings work lands.
#include "runtime/scope.h"
#include "runtime/text.h"
int cstring_init() { return 0; }
int cstring_done() { return 0; }
int common_init() { return 0; }
int common_done() { return 0; }
