#include "generator/terminal/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

size_t progress_group(uint64_t value, char *out, size_t size) {
    if (size == 0) return 0;
    char digits[24];
    int count = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    size_t length = 0;
    for (int i = 0; i < count && length + 1 < size; i++) {
        if (i > 0 && (count - i) % 3 == 0) {
            out[length++] = '.';
            if (length + 1 >= size) break;
        }
        out[length++] = digits[i];
    }
    out[length] = '\0';
    return length;
}

size_t progress_rate_text(double rate, char *out, size_t size) {
    if (size == 0) return 0;
    if (!(rate > 0)) rate = 0;  // also NaN
    if (rate < 99.95) {
        int n = snprintf(out, size, "%.1f", rate);
        return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
    }
    // Far beyond any real rate; keeps the conversion defined.
    if (rate > 1e19) rate = 1e19;
    return progress_group(static_cast<uint64_t>(rate + 0.5), out, size);
}

size_t progress_rate_short(double rate, char *out, size_t size) {
    if (size == 0) return 0;
    if (!(rate > 0)) rate = 0;  // also NaN
    if (!(rate < 99999.5)) {  // also +inf
        if (rate > 1e19) rate = 1e19;
        char scientific[32];
        snprintf(scientific, sizeof scientific, "%.2e", rate);  // "2.12e+09"
        // The exponent without its sign and leading zeros: "2.12e9".
        char *e = strchr(scientific, 'e');
        size_t length = 0;
        if (e != nullptr) {
            length = static_cast<size_t>(e - scientific) + 1;
            const char *digits = e + 1;
            if (*digits == '+') digits++;
            while (*digits == '0' && digits[1] != '\0') digits++;
            while (*digits != '\0' && length + 1 < sizeof scientific) scientific[length++] = *digits++;
            scientific[length] = '\0';
        }
        int n = snprintf(out, size, "%s", scientific);
        return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
    }
    return progress_rate_text(rate, out, size);
}

size_t progress_duration_text(uint64_t seconds, char *out, size_t size) {
    if (size == 0) return 0;
    uint64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, rest = seconds % 60;
    int n;
    if (days > 0)
        n = snprintf(out, size, "%llud%lluh%llum%llus", static_cast<unsigned long long>(days),
                     static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                     static_cast<unsigned long long>(rest));
    else if (hours > 0)
        n = snprintf(out, size, "%lluh%llum%llus", static_cast<unsigned long long>(hours),
                     static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    else if (minutes > 0)
        n = snprintf(out, size, "%llum%llus", static_cast<unsigned long long>(minutes),
                     static_cast<unsigned long long>(rest));
    else
        n = snprintf(out, size, "%llus", static_cast<unsigned long long>(rest));
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}

void progress_add_sample(progress_rates *rates, double at, uint64_t steps, uint64_t attempts) {
    rates->samples[rates->next] = progress_sample{at, steps, attempts};
    rates->next = (rates->next + 1) % progress_ring_size;
    if (rates->count < progress_ring_size) rates->count++;
}

bool progress_rates_over_window(const progress_rates *rates, double *attempts_per_second, double *steps_per_second) {
    if (rates->count < 2) return false;
    auto nth_newest = [rates](int k) -> const progress_sample & {
        return rates->samples[(rates->next - 1 - k + 2 * progress_ring_size) % progress_ring_size];
    };
    const progress_sample &newest = nth_newest(0);
    const progress_sample *from = &nth_newest(rates->count - 1);  // the oldest, unless one is old enough
    for (int k = 1; k < rates->count; k++) {
        const progress_sample &s = nth_newest(k);
        if (newest.at - s.at >= progress_window_seconds) {
            from = &s;
            break;
        }
    }
    double seconds = newest.at - from->at;
    if (!(seconds > 0)) return false;
    *attempts_per_second =
        static_cast<double>(newest.attempts >= from->attempts ? newest.attempts - from->attempts : 0) / seconds;
    *steps_per_second = static_cast<double>(newest.steps >= from->steps ? newest.steps - from->steps : 0) / seconds;
    return true;
}

size_t progress_text(const progress_fields &fields, footer_layout layout, char *out, size_t size) {
    if (size == 0) return 0;
    size_t length = 0;
    out[0] = '\0';
    auto add = [&](const char *label, const char *value) {
        int n = snprintf(out + length, size - length, " - %s: %s", label, value);
        if (n > 0) length = std::min(length + static_cast<size_t>(n), size - 1);
    };
    char value[48];
    const bool classic = layout == footer_layout::classic;
    auto rate = classic ? progress_rate_text : progress_rate_short;
    auto skipped = [&] {
        if (!fields.has_skipped) return;
        progress_group(fields.skipped, value, sizeof value);
        add("Skipped", value);
    };
    if (classic) skipped();
    if (fields.has_best) {
        progress_group(fields.best, value, sizeof value);
        add("Best", value);
    }
    if (fields.has_rates) {
        double first = classic ? fields.attempts_per_second : fields.steps_per_second;
        double second = classic ? fields.steps_per_second : fields.attempts_per_second;
        rate(first, value, sizeof value);
        add(classic ? "Attempts/s" : "Steps/s", value);
        rate(second, value, sizeof value);
        add(classic ? "Steps/s" : "Attempts/s", value);
    }
    if (fields.has_time_left) {
        progress_duration_text(fields.seconds_left, value, sizeof value);
        add("Left", value);
    }
    if (!classic) skipped();
    return length;
}

char *progress_utc_text(int64_t unix_seconds, char *out, size_t size) {
    if (size == 0) return out;
    time_t t = static_cast<time_t>(unix_seconds);
    tm utc{};
    if (gmtime_r(&t, &utc) == nullptr || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        snprintf(out, size, "%s", "1970-01-01T00:00:00Z");
    return out;
}

size_t progress_line(const progress_fields &fields, int64_t unix_seconds, uint64_t elapsed_ns, char *out,
                     size_t size) {
    if (size == 0) return 0;
    char when[progress_utc_size];
    progress_utc_text(unix_seconds, when, sizeof when);
    char took[32], best[32] = "none", rate[32] = "none", attempts[32];
    progress_duration_text(elapsed_ns / 1000000000u, took, sizeof took);
    if (fields.has_best) progress_group(fields.best, best, sizeof best);
    if (fields.has_rates) progress_rate_short(fields.steps_per_second, rate, sizeof rate);
    progress_group(fields.attempts, attempts, sizeof attempts);
    int n = snprintf(out, size, "%s progress: elapsed %s, best %s, steps/s %s, attempts %s", when, took, best, rate,
                     attempts);
    size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
    auto add = [&](const char *label, const char *value) {
        if (length + 1 >= size) return;
        int m = snprintf(out + length, size - length, ", %s %s", label, value);
        if (m > 0) length = std::min(length + static_cast<size_t>(m), size - 1);
    };
    char value[48];
    if (fields.has_skipped) {
        progress_group(fields.skipped, value, sizeof value);
        add("skipped", value);
    }
    if (fields.has_time_left) {
        progress_duration_text(fields.seconds_left, value, sizeof value);
        add("left", value);
    }
    if (length + 1 < size) {
        out[length++] = '\n';
        out[length] = '\0';
    }
    return length;
}
