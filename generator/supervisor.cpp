#include "generator/supervisor.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "generator/climb.h"
#include "generator/console.h"
#include "generator/engine/memo.h"
#include "generator/footer.h"
#include "generator/global_lock.h"
#include "generator/monitor.h"
#include "generator/options.h"
#include "generator/status.h"
#include "generator/status_server.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

run_statistics serve_arguments;
std::atomic<int> supervisor_stop_signal{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

void sleep_one_second() { ssleep(1.0); }

serve_listener_arguments listener_arguments;

}  // namespace

int start_generate_game(thread_data *record) {
    return pthread_create(&record->thread, nullptr, generate_game, record);
}

bool supervisor_start_worker(supervisor *s, thread_data *record) {
    int error = s->start_worker(record);
    if (error != 0) {
        record->done = true;
        record->thread_running = false;
        fprintf(stderr, "Could not start worker thread %d (%s); trying again on the next tick.\n", record->id,
                strerror(error));
        return false;
    }
    record->thread_running = true;
    return true;
}

void supervisor_announce_best(supervisor *s, const best_entry &best) {
    if (s->journal_fd >= 0 && !journal_append(s->journal_fd, best))
        fprintf(stderr, "%s: cannot write the journal %s (%s); complexity %llu is only on the screen\n",
                generator_program, s->journal_path != nullptr ? s->journal_path : "", strerror(errno),
                static_cast<unsigned long long>(best.complexity));
    s->announced++;
    console_post_best(best);
}

void supervisor_tick(supervisor *s) {
    global_lock_guard lock("generate_games", supervisor_site);
    footer_printf("main");
    for (uint32_t i = 0; i < s->worker_count; i++) {
        thread_data *record = &s->workers[i];
        if (!record->done) continue;
        if (record->thread_running) {
            pthread_join(record->thread, nullptr);
            record->thread_running = false;
        }
        uint64_t complexity = record->complexity.load(relaxed);
        if (s->best < complexity) {
            for (uint32_t j = 0; j < s->worker_count; j++)
                s->workers[j].minimal_complexity.store(complexity, relaxed);
            s->statistics->puzzle_winner = record->puzzle;
            s->statistics->solution_winner = record->solution;
            s->statistics->time_winner = record->duration;
            double found = monitor_wall_seconds();  // one reading for the journal and the monitor
            best_entry best{static_cast<time_t>(found),
                            complexity,
                            record->result_initial_count.load(relaxed),
                            record->puzzle,
                            record->solution,
                            static_cast<int32_t>(i),
                            record->duration,
                            record->solutions,
                            record->climb};
            supervisor_announce_best(s, best);
            s->best = complexity;
            monitor_record_best(record, complexity, found);
            if (record->solutions > 0) monitor_set_best_solutions(complexity, record->solutions);
        }
        record->done = false;
        supervisor_start_worker(s, record);
    }
    s->tick_counter++;
    // Every footer update happens under the global lock, so the suffix may
    // change here; the release trace below is the first line to show it.
    if (s->show_skipped)
        snprintf(footer_suffix, sizeof footer_suffix, " - Skipped: %llu",
                 static_cast<unsigned long long>(thread_data_skipped_total(s->workers, s->worker_count)));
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
        workers[i].evaluator = options->evaluator;
        workers[i].memo_bytes = options->memo_bytes != 0 ? options->memo_bytes
                                                         : memo_default_bytes(static_cast<int32_t>(count));
    }
    climb_settings.unique = options->unique;
    // The workers tell the monitor each attempt's result.
    monitor_classify_attempts();

    serve_arguments.workers = workers;
    serve_arguments.worker_count = count;
    serve_arguments.port = options->port;
    serve_arguments.time_winner = 0;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[100];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The text is 19 characters; a longer one is cut to the field.
    size_t length = strnlen(text, sizeof serve_arguments.start - 1);
    memcpy(serve_arguments.start, text, length);
    serve_arguments.start[length] = '\0';
    serve_arguments.puzzle_winner = grid{};
    serve_arguments.solution_winner = grid{};
    if (options->resumed != nullptr) {
        serve_arguments.puzzle_winner = options->resumed->puzzle;
        serve_arguments.solution_winner = options->resumed->solution;
        serve_arguments.time_winner = options->resumed->duration_ns;
    }

    if (options->serve) {
        pthread_t server;
        int error;
        if (options->listen_fd >= 0) {
            listener_arguments = {options->listen_fd, &serve_arguments, options->server_logging};
            error = pthread_create(&server, nullptr, serve_listener_thread, &listener_arguments);
        } else {
            error = pthread_create(&server, nullptr, serve_thread, &serve_arguments);
        }
        if (error != 0)
            fprintf(stderr, "Could not start the status server thread (%s).\n", strerror(error));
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
                 .show_skipped = options->skip_unsolvable};
    for (uint32_t i = 0; i < count; i++) supervisor_start_worker(&s, &workers[i]);

    void (*sleep_tick)() = options->sleep_tick != nullptr ? options->sleep_tick : sleep_one_second;
    if (options->tick_count != 0) {
        do {
            sleep_tick();
            if (supervisor_stop_signal.load(relaxed) != 0) break;
            supervisor_tick(&s);
        } while (s.tick_counter < options->tick_count && supervisor_stop_signal.load(relaxed) == 0);
    }

    for (uint32_t i = 0; i < count; i++)
        if (workers[i].thread_running) pthread_cancel(workers[i].thread);
    return s.best;
}

int supervisor_reap(thread_data *workers, uint32_t count, int wait_ms) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += wait_ms / 1000;
    deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    int left = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!workers[i].thread_running) continue;
        if (pthread_timedjoin_np(workers[i].thread, nullptr, &deadline) != 0) {
            pthread_detach(workers[i].thread);  // it ends with the process
            left++;
        }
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
