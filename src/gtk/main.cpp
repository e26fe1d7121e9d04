// ORBIA Rivevurerer: the desktop widget's native host.
#include "host_app.h"

int main(int argc, char** argv) { return orbia::host::run_host(argc, argv); }
