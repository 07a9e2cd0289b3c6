// The worker routine's own steps around the search: the finish byte on
// worker_finish_fd (one per finished record, none without the pipe), the
// minimal label beside the solution count, the memo table made for the
// routine and gone at its end, and each attempt of a climbing record
// counted by how it ended.

#include "generator/search/worker.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "generator/engine/proper.h"
#include "generator/search/attempt_counts.h"
#include "generator/search/global_lock.h"
#include "generator/search/thread_data.h"

namespace {

void run_worker(thread_data *record) {
    record->done = false;
    ASSERT_EQ(pthread_create(&record->thread, nullptr, generate_game, record), 0);
    ASSERT_EQ(pthread_join(record->thread, nullptr), 0);
}

// Bytes waiting in a non-blocking pipe.
int pending_bytes(int fd) {
    int count = 0;
    char byte;
    while (read(fd, &byte, 1) == 1) count++;
    return count;
}

TEST(worker, a_finished_record_writes_one_byte_to_the_finish_pipe) {
    int wake[2];
    ASSERT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    srand(3);
    thread_data records[3]{};
    for (int i = 0; i < 3; i++) {
        thread_data_init(&records[i], i, 1);
        records[i].skip_unsolvable = true;  // no minutes-long solve of a grid without a solution
    }
    worker_finish_fd.store(wake[1]);
    for (auto &record : records) run_worker(&record);
    EXPECT_EQ(pending_bytes(wake[0]), 3);
    // Without the pipe nothing is written anywhere.
    worker_finish_fd.store(-1);
    run_worker(&records[0]);
    EXPECT_EQ(pending_bytes(wake[0]), 0);
    global_lock_guard hold;
    for (auto &record : records) EXPECT_TRUE(record.done);
    close(wake[0]);
    close(wake[1]);
}

TEST(worker, the_label_beside_the_count_is_the_finishing_puzzles) {
    // As --unique runs (proper puzzles), every finishing puzzle has one
    // solution and its label is the engine's verdict on the same grid.
    srand(17);
    for (int run = 0; run < 5; run++) {
        SCOPED_TRACE(run);
        thread_data record{};
        thread_data_init(&record, 0, 1);
        record.unique = true;
        record.proper = true;  // as --unique runs: each attempt a proper puzzle
        record.skip_unsolvable = true;  // no minutes-long solve of a grid without a solution
        run_worker(&record);
        global_lock_guard hold;
        ASSERT_TRUE(record.done);
        EXPECT_EQ(record.solutions, 1);
        EXPECT_EQ(record.minimal, proper_is_minimal(record.puzzle));
    }
}

TEST(worker, the_memo_table_lives_as_long_as_the_routine) {
    srand(5);
    thread_data record{};
    thread_data_init(&record, 0, 1);
    record.skip_unsolvable = true;
    record.evaluator = solver_evaluator::memo;
    record.memo_bytes = 1 << 20;
    run_worker(&record);
    EXPECT_EQ(record.memo, nullptr);
    global_lock_guard hold;
    EXPECT_TRUE(record.done);
}

TEST(worker, every_attempt_is_counted_by_how_it_ended) {
    attempt_counts_classify();
    attempt_totals before = attempt_counts_sum();
    srand(11);
    thread_data record{};
    thread_data_init(&record, 2, 1);
    record.climb = true;
    run_worker(&record);
    attempt_totals after = attempt_counts_sum();
    int32_t attempts;
    {
        global_lock_guard hold;
        ASSERT_TRUE(record.done);
        attempts = record.solved_count.load();
    }
    EXPECT_GT(attempts, 0);
    EXPECT_EQ(after.solved + after.unsolvable + after.skipped - before.solved - before.unsolvable - before.skipped,
              static_cast<uint64_t>(attempts));
}

}  // namespace
