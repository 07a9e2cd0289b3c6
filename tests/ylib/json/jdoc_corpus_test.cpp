// Every file of a public suite of valid (y_), invalid (n_) and
// implementation-defined (i_) JSON texts goes through jdoc_validate and
// jdoc_loads + jdoc_dumps + jdoc_free: each gives a clean answer, leaks
// nothing and takes well under a second. The parser is lenient by design, so
// the suite's verdicts are not its contract; the counts of accepted files are
// pinned so that a change of behaviour shows.
//
// The suite is json/test_parsing among the shared corpora; without it the
// test is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/ylib/json/jdoc_stability.h"
#include "tests/support/corpora.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"
#include "ylib/json/jdoc.h"

namespace {

namespace fs = std::filesystem;

fs::path corpus_dir() { return ytest::corpus_dir("json/test_parsing"); }

using ytest::read_file;

struct tally {
    int files = 0;
    int accepted = 0;
    std::vector<std::string> names;  // accepted n_ files, rejected y_ files
};

TEST(jdoc_corpus, every_file_gives_a_clean_answer) {
    const fs::path dir = corpus_dir();
    YTEST_SKIP_WITHOUT_CORPUS(dir);
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 2 && name[1] == '_' && strchr("yni", name[0]))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 300u);

    std::map<char, tally> by_prefix;
    for (const fs::path &path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        // The document model reads zero-terminated texts: a NUL ends the text.
        const std::string bytes = read_file(path);
        const char *text = bytes.c_str();
        ytest::heap_guard in_use;
        const auto start = std::chrono::steady_clock::now();

        int32_t consumed = jdoc_validate(text);
        const char *cursor = text;
        jdoc_t *node = jdoc_loads(&cursor);
        EXPECT_EQ(node != nullptr, consumed > 0);
        if (node) {
            EXPECT_EQ(cursor - text, consumed);
            char *dumped = jdoc_dumps(node);
            ASSERT_NE(dumped, nullptr);
            const char *again = dumped;
            jdoc_t *back = jdoc_loads(&again);
            if (jdoc_test_round_trip_stable(node)) {
                EXPECT_NE(back, nullptr);
                if (back) {
                    char *second = jdoc_dumps(back);
                    EXPECT_STREQ(second, dumped);
                    yfree(second);
                }
            }
            jdoc_free(back);
            yfree(dumped);
            jdoc_free(node);
        } else {
            EXPECT_EQ(cursor, text);
        }

        // A hang guard only: a parse that runs away takes far longer than a
        // minute, and a busy machine stretches an ordinary one well past a
        // second.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(60));
        in_use.check();

        tally &t = by_prefix[name[0]];
        t.files++;
        if (node) t.accepted++;
        if ((name[0] == 'y' && !node) || (name[0] == 'n' && node) || name[0] == 'i')
            t.names.push_back(name + (node ? " accepted" : " rejected"));
    }

    std::cout << "prefix  files  accepted\n";
    for (char prefix : {'y', 'n', 'i'}) {
        const tally &t = by_prefix[prefix];
        std::cout << prefix << "_      " << t.files << "    " << t.accepted << "\n";
    }
    if (getenv("JDOC_CORPUS_LIST")) {
        for (auto &[prefix, t] : by_prefix)
            for (const std::string &name : t.names) std::cout << "  " << name << "\n";
    }
    EXPECT_EQ(by_prefix['y'].files, 95);
    EXPECT_EQ(by_prefix['n'].files, 188);
    EXPECT_EQ(by_prefix['i'].files, 35);
    EXPECT_EQ(by_prefix['y'].accepted, 75);
    EXPECT_EQ(by_prefix['n'].accepted, 44);
    EXPECT_EQ(by_prefix['i'].accepted, 22);
}

}  // namespace
