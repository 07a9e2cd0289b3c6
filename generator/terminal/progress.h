#pragma once
// What the footer adds after its fixed fields, for a user watching the run:
// the best complexity so far, attempts and steps per second over the last
// progress_window_seconds, and the time left of a run with a set duration.
// Also the one way numbers are grouped in the program's own text (the
// footer and the closing summary): thousands separated by '.', as
// yformat_number does, but into the caller's buffer, so any thread may use it.
//
// The rates come from a ring of samples of the run's totals that the
// supervisor adds once a tick; a rate is measured from the newest sample at
// least the window old (or the oldest there is) to the newest.

#include <cstddef>
#include <cstdint>

inline constexpr int progress_window_seconds = 10;
inline constexpr int progress_ring_size = 16;  // more than one sample a second over the window

struct progress_sample {
    double at;  // monotonic seconds
    uint64_t steps;
    uint64_t attempts;
};

struct progress_rates {
    progress_sample samples[progress_ring_size];
    int next = 0;
    int count = 0;
};

struct progress_fields {
    bool has_best = false;
    uint64_t best = 0;  // exact complexity of the hardest puzzle so far
    bool has_rates = false;
    double attempts_per_second = 0;
    double steps_per_second = 0;
    bool has_time_left = false;
    uint64_t seconds_left = 0;
};

// value with '.' between groups of three digits ("546.854.479"), into out
// (32 bytes hold any value); returns the length.
size_t progress_group(uint64_t value, char *out, size_t size);
// A rate: one decimal below 100 ("0.4", "12.5"), else grouped whole ("1.234").
size_t progress_rate_text(double rate, char *out, size_t size);
// Whole seconds in the form --duration takes: "1h29m59s", "2d3h0m0s", "45s".
size_t progress_duration_text(uint64_t seconds, char *out, size_t size);

// Adds a sample of the totals taken at `at`.
void progress_add_sample(progress_rates *rates, double at, uint64_t steps, uint64_t attempts);
// The rates from the newest sample back over the window; false with fewer
// than two samples or no time between them. Totals that went down count as 0.
[[nodiscard]] bool progress_rates_over_window(const progress_rates *rates, double *attempts_per_second,
                                              double *steps_per_second);

// The fields as footer text, each " - <Label>: <value>", in the order best,
// attempts per second, steps per second, time left; fields without a value
// are left out. At most size - 1 bytes and a terminator; returns the length.
size_t progress_text(const progress_fields &fields, char *out, size_t size);
