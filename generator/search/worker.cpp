#include "generator/search/worker.h"

#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "generator/engine/memo.h"
#include "generator/engine/proper.h"
#include "generator/search/climb.h"
#include "generator/search/global_lock.h"
#include "generator/search/thread_data.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"

std::atomic<int> worker_finish_fd{-1};

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// A table smaller than its bound, or none, is said once for the whole run
// (every worker asks for the same bound and usually meets the same
// shortage), on standard error.
std::atomic<bool> memo_shortage_said{false};

void say_memo_shortage(const thread_data *record, uint64_t wanted, const memo_table *table) {
    if (memo_shortage_said.exchange(true, relaxed)) return;
    unsigned long long mib = wanted >> 20;
    if (table != nullptr)
        fprintf(stderr,
                "%s: warning: worker %d: no memo table of %llu MiB could be had; it uses one of %llu MiB "
                "(each worker takes what it can get; said once)\n",
                program_invocation_short_name, record->id, mib,
                static_cast<unsigned long long>(table->settings.max_bytes >> 20));
    else
        fprintf(stderr,
                "%s: warning: worker %d: no memo table of %llu MiB, nor of %llu MiB, could be had; it counts by "
                "the walk (each worker takes what it can get; said once)\n",
                program_invocation_short_name, record->id, mib,
                static_cast<unsigned long long>((wanted < memo_min_bytes ? wanted : memo_min_bytes) >> 20));
}

// The worker's memo table, from the start of its routine to its end (a
// stop request that unwinds the routine runs this destructor too). A
// worker without a table counts by the walk.
struct worker_table {
    thread_data *record;
    explicit worker_table(thread_data *r) : record(r) {
        if (record->evaluator != solver_evaluator::memo) return;
        memo_settings settings;
        if (record->memo_bytes != 0) settings.max_bytes = record->memo_bytes;
        record->memo = memo_create(settings);
        uint64_t wanted = memo_table_bytes(settings.max_bytes);
        if (record->memo == nullptr || record->memo->settings.max_bytes < wanted)
            say_memo_shortage(record, wanted, record->memo);
    }
    ~worker_table() {
        memo_destroy(record->memo);
        record->memo = nullptr;
    }
    worker_table(const worker_table &) = delete;
    worker_table &operator=(const worker_table &) = delete;
};

// Cancellation held off for a scope.
struct cancel_off {
    int before = 0;
    cancel_off() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before); }
    ~cancel_off() { pthread_setcancelstate(before, nullptr); }
    cancel_off(const cancel_off &) = delete;
    cancel_off &operator=(const cancel_off &) = delete;
};

}  // namespace

void *generate_game(void *arg) {
    auto *record = static_cast<thread_data *>(arg);
    worker_table table(record);
    // The one-nanosecond rest at the start is no cancellation point: a stop
    // request is taken here or at the routine's first check, never inside
    // the sleep (unwinding out of a wrapped system call is not safe under
    // every runtime, ThreadSanitizer's among them).
    pthread_testcancel();
    timespec one_ns{0, 1};
    {
        cancel_off hold;
        nanosleep(&one_ns, nullptr);
    }
    grid *puzzle = record->climb ? climb_search(record) : grid_with_minimal_complexity(record);
    // The label beside the solution count, worked out before the lock.
    record->minimal = record->solutions == 1 && proper_is_minimal(*puzzle);
    yfree(puzzle);
    {
        global_lock_guard lock;
        uint64_t now = nsecs();
        record->done = true;
        record->finish = now;
        record->duration = nsecs_between(record->start.load(relaxed), now);
    }
    int wake = worker_finish_fd.load(relaxed);
    if (wake >= 0) {
        cancel_off hold;  // the record is done: a stop request has nothing left to end
        char byte = 1;
        (void)!write(wake, &byte, 1);  // a full pipe has woken the supervisor already
    }
    return nullptr;
}
