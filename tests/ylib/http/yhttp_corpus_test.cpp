// Every request of the shared HTTP corpora through the parser (both ways of
// reading a head, which must agree) and through a live server: no crash, no
// leak, no hang, and the server keeps serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "tests/support/corpora.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_request.h"
#include "ylib/http/yhttp_server.h"

namespace {

namespace fs = std::filesystem;
using namespace yhttp_test;

struct corpus_file {
    std::string name;
    std::string bytes;
};

fs::path corpus_root() { return ytest::corpus_dir("http"); }

using ytest::read_file;

bool is_hex_name(const std::string &name) {
    if (name.size() != 40) return false;
    for (char c : name)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Request files: every *.http file except the responses, and the h2o seeds
// with their segment markers taken out (the segments are sent back to back).
std::vector<corpus_file> load_corpus() {
    std::vector<corpus_file> files;
    fs::path root = corpus_root();
    if (!fs::is_directory(root)) return files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string folder = entry.path().parent_path().filename().string();
        std::string name = entry.path().filename().string();
        if (folder == "http-parser-responses") continue;
        if (entry.path().extension() == ".http") {
            files.push_back({entry.path().string(), read_file(entry.path())});
        } else if (folder == "h2o-fuzz-corpus" && is_hex_name(name)) {
            std::string bytes = read_file(entry.path());
            const std::string marker = "\n--MARK--\n";
            for (size_t at; (at = bytes.find(marker)) != std::string::npos;) bytes.erase(at, marker.size());
            files.push_back({entry.path().string(), bytes});
        }
    }
    return files;
}

const std::vector<corpus_file> &corpus() {
    static const std::vector<corpus_file> files = load_corpus();
    return files;
}

// What one parse gave, as text, for comparing the two ways of reading.
std::string describe(const yhttp_request_t *r) {
    if (r->closed) return "dropped";
    auto text = [](const char *t) { return t ? std::string(t) : std::string("(null)"); };
    std::string out = text(r->raw) + "|" + text(r->method) + "|" + text(r->path) + "|" + text(r->version) + "|" +
                      std::to_string(r->keep_alive) + "|" + std::to_string(r->bytes_received);
    for (const yhttp_header_t *h = r->headers; h; h = h->next) out += "|" + text(h->name) + "=" + text(h->value);
    return out;
}

// Parses the heads of bytes one after another as the server would (stopping
// at a dropped connection or a head without a path).
std::vector<std::string> parse_all(const std::string &bytes, int peek) {
    yhttp_opt_peek_head = peek;
    int reader, writer;
    feed_pair(bytes, true, &reader, &writer);
    std::vector<std::string> heads;
    for (int i = 0; i < 1000; i++) {
        yhttp_request_t *request = yhttp_parse_request(reader);
        heads.push_back(describe(request));
        bool go_on = !request->closed && request->path;
        if (go_on) {
            yhttp_free_request(request);
        } else {
            yhttp_close(request);
            break;
        }
    }
    close(writer);
    yhttp_opt_peek_head = 1;
    return heads;
}

TEST(yhttp_corpus, every_request_parses_the_same_both_ways_without_leaks) {
    if (corpus().empty()) GTEST_SKIP() << "no corpus at " << corpus_root().string();
    EXPECT_GT(corpus().size(), 2000u);
    ytest::heap_guard objects;
    size_t heads = 0;
    for (const auto &file : corpus()) {
        SCOPED_TRACE(file.name);
        std::vector<std::string> peeked = parse_all(file.bytes, 1);
        std::vector<std::string> bytewise = parse_all(file.bytes, 0);
        EXPECT_EQ(peeked, bytewise);
        heads += peeked.size();
        ASSERT_EQ(objects.leaked(), 0);
    }
    EXPECT_GT(heads, corpus().size());
}

int answer_ok(yhttp_request_t *request) {
    yhttp_send_drain(request->socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0);
    return 1;
}

TEST(yhttp_corpus, a_server_replaying_every_request_file_keeps_serving) {
    if (corpus().empty()) GTEST_SKIP() << "no corpus at " << corpus_root().string();
    int saved_info = yhttp_opt_info;
    yhttp_opt_info = 0;
    test_server server(answer_ok);
    ytest::heap_guard objects;
    for (const auto &file : corpus()) {
        if (file.name.find("h2o-fuzz-corpus") != std::string::npos) continue;  // parsed above
        SCOPED_TRACE(file.name);
        int fd = connect_to(server.port);
        ASSERT_GE(fd, 0);
        send_all(fd, file.bytes);  // may fail once the server has dropped it
        shutdown(fd, SHUT_WR);
        read_until_close(fd, 1000);
        close(fd);
    }
    EXPECT_EQ(answer_to(server.port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    server.stop();
    objects.check();
    yhttp_opt_info = saved_info;
}

}  // namespace
