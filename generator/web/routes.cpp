#include "generator/web/routes.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generator/web/dashboard.h"
#include "generator/web/monitor.h"
#include "generator/web/status.h"
#include "ylib/http/yhttp_event_server.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/http/yhttp_handlers.h"
#include "ylib/http/yhttp_server.h"

namespace {

const char *connection_header(const yhttp_request_t *request) {
    return request->keep_alive == 1 ? "keep-alive" : "close";
}

// Sends header and body in one write; leaves the connection to the server.
void send_answer(yhttp_request_t *request, const char *content_type, const char *body, size_t length) {
    char header[512];
    int n = snprintf(header, sizeof header,
                     "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
                     "Connection: %s\r\n\r\n",
                     content_type, length, connection_header(request));
    auto header_length = static_cast<size_t>(n);
    auto *text = static_cast<char *>(ymalloc(header_length + length));
    memcpy(text, header, header_length);
    if (length > 0) memcpy(text + header_length, body, length);
    (void)yhttp_send_drain(request->socket, text, header_length + length);
    yfree(text);
}

using snapshot_renderer = void (*)(const monitor_snapshot *snapshot, yjson_t *json);

constexpr const char *json_type = "application/json";

// A monitoring endpoint answered from a snapshot: its path, what it renders
// and which parts of the snapshot it needs.
struct snapshot_route {
    monitor_path path;
    const char *content_type;
    snapshot_renderer render;
    bool with_workers;
    bool with_bests;
};

constexpr snapshot_route snapshot_routes[] = {
    {monitor_path::metrics, "text/plain; version=0.0.4; charset=utf-8", monitor_metrics_text, false, false},
    {monitor_path::api_status, json_type, monitor_status_json, false, false},
    {monitor_path::api_workers, json_type, monitor_workers_json, true, false},
    {monitor_path::api_bests, json_type, monitor_bests_json, false, true},
};

void answer_from_snapshot(yhttp_request_t *request, const snapshot_route &route) {
    monitor_snapshot snapshot;
    monitor_snapshot_take(&snapshot, static_cast<const run_statistics *>(request->context), route.with_workers,
                          route.with_bests);
    yjson_t *json = yjson();
    route.render(&snapshot, json);
    monitor_snapshot_free(&snapshot);
    send_answer(request, route.content_type, json->content, json->length);
    yjson_free(json);
}

// Answers the request from path's route when the request's path is path;
// 0 (nothing sent) otherwise.
int answer_route(yhttp_request_t *request, monitor_path path) {
    if (monitor_path_of(request->path) != path) return 0;
    for (const snapshot_route &route : snapshot_routes) {
        if (route.path != path) continue;
        answer_from_snapshot(request, route);
        return 1;
    }
    return 0;
}

}  // namespace

int request_handler_metrics(yhttp_request_t *request) { return answer_route(request, monitor_path::metrics); }
int request_handler_api_status(yhttp_request_t *request) { return answer_route(request, monitor_path::api_status); }
int request_handler_api_workers(yhttp_request_t *request) {
    return answer_route(request, monitor_path::api_workers);
}
int request_handler_api_bests(yhttp_request_t *request) { return answer_route(request, monitor_path::api_bests); }

int request_handler_dashboard(yhttp_request_t *request) {
    if (monitor_path_of(request->path) != monitor_path::dashboard) return 0;
    send_answer(request, "text/html; charset=utf-8", dashboard_page, dashboard_page_length);
    return 1;
}

namespace {

// The status endpoints' own paths, tried in their chain's order.
int status_endpoints(yhttp_request_t *request) {
    return request_handler_root(request) || request_handler_empty(request) ||
           request_handler_json_processes(request) || request_handler_json_statistics(request);
}

struct route {
    monitor_path path;
    yhttp_handler handler;
};

constexpr route routes[] = {
    {monitor_path::root, status_endpoints},
    {monitor_path::empty, status_endpoints},
    {monitor_path::json_processes, status_endpoints},
    {monitor_path::json_statistics, status_endpoints},
    {monitor_path::metrics, request_handler_metrics},
    {monitor_path::api_status, request_handler_api_status},
    {monitor_path::api_workers, request_handler_api_workers},
    {monitor_path::api_bests, request_handler_api_bests},
    {monitor_path::dashboard, request_handler_dashboard},
};

}  // namespace

int status_request_handler(yhttp_request_t *request) {
    monitor_path kind = monitor_path_of(request->path);
    monitor_count_request(request->path);
    for (const route &r : routes) {
        if (r.path != kind) continue;
        if (r.handler(request)) return 1;
        // A monitoring path that did not answer is not anyone else's either.
        if (r.handler != status_endpoints) return 0;
        break;
    }
    if (yhttp_file_request_handler(request)) return 1;
    return request_handler_404(request);
}

namespace {
void sample_each_second(void *context) { monitor_sample(static_cast<const run_statistics *>(context)); }
}  // namespace

bool status_server_is_loopback(const char *host) {
    in_addr address{};
    if (host == nullptr || inet_pton(AF_INET, host, &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool status_server_warn_exposure(FILE *out, const char *program, const char *host) {
    if (status_server_is_loopback(host)) return false;
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) snprintf(folder, sizeof folder, "%s", "the working directory");
    yhttp_log_text shown(folder);
    fprintf(out,
            "%s: warning: the status server listens on %s, beyond this machine: the files in %s (and its folders) "
            "that other users may read are served to the network\n",
            program, host != nullptr ? host : "all addresses", shown.text);
    return true;
}

void status_server_serve_listener(int listen_fd, void *statistics, int logging) {
    yhttp_opt_request_logging = logging;
    yhttp_opt_debug = logging;
    monitor_begin();
    yhttp_event_server_config config{listen_fd, status_request_handler, statistics, nullptr, sample_each_second, 0};
    yhttp_event_server_run(&config);
}

void status_server_serve(const char *host, uint16_t port, void *statistics) {
    signal(SIGPIPE, SIG_IGN);
    int fd = yhttp_listen(host, port, yhttp_event_server_backlog);
    if (fd < 0) {
        yprint("Binding error\n");
        exit(1);
    }
    status_server_serve_listener(fd, statistics, status_server_logging_on);
    close(fd);
    for (;;) pause();
}

void *serve_thread(void *arg) {
    auto *statistics = static_cast<run_statistics *>(arg);
    status_server_serve("0.0.0.0", static_cast<uint16_t>(statistics->port), statistics);
}

void *serve_listener_thread(void *arg) {
    auto *arguments = static_cast<serve_listener_arguments *>(arg);
    status_server_serve_listener(arguments->listen_fd, arguments->statistics, arguments->logging);
    return nullptr;
}
