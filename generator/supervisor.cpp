#include "generator/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "generator/search/attempt_counts.h"
#include "generator/search/climb.h"
#include "generator/terminal/console.h"
#include "generator/terminal/footer.h"
#include "generator/search/global_lock.h"
#include "generator/search/traced_lock.h"
#include "generator/search/worker.h"
#include "generator/web/monitor.h"
#include "generator/run/best.h"
#include "generator/run/options.h"
#include "generator/web/routes.h"
#include "generator/web/status.h"
#include "ylib/http/yhttp_event_server.h"
#include "generator/web/status_render.h"
#include "generator/engine/memo.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"
#include "ylib/http/yhttp_server.h"

std::atomic<int> supervisor_stop_signal{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Static storage, because the detached server thread is given a pointer to it and may still use it
// after the call that filled it has returned.
serve_listener_arguments listener_arguments;

// The status server thread on a listening socket. It is detached; it says
// when it has ended, so supervisor_stop_server can wait for it.
struct server_thread_state {
    std::mutex mutex;
    std::condition_variable ended_signal;
    int listen_fd = -1;  // of the server started last
    bool started = false;
    bool ended = false;
};
server_thread_state server_thread;

void *serve_listener_and_tell(void *arg) {
    serve_listener_thread(arg);
    std::lock_guard<std::mutex> hold(server_thread.mutex);
    server_thread.ended = true;
    server_thread.ended_signal.notify_all();
    return nullptr;
}

// The journal thread has a best on disk (or failed to write it): report a
// failure, then show it.
void after_journal(const best_entry &best, int error, void *context) {
    auto *s = static_cast<supervisor *>(context);
    if (error != 0)
        console_post_error("%s: cannot write the journal %s (%s); complexity %llu is only on the screen\n",
                           generator_program, s->journal_path != nullptr ? s->journal_path : "", strerror(error),
                           static_cast<unsigned long long>(best.complexity));
    console_post_best(best);
}

// Empties the non-blocking wake pipe.
void drain_wake(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

int start_generate_game(thread_data *record) {
    return pthread_create(&record->thread, nullptr, generate_game, record);
}

bool supervisor_start_worker(supervisor *s, thread_data *record) {
    int error = s->start_worker(record);
    if (error != 0) {
        record->done = true;
        record->thread_running = false;
        console_post_error("Could not start worker thread %d (%s); trying again on the next tick.\n", record->id,
                           strerror(error));
        return false;
    }
    record->thread_running = true;
    return true;
}

void supervisor_announce_best(supervisor *s, const best_entry &best) {
    s->announced++;
    if (s->journal != nullptr) {
        journal_writer_post(s->journal, best);
        return;
    }
    int error = 0;
    if (s->journal_fd >= 0 && !journal_append(s->journal_fd, best)) error = errno;
    after_journal(best, error, s);
}

namespace {

// The finished records in index order (see supervisor_collect); the global
// lock held.
void collect_locked(supervisor *s) {
    for (uint32_t i = 0; i < s->worker_count; i++) {
        thread_data *record = &s->workers[i];
        if (!record->done) continue;
        if (record->thread_running) {
            pthread_join(record->thread, nullptr);
            record->thread_running = false;
        }
        uint64_t complexity = record->complexity.load(relaxed);
        // The figure bests are ranked by: the score under the median
        // objective, else the complexity.
        uint64_t figure = record->score_isomorphs != 0 ? record->score : complexity;
        if (s->best < figure) {
            for (uint32_t j = 0; j < s->worker_count; j++)
                s->workers[j].minimal_complexity.store(figure, relaxed);
            // One record for every consumer, with one reading of the clock.
            best_entry best = best_from_worker(*record, monitor_wall_seconds());
            s->statistics->best = best;
            supervisor_announce_best(s, best);
            s->best = figure;
            s->has_best = true;
            monitor_record_best(best);
        }
        record->done = false;
        supervisor_start_worker(s, record);
    }
}

}  // namespace

void supervisor_collect(supervisor *s) {
    traced_lock_guard lock("generate_games", supervisor_site);
    collect_locked(s);
}

void supervisor_tick(supervisor *s) {
    traced_lock_guard lock("generate_games", supervisor_site);
    footer_printf("main");
    collect_locked(s);
    s->tick_counter++;
    // Every footer update happens under the global lock, so the suffix may
    // change here; the release trace below is the first line to show it.
    progress_fields fields;
    fields.has_skipped = s->show_skipped;
    if (s->show_skipped) fields.skipped = thread_data_skipped_total(s->workers, s->worker_count);
    if (s->show_progress || s->progress_interval != 0) {
        uint64_t steps = 0, attempts = 0, longest = 0;
        get_totals(s->workers, s->worker_count, &steps, &attempts, &longest);
        progress_add_sample(&s->rates, monitor_monotonic_seconds(), steps, attempts);
        fields.attempts = attempts;
        fields.has_best = s->has_best;
        fields.best = s->best;
        fields.has_rates = progress_rates_over_window(&s->rates, &fields.attempts_per_second,
                                                      &fields.steps_per_second);
        fields.has_time_left = s->tick_limit != 0;
        fields.seconds_left = s->tick_limit > s->tick_counter ? s->tick_limit - s->tick_counter : 0;
    }
    if (s->show_skipped || s->show_progress) {
        progress_fields shown = fields;
        if (!s->show_progress) shown = progress_fields{.has_skipped = true, .skipped = fields.skipped};
        progress_text(shown, footer_line_layout, footer_suffix, sizeof footer_suffix);
    }
    // The progress line of an output without a footer: every interval's tick.
    if (s->progress_interval != 0 && s->tick_counter % s->progress_interval == 0) {
        char line[512];
        size_t length = progress_line(fields, static_cast<int64_t>(time(nullptr)),
                                      nsecs_between(s->progress_started_ns, nsecs()), line, sizeof line);
        console_post_progress(line, length);
    }
}

uint64_t generate_games_with(const generate_options *options) {
    uint32_t count = options->worker_count;
    thread_data *workers = options->workers;
    if (workers == nullptr)
        workers = static_cast<thread_data *>(ycalloc(count == 0 ? 1 : count, sizeof(thread_data)));
    for (uint32_t i = 0; i < count; i++) {
        new (&workers[i]) thread_data{};
        thread_data_init(&workers[i], static_cast<int32_t>(i), options->initial_threshold);
        workers[i].skip_unsolvable = options->skip_unsolvable;
        workers[i].unique = options->unique;
        workers[i].climb = options->climb;
        workers[i].proper = options->proper;
        workers[i].score_isomorphs = options->score_isomorphs;
        workers[i].score_seed = options->score_seed;
        workers[i].min_initial_count = options->min_givens;
        workers[i].max_initial_count = options->max_givens;
        workers[i].evaluator = options->evaluator;
        workers[i].memo_bytes = options->memo_bytes != 0 ? options->memo_bytes
                                                         : memo_default_bytes(static_cast<int32_t>(count));
    }
    climb_settings.unique = options->unique;
    climb_settings.proper_starts = options->climb_proper_starts;
    // The footer shows the traced lock's traces (the supervisor's ticks, the
    // status page); installed before any thread that locks starts.
    footer_show_lock_traces();
    // The workers tell the monitor each attempt's result.
    attempt_counts_classify();

    serve_arguments.workers = workers;
    serve_arguments.worker_count = count;
    serve_arguments.port = options->port;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[100];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The text is 19 characters; a longer one is cut to the field.
    size_t length = strnlen(text, sizeof serve_arguments.start - 1);
    memcpy(serve_arguments.start, text, length);
    serve_arguments.start[length] = '\0';
    serve_arguments.best = options->resumed != nullptr ? *options->resumed : best_entry{};

    if (options->serve) {
        pthread_t server;
        int error;
        if (options->listen_fd >= 0) {
            listener_arguments = {options->listen_fd, &serve_arguments, options->server_logging};
            {
                std::lock_guard<std::mutex> hold(server_thread.mutex);
                server_thread.listen_fd = options->listen_fd;
                server_thread.started = true;
                server_thread.ended = false;
            }
            error = pthread_create(&server, nullptr, serve_listener_and_tell, &listener_arguments);
            if (error != 0) {
                std::lock_guard<std::mutex> hold(server_thread.mutex);
                server_thread.started = false;
            }
        } else {
            error = pthread_create(&server, nullptr, serve_thread, &serve_arguments);
        }
        if (error != 0)
            console_post_error("Could not start the status server thread (%s).\n", strerror(error));
        else
            pthread_detach(server);
    }

    supervisor s{.workers = workers,
                 .worker_count = count,
                 .statistics = &serve_arguments,
                 .best = options->initial_threshold,
                 .tick_counter = 0,
                 .start_worker = options->start_worker != nullptr ? options->start_worker : start_generate_game,
                 .journal_fd = options->journal_fd,
                 .journal_path = options->journal_path,
                 .announced = 0,
                 .show_skipped = options->skip_unsolvable,
                 .show_progress = options->footer_progress,
                 .tick_limit = options->footer_time_left ? options->tick_count : 0,
                 .progress_interval = options->progress_interval,
                 .progress_started_ns = nsecs(),
                 // A threshold above the resumed best is no puzzle's complexity.
                 .has_best = options->resumed != nullptr &&
                             best_figure(*options->resumed) == options->initial_threshold};
    // Bests are written, flushed and shown on the journal thread, away from
    // the global lock.
    journal_writer journal;
    if (journal_writer_start(&journal, options->journal_fd, after_journal, &s)) s.journal = &journal;

    // A finishing worker writes a byte to the wake pipe, so that it is
    // announced and restarted at once rather than at the next tick.
    // The pipe lives as long as the process: a cancelled worker that ends
    // late may still write to it.
    static int wake[2] = {-1, -1};
    if (options->sleep_tick == nullptr && wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    bool waking = options->sleep_tick == nullptr && wake[0] >= 0;
    if (waking) {
        drain_wake(wake[0]);
        worker_finish_fd.store(wake[1], relaxed);
    }

    for (uint32_t i = 0; i < count; i++) supervisor_start_worker(&s, &workers[i]);

    if (options->sleep_tick != nullptr) {
        // One call of sleep_tick is one tick (the tests' clock).
        if (options->tick_count != 0) {
            do {
                options->sleep_tick();
                if (supervisor_stop_signal.load(relaxed) != 0) break;
                supervisor_tick(&s);
            } while (s.tick_counter < options->tick_count && supervisor_stop_signal.load(relaxed) == 0);
        }
    } else if (options->tick_count != 0) {
        // Ticks once a second on the clock; in between, a finished worker or
        // a stop wakes the supervisor at once. With a duration, the run ends
        // when that much time has passed, however long the ticks took.
        constexpr int64_t second_ns = 1000000000;
        const int64_t begun = static_cast<int64_t>(nsecs());
        const int64_t end = options->duration_ns > 0 ? begun + static_cast<int64_t>(options->duration_ns) : 0;
        int64_t next_tick = begun + second_ns;
        for (;;) {
            int64_t until = end > 0 && end < next_tick ? end : next_tick;
            pollfd watch[2] = {{waking ? wake[0] : -1, POLLIN, 0}, {options->stop_fd, POLLIN, 0}};
            if (supervisor_stop_signal.load(relaxed) == 0) (void)ysys_poll_until(watch, 2, until);
            if (supervisor_stop_signal.load(relaxed) != 0) break;
            if (waking) drain_wake(wake[0]);
            int64_t woke = static_cast<int64_t>(nsecs());
            if (woke >= next_tick) {
                supervisor_tick(&s);
                next_tick += second_ns;
                if (next_tick <= woke) next_tick = woke + second_ns;  // ticks that took longer are not made up
                if (end == 0 && s.tick_counter >= options->tick_count) break;
            } else {
                supervisor_collect(&s);
            }
            if (end > 0 && woke >= end) break;
        }
    }

    // The stop request: a worker inside a solve gives up at the solve's next
    // publishing point and leaves the attempt unfinished; one between
    // attempts ends at its next cancellation point.
    for (uint32_t i = 0; i < count; i++) {
        workers[i].stop.store(true, relaxed);
        if (workers[i].thread_running) pthread_cancel(workers[i].thread);
    }
    journal_writer_stop(&journal);
    if (waking) worker_finish_fd.store(-1, relaxed);
    return s.best;
}

bool supervisor_stop_server(int wait_ms) {
    std::unique_lock<std::mutex> hold(server_thread.mutex);
    if (!server_thread.started) return true;
    server_thread.started = false;
    yhttp_stop_server(server_thread.listen_fd);
    // A serving thread still sending is left to end with the process.
    return server_thread.ended_signal.wait_for(hold, std::chrono::milliseconds(wait_ms),
                                               [] { return server_thread.ended; });
}

int supervisor_reap(thread_data *workers, uint32_t count, int wait_ms) {
    // One absolute deadline is shared by all the joins, so the total wait is about wait_ms however
    // many workers there are. It uses the realtime clock because pthread_timedjoin_np measures
    // against that clock.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += wait_ms / 1000;
    deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
    // Both parts are below one second, so a single carry is enough: 2500 ms from 10.7 s gives 12 s
    // and 1200000000 ns, which becomes 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    int left = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!workers[i].thread_running) continue;
        // Once the deadline has passed, threads that have already ended are still joined, while a
        // running one fails at once and is detached.
        if (pthread_timedjoin_np(workers[i].thread, nullptr, &deadline) != 0) {
            pthread_detach(workers[i].thread);  // it ends with the process
            left++;
        }
        // The handle is used up by the join or the detach, so a second call must skip it.
        workers[i].thread_running = false;
    }
    return left;
}

void generate_games(uint32_t worker_count, uint32_t tick_count, uint64_t initial_threshold) {
    generate_options options{.worker_count = worker_count,
                             .tick_count = tick_count,
                             .initial_threshold = initial_threshold,
                             .serve = true,
                             .port = generator_port,
                             .server_logging = status_server_logging_on};
    generate_games_with(&options);
}
