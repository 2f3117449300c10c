/*
 * Hands the command line to daemon_main and returns its status.
 */
#include "intervention/daemon_main.hpp"

int main(int argc, char** argv) { return vardex::intervention::daemon_main(argc, argv); }
