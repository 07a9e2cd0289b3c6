// Tuning harness for the searches: runs groups of worker routines side by
// side in one process for a fixed time and reports, per group, the best
// complexity reached and when. A group is the random search
// (grid_with_minimal_complexity) or the climbing search
// (climb_with_minimal_complexity) with its parameters; groups run at the
// same time, so they meet the same machine load. Every group gets --threads
// threads unless it names its own count; a group may be pinned to a range of
// processors of its own (so that groups of different thread counts get the
// same processor time).
//
// Each group behaves as the program's supervisor treats its workers: the
// threshold starts at 1, a worker whose routine returns is compared with
// the group's best (a higher complexity raises every threshold of the
// group to it) and runs the routine again on the same record, after the
// wait for the supervisor's next tick (--tick-ms, 1000 by default: the
// worker waits until the next whole tick since the start; 0: no wait).
//
//   climb_bench [--threads N] [--seconds T] [--tick-ms M] GROUP...
//   GROUP: random[:OPTION,...] | climb[:OPTION,...]
//   OPTION, any group: threads=N  cpus=FIRST-LAST  walk (every solve walks; by default
//           each worker solves through a memo table of its own)  memo_mib=N (that table's bound) givens=FEWEST-MOST
//           (of the records; 1-30)
//   OPTION, random only: skip  (--skip-unsolvable: no counting solve of a grid without a solution)
//   OPTION, climb only: restart=N  cost=FACTOR  progress=PERCENT  fresh=PERCENT  worse=PER_MILLION  floor=PERCENT
//   unique
//           w=REMOVE/ADD/MOVE/DIGIT[/SWAP_DIGITS/SWAP_ROWS/SWAP_COLUMNS[/SWAP_BANDS/SWAP_STACKS/TRANSPOSE]]
//           (weights of the change kinds; those not given 0)
//
// Output: one line per new best of a group ("best GROUP t=SECONDS
// COMPLEXITY"), then one summary line per group with its best, the time it
// was reached, attempts, steps and, for climbs, the proposal counts. Long
// solves are not waited for: the program ends at the deadline with the
// results so far (quick_exit). Pin it with taskset to keep runs apart from
// other work; absolute figures on a shared machine are noisy, so compare
// groups of one run.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generator/search/climb.h"
#include "generator/search/thread_data.h"
#include "ylib/core/ymalloc.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What one climbing worker reached: the hardest puzzle it solved.
struct climber {
    climb_watch watch;
    std::mutex m;  // guards highest and puzzle, read at the end while the worker runs
    uint64_t highest = 0;
    grid puzzle{};
};

void note_step(void *context, const climb_step &step) {
    auto *c = static_cast<climber *>(context);
    std::lock_guard<std::mutex> lock(c->m);
    if (step.complexity > c->highest) {
        c->highest = step.complexity;
        c->puzzle = *step.puzzle;
    }
}

struct group {
    std::string name;
    bool climb = false;
    bool skip = false;                            // random: skip_unsolvable on every record
    bool walk = false;                            // every solve walks; otherwise each record has a memo table
    uint64_t memo_bytes = 256ull << 20;           // of that table
    int32_t min_givens = thread_data_min_givens;  // the records' min_initial_count and max_initial_count
    int32_t max_givens = thread_data_max_givens;
    climb_parameters p = climb_defaults;
    climber *climbers = nullptr;  // one per record
    thread_data *records = nullptr;
    uint32_t count = 0;  // threads; 0: --threads
    int cpu_first = -1;  // pin the group's threads to these processors; -1: no pinning
    int cpu_last = -1;
    std::mutex m;  // guards best and best_seconds, and the threshold raises
    uint64_t best = 1;
    double best_seconds = 0;
};

clock_type::time_point started;
uint32_t tick_ms = 1000;

double seconds_since_start() { return std::chrono::duration<double>(clock_type::now() - started).count(); }

bool parse_group(const char *text, group &g) {
    g.name = text;
    std::string description = text;
    size_t at;
    if (description.rfind("random", 0) == 0) {
        at = 6;
    } else if (description.rfind("climb", 0) == 0) {
        g.climb = true;
        at = 5;
    } else {
        return false;
    }
    if (description.size() == at) return true;
    if (description[at++] != ':') return false;
    while (at <= description.size()) {
        size_t end = description.find(',', at);
        if (end == std::string::npos) end = description.size();
        std::string option = description.substr(at, end - at);
        unsigned a, b, c, d, e, f, h, i8, i9, i10;
        int first, last;
        if (sscanf(option.c_str(), "threads=%u", &a) == 1 && a > 0) {
            g.count = a;
        } else if (sscanf(option.c_str(), "givens=%d-%d", &first, &last) == 2 && first >= 0 && last >= first &&
                   last <= 81) {
            g.min_givens = first;
            g.max_givens = last;
        } else if (sscanf(option.c_str(), "cpus=%d-%d", &first, &last) == 2 && first >= 0 && last >= first) {
            g.cpu_first = first;
            g.cpu_last = last;
        } else if (option == "walk") {
            g.walk = true;
        } else if (sscanf(option.c_str(), "memo_mib=%u", &a) == 1 && a > 0) {
            g.memo_bytes = static_cast<uint64_t>(a) << 20;
        } else if (!g.climb && option == "skip") {
            g.skip = true;
        } else if (!g.climb) {
            return false;
        } else if (sscanf(option.c_str(), "restart=%u", &a) == 1) {
            g.p.restart_after = a;
        } else if (sscanf(option.c_str(), "cost=%u", &a) == 1) {
            g.p.restart_cost = a;
        } else if (sscanf(option.c_str(), "fresh=%u", &a) == 1) {
            g.p.fresh_percent = a;
        } else if (sscanf(option.c_str(), "progress=%u", &a) == 1) {
            g.p.progress_percent = a;
        } else if (sscanf(option.c_str(), "worse=%u", &a) == 1) {
            g.p.worse_per_million = a;
        } else if (sscanf(option.c_str(), "floor=%u", &a) == 1) {
            g.p.worse_floor_percent = a;
        } else if (int n = sscanf(option.c_str(), "w=%u/%u/%u/%u/%u/%u/%u/%u/%u/%u", &a, &b, &c, &d, &e, &f, &h,
                                  &i8, &i9, &i10);
                   n == 4 || n == 7 || n == 10) {
            const unsigned weights[climb_change_kinds] = {a,
                                                          b,
                                                          c,
                                                          d,
                                                          n >= 7 ? e : 0,
                                                          n >= 7 ? f : 0,
                                                          n >= 7 ? h : 0,
                                                          n == 10 ? i8 : 0,
                                                          n == 10 ? i9 : 0,
                                                          n == 10 ? i10 : 0};
            for (int k = 0; k < climb_change_kinds; k++) g.p.weights[k] = weights[k];
        } else if (option == "unique") {
            g.p.unique = true;
        } else {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// The supervisor's part for one worker: compare, raise, wait for the tick.
void worker(group *g, uint32_t index) {
    thread_data *record = &g->records[index];
    if (g->cpu_first >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = g->cpu_first; c <= g->cpu_last; c++) CPU_SET(c, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    for (;;) {
        grid *puzzle = g->climb ? climb_with_minimal_complexity(record, g->p, &g->climbers[index].watch)
                                : grid_with_minimal_complexity(record);
        yfree(puzzle);
        uint64_t complexity = record->complexity.load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(g->m);
            if (complexity > g->best) {
                g->best = complexity;
                g->best_seconds = seconds_since_start();
                for (uint32_t i = 0; i < g->count; i++)
                    g->records[i].minimal_complexity.store(complexity, std::memory_order_relaxed);
                printf("best %s t=%.1f %" PRIu64 "\n", g->name.c_str(), g->best_seconds, complexity);
                fflush(stdout);
            }
        }
        if (tick_ms != 0) {
            auto since = clock_type::now() - started;
            auto tick = std::chrono::milliseconds(tick_ms);
            std::this_thread::sleep_until(started + (since / tick + 1) * tick);
        }
    }
}

void usage() {
    fprintf(
        stderr,
        "usage: climb_bench [--threads N] [--seconds T] [--tick-ms M] GROUP...\n"
        "  GROUP: random[:threads=N,cpus=A-B,givens=A-B,walk,memo_mib=N,skip] |\n"
        "         climb[:threads=N,cpus=A-B,givens=A-B,walk,memo_mib=N,restart=N,cost=F,progress=P,fresh=P,worse=PER_MILLION,floor=PERCENT,unique,w=R/A/M/D]\n");
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t threads = 2;
    double seconds = 60;
    std::vector<group *> groups;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = static_cast<uint32_t>(atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--tick-ms") && i + 1 < argc) {
            tick_ms = static_cast<uint32_t>(atoi(argv[++i]));
        } else {
            auto *g = new group;
            if (!parse_group(argv[i], *g)) {
                fprintf(stderr, "climb_bench: bad group \"%s\"\n", argv[i]);
                usage();
                return 2;
            }
            groups.push_back(g);
        }
    }
    if (groups.empty() || threads == 0 || seconds <= 0) {
        usage();
        return 2;
    }
    // Time and process id: runs started in the same second draw apart.
    srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()) << 16);
    started = clock_type::now();
    uint32_t most = 0;
    for (group *g : groups) {
        if (g->count == 0) g->count = threads;
        if (g->count > most) most = g->count;
        g->records = static_cast<thread_data *>(ycalloc(g->count, sizeof(thread_data)));
        g->climbers = new climber[g->count];
        for (uint32_t i = 0; i < g->count; i++) {
            thread_data_init(&g->records[i], static_cast<int32_t>(i), 1);
            g->records[i].skip_unsolvable = g->skip;
            if (!g->walk) {
                memo_settings settings;
                settings.max_bytes = g->memo_bytes;
                g->records[i].evaluator = solver_evaluator::memo;
                g->records[i].memo = memo_create(settings);
            }
            g->records[i].min_initial_count = g->min_givens;
            g->records[i].max_initial_count = g->max_givens;
            g->climbers[i].watch.on_step = note_step;
            g->climbers[i].watch.context = &g->climbers[i];
        }
    }
    // Threads of the groups interleaved, so no group starts ahead.
    for (uint32_t i = 0; i < most; i++)
        for (group *g : groups)
            if (i < g->count) std::thread(worker, g, i).detach();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

    double elapsed = seconds_since_start();
    for (group *g : groups) {
        std::lock_guard<std::mutex> lock(g->m);
        uint64_t steps = 0, attempts = 0;
        for (uint32_t i = 0; i < g->count; i++) {
            steps += g->records[i].steps_total.load() + g->records[i].steps.load();
            attempts += static_cast<uint64_t>(g->records[i].solved_count.load());
        }
        printf("group %-40s best %15" PRIu64 " at %7.1f s  attempts %9" PRIu64 "  steps/s %.3g", g->name.c_str(),
               g->best, g->best_seconds, attempts, static_cast<double>(steps) / elapsed);
        if (g->climb) {
            uint64_t sum[9] = {};
            std::vector<uint64_t> highest;
            for (uint32_t i = 0; i < g->count; i++) {
                const climb_watch &w = g->climbers[i].watch;
                const std::atomic<uint64_t> *counters[9] = {&w.proposals, &w.unsolvable, &w.ambiguous,
                                                            &w.accepted,  &w.rises,      &w.accepted_worse,
                                                            &w.restarts,  &w.fresh,      &w.fresh_taken};
                for (int k = 0; k < 9; k++) sum[k] += counters[k]->load();
                std::lock_guard<std::mutex> climber_lock(g->climbers[i].m);
                highest.push_back(g->climbers[i].highest);
            }
            std::sort(highest.begin(), highest.end());
            printf("  proposals %" PRIu64 " unsolvable %" PRIu64 " ambiguous %" PRIu64 " accepted %" PRIu64
                   " rises %" PRIu64 " worse %" PRIu64 " restarts %" PRIu64 " fresh %" PRIu64 " taken %" PRIu64
                   "  median climber %" PRIu64,
                   sum[0], sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7], sum[8],
                   highest[highest.size() / 2]);
            printf("  climbers");
            for (uint64_t h : highest) printf(" %.3g", static_cast<double>(h));
        }
        printf("\n");
    }
    fflush(stdout);
    // The hardest puzzle each group solved, as 81 digits (0: empty).
    for (group *g : groups) {
        if (!g->climb) continue;
        uint64_t highest = 0;
        grid puzzle{};
        for (uint32_t i = 0; i < g->count; i++) {
            std::lock_guard<std::mutex> lock(g->climbers[i].m);
            if (g->climbers[i].highest > highest) {
                highest = g->climbers[i].highest;
                puzzle = g->climbers[i].puzzle;
            }
        }
        printf("puzzle %s %" PRIu64 " ", g->name.c_str(), highest);
        for (int32_t cell : puzzle.cells) printf("%d", cell);
        printf("\n");
    }
    fflush(stdout);
    std::quick_exit(0);
}
