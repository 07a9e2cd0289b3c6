#include "generator/run/journal_writer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// Writes the batch in order, flushes it with one fsync, then hands each
// best to `after`: every line of the batch is on disk before the first is
// shown, and a slow disk costs one flush per batch, not one per best.
void write_batch(journal_writer *writer, const std::deque<best_entry> &batch) {
    int errors[64];
    size_t count = batch.size() < 64 ? batch.size() : 64;
    bool any = false;
    for (size_t i = 0; i < count; i++) {
        errors[i] = 0;
        if (writer->fd < 0) continue;
        if (journal_write(writer->fd, batch[i]))
            any = true;
        else
            errors[i] = errno != 0 ? errno : EIO;
    }
    if (any && !journal_flush(writer->fd)) {
        int error = errno != 0 ? errno : EIO;
        for (size_t i = 0; i < count; i++)
            if (errors[i] == 0) errors[i] = error;
    }
    if (writer->after != nullptr)
        for (size_t i = 0; i < count; i++) writer->after(batch[i], errors[i], writer->context);
}

void journal_loop(journal_writer *writer) {
    std::unique_lock<std::mutex> hold(writer->mutex);
    for (;;) {
        writer->wake.wait(hold, [writer] { return !writer->queue.empty() || writer->stopping; });
        if (writer->queue.empty()) return;
        std::deque<best_entry> batch;
        // At most 64 at a time, in order.
        while (!writer->queue.empty() && batch.size() < 64) {
            batch.push_back(writer->queue.front());
            writer->queue.pop_front();
        }
        hold.unlock();
        write_batch(writer, batch);
        hold.lock();
        writer->written += batch.size();
    }
}

}  // namespace

bool journal_writer_start(journal_writer *writer, int fd, journal_after_fn after, void *context) {
    writer->fd = fd;
    writer->after = after;
    writer->context = context;
    writer->stopping = false;
    writer->written = 0;
    try {
        writer->thread = std::thread(journal_loop, writer);
    } catch (const std::system_error &) {
        writer->running = false;
        return false;
    }
    writer->running = true;
    return true;
}

void journal_writer_post(journal_writer *writer, const best_entry &best) {
    if (!writer->running) {
        write_batch(writer, std::deque<best_entry>{best});
        writer->written++;
        return;
    }
    std::lock_guard<std::mutex> hold(writer->mutex);
    writer->queue.push_back(best);
    writer->wake.notify_one();
}

void journal_writer_stop(journal_writer *writer) {
    if (!writer->running) return;
    {
        std::lock_guard<std::mutex> hold(writer->mutex);
        writer->stopping = true;
        writer->wake.notify_one();
    }
    writer->thread.join();
    writer->running = false;
}
