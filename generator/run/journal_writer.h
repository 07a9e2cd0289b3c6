#pragma once
// The journal thread: writes each new best to the journal and flushes it to
// disk away from the global lock, so that a slow disk delays neither the
// workers nor the monitoring. journal_writer_post hands it a best and
// returns at once; the thread takes what has been posted (up to 64 bests),
// writes each as one line in the order posted (journal_write), flushes them
// with one fsync, and then calls `after` for each with the entry and whether
// it reached the disk. A best is thus on disk before `after` shows it, the
// journal's lines keep the order of the bests, and a slow disk costs one
// flush per batch.
//
// Without a journal (fd -1) nothing is written and `after` is called with
// written true: the thread still keeps the announcements off the caller's
// thread.
//
// Threads: journal_writer_post may be called from any thread, also with the
// global lock held (it takes only the writer's own mutex, never waits for
// the disk). `after` runs on the journal thread, without any lock of the
// writer's. journal_writer_stop writes what was posted, then ends the thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "generator/run/journal.h"

// What happened to a posted best: error is 0 when it is on disk (or there
// is no journal), else the errno of the failed write or flush.
using journal_after_fn = void (*)(const best_entry &best, int error, void *context);

struct journal_writer {
    int fd = -1;  // -1: no journal
    journal_after_fn after = nullptr;
    void *context = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<best_entry> queue;
    bool stopping = false;
    bool running = false;
    uint64_t written = 0;  // bests handed to `after`
    std::thread thread;
};

// Starts the thread; false when it cannot start (then journal_writer_post
// does the work on the calling thread).
bool journal_writer_start(journal_writer *writer, int fd, journal_after_fn after, void *context);
void journal_writer_post(journal_writer *writer, const best_entry &best);
// Writes everything posted, calls `after` for it, and joins the thread.
void journal_writer_stop(journal_writer *writer);
