#include "generator/run/statistics.h"

run_statistics serve_arguments;
