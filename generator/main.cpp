// sudoku-generator: searches, on every online processor and for as long as it
// runs, for Sudoku puzzles that are hard for its own counting solver. Takes
// no arguments; serves its status on port 9999.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "generator/footer.h"
#include "generator/supervisor.h"

int main() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    srand(static_cast<unsigned>(time(nullptr)));
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1) cores = 1;
    uint32_t workers = static_cast<uint32_t>(4 * cores - 1);
    snprintf(footer_prefix, sizeof footer_prefix, "Cores: %d - Threads: %d - ", static_cast<int>(cores),
             static_cast<int>(workers));
    generate_games(workers, 13371337, 1);
    exit(0);
}
