#pragma once
// What the footer adds after its fixed fields, for a user watching the run:
// the best complexity so far, attempts and steps per second over the last
// progress_window_seconds, and the time left of a run with a set duration.
// Also the one way numbers are grouped in the program's own text (the
// footer and the closing summary): thousands separated by '.', as
// yformat_number does, but into the caller's buffer, so any thread may use it.
// And the progress line a run writes to an output without a footer (a
// pipe, a file, --plain) at a fixed interval, see progress_line.
//
// The rates come from a ring of samples of the run's totals that the
// supervisor adds once a tick; a rate is measured from the newest sample at
// least the window old (or the oldest there is) to the newest.

#include <cstddef>
#include <cstdint>

#include "generator/terminal/footer.h"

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
    bool has_skipped = false;  // skipping applies (--skip-unsolvable)
    uint64_t skipped = 0;      // attempts skipped without a counting solve
    uint64_t attempts = 0;     // attempts so far (the progress line's total)
};

// value with '.' between groups of three digits ("546.854.479"), into out
// (32 bytes hold any value); returns the length.
size_t progress_group(uint64_t value, char *out, size_t size);
// A rate: one decimal below 100 ("0.4", "12.5"), else grouped whole ("1.234").
size_t progress_rate_text(double rate, char *out, size_t size);
// A rate in at most 7 characters: as progress_rate_text below 100.000,
// else three significant digits with a decimal exponent ("2.12e9").
size_t progress_rate_short(double rate, char *out, size_t size);
// Whole seconds in the form --duration takes: "1h29m59s", "2d3h0m0s", "45s".
size_t progress_duration_text(uint64_t seconds, char *out, size_t size);

// Adds a sample of the totals taken at `at`.
void progress_add_sample(progress_rates *rates, double at, uint64_t steps, uint64_t attempts);
// The rates from the newest sample back over the window; false with fewer
// than two samples or no time between them. Totals that went down count as 0.
[[nodiscard]] bool progress_rates_over_window(const progress_rates *rates, double *attempts_per_second,
                                              double *steps_per_second);

// The fields as footer text (footer_suffix), each " - <Label>: <value>";
// fields without a value are left out. At most size - 1 bytes and a
// terminator; returns the length. The order and the rates' form follow the
// layout:
//   classic   Skipped, Best, Attempts/s, Steps/s, Left; rates as
//             progress_rate_text (the footer of version 1.1.0);
//   progress  Best, Steps/s, Attempts/s, Left, Skipped; rates as
//             progress_rate_short, so the watched fields fit 80 columns.
size_t progress_text(const progress_fields &fields, footer_layout layout, char *out, size_t size);

// unix_seconds in RFC 3339 form in UTC ("2027-01-05T06:01:00Z") into out
// (progress_utc_size bytes hold it); a time gmtime cannot take reads as the
// epoch. Returns out.
inline constexpr size_t progress_utc_size = 32;
char *progress_utc_text(int64_t unix_seconds, char *out, size_t size);

// The progress line, with its newline, into out (at most size - 1 bytes and
// a terminator; returns the length):
//   <time> progress: elapsed <e>, best <b>, steps/s <r>, attempts <a>[, skipped <s>][, left <l>]
// <time> is progress_utc_text of unix_seconds,
// <e> and <l> whole seconds in the form --duration takes ("1m0s"), <b>, <a>
// and <s> grouped ("25.491.510.595"), <r> as progress_rate_short over the
// rates' window. A best or a rate not known yet reads
// "none". skipped comes only with has_skipped, left with has_time_left.
size_t progress_line(const progress_fields &fields, int64_t unix_seconds, uint64_t elapsed_ns, char *out,
                     size_t size);
