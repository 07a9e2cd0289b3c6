// The monitoring documents. The renderers are checked on made-up snapshots
// (exact texts where they are fixed, the unknown-value defaults); then a real
// run with three workers on an ephemeral port is checked with the outside
// tools: promtool, python3's prometheus_client parser over 20 scrapes,
// JSON Schema validation (schemas in monitor_schemas.json) and agreement
// with the status endpoints' own documents (monitor_check.py).

#include "generator/web/monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "generator/search/global_lock.h"
#include "tests/generator/live_run.h"

namespace {

std::string render(void (*renderer)(const monitor_snapshot *, yjson_t *), const monitor_snapshot &snapshot) {
    yjson_t *json = yjson();
    renderer(&snapshot, json);
    std::string text = json->content;
    yjson_free(json);
    return text;
}

TEST(monitor, small_texts) {
    char text[40];
    struct time_case {
        double seconds;
        const char *want;
    };
    constexpr time_case times[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1714564800.25, "2024-05-01T12:00:00.250Z"},
        {-5, "1970-01-01T00:00:00.000Z"},  // no time before the epoch
    };
    for (const auto &c : times) {
        monitor_rfc3339(c.seconds, text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.seconds;
    }
    grid g{};
    g.cells[0] = 5;
    g.cells[80] = 9;
    g.cells[40] = 12;  // not a digit: shown as empty
    char cells[82];
    monitor_grid_text(g, cells);
    EXPECT_EQ(std::string(cells), "5" + std::string(79, '.') + "9");
}

TEST(monitor, paths_are_counted_by_family) {
    struct path_case {
        const char *path;
        monitor_path want;
    };
    constexpr path_case cases[] = {
        {"/", monitor_path::root},
        {"/?x=1", monitor_path::other},  // the page wants "/" exactly
        {"/emptyish", monitor_path::empty},
        {"/json/processes/x", monitor_path::json_processes},
        {"/json/statistics?x", monitor_path::json_statistics},
        {"/metrics", monitor_path::metrics},
        {"/metrics?name=x", monitor_path::metrics},
        {"/metricsx", monitor_path::other},
        {"/api/status", monitor_path::api_status},
        {"/api/status/", monitor_path::other},
        {"/api/workers", monitor_path::api_workers},
        {"/api/bests", monitor_path::api_bests},
        {"/dashboard", monitor_path::dashboard},
        {"/index.html", monitor_path::other},
        {nullptr, monitor_path::other},
    };
    for (const auto &c : cases) EXPECT_EQ(monitor_path_of(c.path), c.want) << (c.path ? c.path : "(null)");
}

TEST(monitor, unknown_values_stay_unknown) {
    monitor_snapshot s{};
    s.worker_count = 2;
    s.threshold = 1;
    s.start_time = 1714564800;
    s.uptime = 2.5;
    s.steps_total = uint64_t{1} << 40;  // full 64-bit counts, no grouping
    s.attempts_total = 3;
    std::string metrics = render(monitor_metrics_text, s);
    EXPECT_NE(metrics.find("\nsudoku_steps_total 1099511627776\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("# TYPE sudoku_solvable_steps_total counter\n# HELP"), std::string::npos)
        << "no sample while attempts are not classified";
    EXPECT_EQ(metrics.find("result=\"solved\""), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_attempts_total{result=\"skipped\"} 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("# TYPE sudoku_best_solutions gauge\n# HELP"), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_best_complexity 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_status_requests_total{path=\"/api/status\"} 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_build_info{version=\"unknown\"} 1\n"), std::string::npos);
    EXPECT_EQ(metrics.back(), '\n');

    std::string status = render(monitor_status_json, s);
    EXPECT_NE(status.find("\"start_time\":\"2024-05-01T12:00:00.000Z\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"solvable_steps\":null,\"attempts\":3,\"solved\":null,\"unsolvable\":null,\"skipped\":0"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"best\":null}"), std::string::npos);

    s.attempts_classified = true;
    s.attempts_solved = 2;
    s.attempts_unsolvable = 1;
    s.solvable_steps = 77;
    s.has_best = true;
    s.best.complexity = 4268;
    s.best.solutions = 0;  // unknown
    s.best.givens = 1;
    s.best.puzzle.cells[3] = 7;
    metrics = render(monitor_metrics_text, s);
    EXPECT_NE(metrics.find("sudoku_attempts_total{result=\"solved\"} 2\n"), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_solvable_steps_total 77\n"), std::string::npos);
    EXPECT_NE(metrics.find("sudoku_best_complexity 4268\n"), std::string::npos) << "plain, not \"4.268\"";
    EXPECT_EQ(metrics.find("\nsudoku_best_solutions "), std::string::npos) << "solutions still unknown";
    status = render(monitor_status_json, s);
    EXPECT_NE(status.find("\"complexity\":4268,\"solutions\":null,\"givens\":1,\"puzzle\":\"...7."), std::string::npos)
        << status;
    s.best.solutions = 1;
    EXPECT_NE(render(monitor_metrics_text, s).find("\nsudoku_best_solutions 1\n"), std::string::npos);
    // minimal stands beside one solution only.
    s.best.minimal = true;
    EXPECT_NE(render(monitor_status_json, s).find("\"solutions\":1,\"minimal\":true,\"givens\":1"),
              std::string::npos);
    s.best.minimal = false;
    EXPECT_NE(render(monitor_status_json, s).find("\"solutions\":1,\"minimal\":false,\"givens\":1"),
              std::string::npos);
    s.best.solutions = 2;
    EXPECT_EQ(render(monitor_status_json, s).find("\"minimal\""), std::string::npos);
    // Under the median objective both figures, and the score's gauge.
    EXPECT_EQ(render(monitor_metrics_text, s).find("\nsudoku_best_score "), std::string::npos);
    s.best.score = 1999;
    s.best.score_isomorphs = 16;
    s.best.score_seed = 5;
    EXPECT_NE(render(monitor_metrics_text, s).find("\nsudoku_best_score 1999\n"), std::string::npos);
    EXPECT_NE(render(monitor_status_json, s)
                  .find("\"complexity\":4268,\"objective\":\"median\",\"score\":1999,\"score_isomorphs\":16,"
                        "\"score_seed\":5,\"solutions\":2,"),
              std::string::npos)
        << render(monitor_status_json, s);
}

TEST(monitor, options_and_version_are_escaped_or_refused) {
    EXPECT_TRUE(monitor_set_option("port", "9999"));
    EXPECT_TRUE(monitor_set_option("port", "8080"));  // replaced, not repeated
    EXPECT_TRUE(monitor_set_option("listen", "\"127.0.0.1\""));
    EXPECT_FALSE(monitor_set_option("bad\"name", "1"));
    EXPECT_FALSE(monitor_set_option("", "1"));
    EXPECT_FALSE(monitor_set_option("long", std::string(300, '1').c_str()));
    monitor_set_version("1.2 \"test\"\\");
    monitor_snapshot s{};
    s.threshold = 1;
    std::string status = render(monitor_status_json, s);
    EXPECT_NE(status.find("\"options\":{\"port\":8080,\"listen\":\"127.0.0.1\"}"), std::string::npos) << status;
    EXPECT_NE(status.find("\"version\":\"1.2 \\\"test\\\"\\\\\""), std::string::npos) << status;
    std::string metrics = render(monitor_metrics_text, s);
    EXPECT_NE(metrics.find("sudoku_build_info{version=\"1.2 \\\"test\\\"\\\\\"} 1\n"), std::string::npos) << metrics;
    monitor_set_version("unknown");
}

// The run's settings as one info sample, labels in name order; a label
// whose option is unknown is empty, a string option loses its JSON quotes
// and keeps the label escapes.
TEST(monitor, run_info_labels_the_search_settings) {
    monitor_snapshot s{};
    std::string metrics = render(monitor_metrics_text, s);
    EXPECT_NE(metrics.find("# TYPE sudoku_run_info gauge\n"
                           "sudoku_run_info{search=\"\",skip_unsolvable=\"\",unique=\"\",workers=\"\"} 1\n"),
              std::string::npos)
        << metrics;
    ASSERT_TRUE(monitor_set_option("workers", "15"));
    ASSERT_TRUE(monitor_set_option("unique", "false"));
    ASSERT_TRUE(monitor_set_option("skip_unsolvable", "true"));
    ASSERT_TRUE(monitor_set_option("search", "\"climb\""));
    metrics = render(monitor_metrics_text, s);
    EXPECT_NE(metrics.find("\nsudoku_run_info{search=\"climb\",skip_unsolvable=\"true\",unique=\"false\","
                           "workers=\"15\"} 1\n"),
              std::string::npos)
        << metrics;
    struct label_case {
        const char *json;
        const char *label;
    };
    const label_case cases[] = {
        {"\"a\\\"b\\\\c\\nd\"", "a\\\"b\\\\c\\nd"},  // \" \\ \n read the same
        {"\"x\\u0001y\\/z\\t\"", "x?y/z?"},          // other escapes
        {"\"", "\\\""},                              // not a string: as it is, escaped
        {"\"\"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(monitor_set_option("search", c.json));
        metrics = render(monitor_metrics_text, s);
        EXPECT_NE(metrics.find(std::string("sudoku_run_info{search=\"") + c.label + "\",skip"), std::string::npos)
            << metrics;
    }
}

// ---- a real run ---------------------------------------------------------------

class monitor_live : public ::testing::Test {
  protected:
    static live::run run;
    static void SetUpTestSuite() {
        run.start(3, 200, 600, nullptr);
        // Wait for a first best and a few rate samples.
        for (int i = 0; i < 100; i++) {
            live::answer a = live::get(run.port, "/api/status");
            if (a.body.find("\"best\":{") != std::string::npos && i >= 10) break;
            usleep(100000);
        }
    }
    static void TearDownTestSuite() { run.stop(); }
    static std::string check(const char *mode) {
        return "/usr/bin/python3 " + live::source_path("tests/generator/web/monitor_check.py") + " " + mode + " " +
               std::to_string(run.port) + " " + live::source_path("tests/generator/web/monitor_schemas.json");
    }
};
live::run monitor_live::run;

TEST_F(monitor_live, promtool_accepts_the_metrics) {
    live::answer a = live::get(run.port, "/metrics");
    EXPECT_NE(a.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << a.head;
    ASSERT_FALSE(a.body.empty());
    auto result = live::shell("curl -sf --max-time 5 http://127.0.0.1:" + std::to_string(run.port) +
                              "/metrics | promtool check metrics");
    EXPECT_EQ(result.status, 0) << result.output << a.body;
}

TEST_F(monitor_live, prometheus_client_parses_every_family_and_counters_never_fall) {
    auto result = live::shell(check("metrics"));
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(monitor_live, api_documents_validate_against_their_schemas) {
    auto result = live::shell(check("schemas"));
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(monitor_live, api_documents_agree_with_the_status_documents) {
    auto result = live::shell(check("agree"));
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(monitor_live, requests_are_counted_per_path) {
    auto count_of = [](const std::string &metrics, const std::string &path) {
        std::string key = "sudoku_status_requests_total{path=\"" + path + "\"} ";
        size_t at = metrics.find(key);
        return at == std::string::npos ? -1L : strtol(metrics.c_str() + at + key.size(), nullptr, 10);
    };
    std::string before = live::get(run.port, "/metrics").body;
    live::get(run.port, "/empty");
    live::get(run.port, "/no-such-file");
    live::get(run.port, "/no-such-file");
    std::string after = live::get(run.port, "/metrics").body;
    EXPECT_EQ(count_of(after, "/empty"), count_of(before, "/empty") + 1);
    EXPECT_EQ(count_of(after, "other"), count_of(before, "other") + 2);
    EXPECT_EQ(count_of(after, "/metrics"), count_of(before, "/metrics") + 1);
}

TEST_F(monitor_live, a_recorded_best_reaches_every_document_with_its_count) {
    // The solution count and the minimal flag come in the record itself; a
    // best of the run recorded meanwhile makes the test try again.
    for (int attempt = 0; attempt < 5; attempt++) {
        const uint64_t complexity = (uint64_t{1} << 62) + static_cast<uint64_t>(attempt);
        best_entry best{.found = 1798761607.25,
                        .complexity = complexity,
                        .givens = 3,
                        .worker = 0,
                        .duration_ns = 1500000000,
                        .solutions = 1,
                        .minimal = true};
        best.puzzle.cells[0] = best.puzzle.cells[1] = best.puzzle.cells[2] = 9;
        {
            global_lock_guard lock;
            monitor_record_best(best);
        }
        std::string status = live::get(run.port, "/api/status").body;
        std::string metrics = live::get(run.port, "/metrics").body;
        std::string bests = live::get(run.port, "/api/bests").body;
        const std::string members = "\"complexity\":" + std::to_string(complexity) +
                                    ",\"solutions\":1,\"minimal\":true,\"givens\":3,\"puzzle\":\"999...";
        if (status.find("\"best\":{" + members) == std::string::npos) continue;
        EXPECT_NE(status.find("\"found_at\":\"2027-01-01T00:00:07.250Z\",\"worker\":0,\"attempt_seconds\":1.5,"
                              "\"resumed\":false}"),
                  std::string::npos)
            << status;
        EXPECT_NE(metrics.find("\nsudoku_best_complexity " + std::to_string(complexity) + "\n"), std::string::npos);
        EXPECT_NE(metrics.find("\nsudoku_best_solutions 1\n"), std::string::npos) << metrics;
        EXPECT_NE(bests.find("{\"time\":\"2027-01-01T00:00:07.250Z\"," + members), std::string::npos) << bests;
        return;
    }
    FAIL() << "the best changed five times in a row";
}

}  // namespace
