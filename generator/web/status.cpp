#include "generator/web/status.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "generator/search/global_lock.h"
#include "generator/search/traced_lock.h"
#include "generator/engine/grid.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_handlers.h"
#include "ylib/http/yhttp_server.h"

namespace {

// Room for the JSON responses' head beside the body.
constexpr size_t response_head_room = 1000;

void send_text(int socket, const char *text, size_t length) {
    if (length > 0) (void)yhttp_send_drain(socket, text, length);
}

constexpr yhttp_handler chain[] = {request_handler_root,           request_handler_empty,
                                   request_handler_json_processes, request_handler_json_statistics,
                                   yhttp_file_request_handler,     request_handler_404};

}  // namespace

int request_handler(yhttp_request_t *request) {
    for (yhttp_handler handler : chain)
        if (handler(request) != 0) return 1;
    return 0;
}

int request_handler_root(yhttp_request_t *request) {
    if (!yhttp_path_is(request, "/")) return 0;
    char header[512];
    size_t header_length = 0;
    char *page = nullptr;
    size_t page_length = 0;
    {
        status_buffers_guard buffers;
        const char *text;
        {
            traced_lock_guard lock("request_handler_root", status_page_site);
            run_statistics statistics = *static_cast<const run_statistics *>(request->context);
            text = status_page_text(&statistics, &page_length);
            header_length = status_format(header, sizeof header,
                                          "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nContent-Type: text/html; "
                                          "charset=utf-8\r\nConnection: close\r\n\r\n",
                                          page_length);
        }
        // The page leaves the shared buffer before the next request may
        // overwrite it; a client that reads slowly holds nobody but itself.
        page = static_cast<char *>(ymalloc(page_length + 1));
        memcpy(page, text, page_length);
    }
    send_text(request->socket, header, header_length);
    send_text(request->socket, page, page_length);
    yfree(page);
    return 1;
}

int request_handler_empty(yhttp_request_t *request) {
    if (!yhttp_path_begins(request, "/empty")) return 0;
    char text[256];
    size_t length;
    {
        status_buffers_guard buffers;
        length = status_format(text, sizeof text, "%s", grid_to_string(grid{}));
    }
    char header[256];
    size_t header_length = status_format(header, sizeof header,
                                         "HTTP/1.1 200 OK\r\nContent-Length:%zu\r\nConnection: close\r\n\r\n",
                                         length);
    send_text(request->socket, header, header_length);
    send_text(request->socket, text, length);
    return 1;
}

int request_handler_404(yhttp_request_t *request) {
    static constexpr char answer[] =
        "HTTP/1.1 404 Document not found\r\nContent-Length:3\r\nConnection:close\r\n\r\n404";
    send_text(request->socket, answer, sizeof answer - 1);
    return 1;
}

void http_response(yhttp_request_t *request, const char *body) {
    size_t body_length = strlen(body);
    size_t size = body_length + response_head_room;
    auto *text = static_cast<char *>(ymalloc(size));
    size_t length = status_format(text, size,
                                  "HTTP/1.1 200 OK\r\nContent-Length:%ld\r\nContent-Type: text/html\r\nConnection: "
                                  "close\r\n\r\n%s",
                                  static_cast<long>(body_length), body);
    send_text(request->socket, text, length);
    yfree(text);
    yhttp_close_lingering(request->socket);
    request->closed = 1;
}

int request_handler_json_processes(yhttp_request_t *request) {
    if (!yhttp_path_begins(request, "/json/processes")) return 0;
    const auto *statistics = static_cast<const run_statistics *>(request->context);
    char *body;
    {
        status_buffers_guard buffers;
        global_lock_guard lock;
        body = thread_data_to_json(statistics->workers, static_cast<int>(statistics->worker_count));
    }
    http_response(request, body);
    yfree(body);
    return 1;
}

int request_handler_json_statistics(yhttp_request_t *request) {
    if (!yhttp_path_begins(request, "/json/statistics")) return 0;
    char *body;
    {
        status_buffers_guard buffers;
        global_lock_guard lock;
        run_statistics statistics = *static_cast<const run_statistics *>(request->context);
        body = statistics_to_json(&statistics);
    }
    http_response(request, body);
    yfree(body);
    return 1;
}
