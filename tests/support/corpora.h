#pragma once
// Where the shared test corpora are found. One rule for every test: the
// folder named by $YTEST_CORPORA when it is set (an empty or missing folder
// then means "no corpora"), else shared/corpora beside the source tree
// (YTEST_SOURCE_DIR/../shared/corpora). A test whose corpus is absent is
// skipped, never passed: GoogleTest cases call YTEST_SKIP_WITHOUT_CORPUS,
// shell tests use corpus_dir from shell_prelude.sh and exit 77.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace ytest {

inline std::filesystem::path corpora_root() {
    if (const char *dir = getenv("YTEST_CORPORA")) return dir;
    return std::filesystem::path(YTEST_SOURCE_DIR) / ".." / "shared" / "corpora";
}

// The corpus `name` (a path below the root, e.g. "json/test_parsing").
inline std::filesystem::path corpus_dir(std::string_view name) { return corpora_root() / name; }

// The bytes of a corpus file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ytest

// Skips the current test (GTEST_SKIP) when the corpus folder `dir` is absent.
#define YTEST_SKIP_WITHOUT_CORPUS(dir) \
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << (dir).string()
