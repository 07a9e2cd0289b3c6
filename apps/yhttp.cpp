// A static file server for the working directory: serves the readable
// regular files below it, "/" with "Ok!", "/counter" with a hit counter and
// everything else with 404. "yhttp -x" prints the usage line.
#include "ylib/http/yhttp_handlers.h"

int main(int argc, char **argv) { return yhttp_main(argc, argv); }
