// The HTTP head reader peeking at the socket beside the one-byte reader, in
// one run; and, as "yhttp_bench serve PORT [peek|bytewise]", a keep-alive
// capable server for bench/yhttp_bench.sh (wrk): "/" answers "Ok!", "/file"
// the 100 KB file named by YHTTP_BENCH_FILE (or 100 KB of text), and neither
// closes the connection, so the client's keep-alive wish decides.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ylib/http/yhttp_request.h"
#include "ylib/http/yhttp_server.h"

namespace {

// A browser-sized head of 400-odd bytes with a small body behind it.
const std::string browser_head =
    "GET /json/statistics HTTP/1.1\r\nHost: 127.0.0.1:9999\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
    "Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\nSec-Fetch-User: ?1\r\n\r\n";

void parse_head(benchmark::State &state, int peek) {
    yhttp_opt_peek_head = peek;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    const std::string data = browser_head + "body";
    char rest[4];
    for (auto _ : state) {
        send(fds[1], data.data(), data.size(), 0);
        yhttp_request_t *request = yhttp_parse_request(fds[0]);
        benchmark::DoNotOptimize(request->path);
        yhttp_free_request(request);
        if (read(fds[0], rest, sizeof rest) != 4) state.SkipWithError("body was taken");
    }
    close(fds[0]);
    close(fds[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * browser_head.size()));
    yhttp_opt_peek_head = 1;
}
void parse_head_peek(benchmark::State &state) { parse_head(state, 1); }
void parse_head_bytewise(benchmark::State &state) { parse_head(state, 0); }
BENCHMARK(parse_head_peek);
BENCHMARK(parse_head_bytewise);

std::string file_body;

// Says "Connection: close" when the server is going to close after it.
void send_answer(yhttp_request_t *request, const char *body, size_t size) {
    char header[200];
    int length = snprintf(header, sizeof header, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n%s\r\n", size,
                          request->keep_alive ? "" : "Connection: close\r\n");
    yhttp_send_drain(request->socket, header, static_cast<uint64_t>(length));
    yhttp_send_drain(request->socket, body, size);
}

int bench_handler(yhttp_request_t *request) {
    if (strcmp(request->path, "/") == 0) {
        send_answer(request, "Ok!", 3);
        return 1;
    }
    if (strcmp(request->path, "/file") == 0) {
        send_answer(request, file_body.data(), file_body.size());
        return 1;
    }
    static const char missing[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    yhttp_send_drain(request->socket, missing, sizeof missing - 1);
    return 1;
}

int serve(int port, int peek) {
    if (const char *path = getenv("YHTTP_BENCH_FILE")) {
        std::ifstream in(path, std::ios::binary);
        file_body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        file_body.assign(100 * 1024, 'x');
    }
    yhttp_opt_peek_head = peek;
    yhttp_opt_info = 0;
    yhttp_opt_warn = 0;
    yhttp_serve("127.0.0.1", static_cast<uint16_t>(port), 1024, 0, 0, bench_handler, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "serve") == 0) {
        return serve(atoi(argv[2]), !(argc >= 4 && strcmp(argv[3], "bytewise") == 0));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
