/*
 * Passes the command line to nux_main and returns its exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return nux_main(argc, argv); }
