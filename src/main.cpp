/*
 * Passes the command line to nux_main and returns its result.
 */
#include "runtime/lifecycle.h"

int main(int argc, char** argv) { return nux_main(argc, argv); }
