#define _GNU_SOURCE  // accept4
// Fan-out reference: the least a server does to write one WebSocket frame to each of its clients
// at a fixed rate. It accepts the clients, answers their upgrade (without checking it), and then
// on every tick of a timer, waited for with epoll, writes the same frame to every client, one
// send per frame with TCP_NODELAY set, as the program's sessions do. Nothing else: no receive,
// no state, no encoding. Its CPU time is what those sends cost on this machine at that moment.
//
//     bare_sender HOST PORT CLIENTS RATE FRAME_FILE
//
// Prints "listening" once it accepts, then runs until it is ended by a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
    perror(what);
    exit(1);
}

static char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) die(path);
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc(n > 0 ? (size_t)n : 1);
    if (!data || fread(data, 1, (size_t)n, f) != (size_t)n) die("frame file");
    fclose(f);
    *size = (size_t)n;
    return data;
}

// An unmasked, unfragmented text frame's header for a payload of `n` bytes.
static size_t frame_head(unsigned char* head, size_t n) {
    head[0] = 0x81;
    if (n < 126) {
        head[1] = (unsigned char)n;
        return 2;
    }
    if (n < 65536) {
        head[1] = 126;
        head[2] = (unsigned char)(n >> 8);
        head[3] = (unsigned char)n;
        return 4;
    }
    head[1] = 127;
    for (int i = 0; i < 8; ++i) head[2 + i] = (unsigned char)((uint64_t)n >> (56 - 8 * i));
    return 10;
}

// Reads the client's upgrade request up to its blank line and answers it.
static void answer_upgrade(int fd) {
    char request[8192];
    size_t got = 0;
    while (got < sizeof request - 1) {
        ssize_t n = recv(fd, request + got, sizeof request - 1 - got, 0);
        if (n <= 0) die("upgrade request");
        got += (size_t)n;
        request[got] = '\0';
        if (strstr(request, "\r\n\r\n")) break;
    }
    static const char answer[] =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    if (send(fd, answer, sizeof answer - 1, 0) != (ssize_t)(sizeof answer - 1)) die("upgrade");
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) die("TCP_NODELAY");
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT CLIENTS RATE FRAME_FILE\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[3]);
    const double rate = atof(argv[4]);
    if (count <= 0 || rate <= 0) {
        fprintf(stderr, "bare_sender: CLIENTS and RATE must be positive\n");
        return 2;
    }
    size_t payload_size = 0;
    char* payload = read_file(argv[5], &payload_size);
    unsigned char head[10];
    const size_t head_size = frame_head(head, payload_size);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) die("socket");
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) die("HOST");
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0) die("bind");
    if (listen(listener, count) != 0) die("listen");
    printf("listening\n");
    fflush(stdout);

    int* clients = calloc((size_t)count, sizeof *clients);
    if (!clients) die("clients");
    for (int i = 0; i < count; ++i) {
        clients[i] = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (clients[i] < 0) die("accept");
        answer_upgrade(clients[i]);
    }

    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) die("timerfd");
    const long period_ns = (long)(1e9 / rate);
    struct itimerspec every = {.it_interval = {period_ns / 1000000000, period_ns % 1000000000},
                               .it_value = {period_ns / 1000000000, period_ns % 1000000000}};
    if (every.it_value.tv_sec == 0 && every.it_value.tv_nsec == 0) every.it_value.tv_nsec = 1;
    if (timerfd_settime(timer, 0, &every, NULL) != 0) die("timerfd_settime");
    int poll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event watch = {.events = EPOLLIN, .data.fd = timer};
    if (poll < 0 || epoll_ctl(poll, EPOLL_CTL_ADD, timer, &watch) != 0) die("epoll");

    struct iovec frame[2] = {{head, head_size}, {payload, payload_size}};
    struct msghdr message = {.msg_iov = frame, .msg_iovlen = 2};
    for (;;) {
        struct epoll_event ready;
        if (epoll_wait(poll, &ready, 1, -1) != 1) continue;
        uint64_t ticks = 0;
        if (read(timer, &ticks, sizeof ticks) != sizeof ticks) continue;
        // A late wake-up sends the ticks it missed, so the rate holds as the program's must.
        for (uint64_t t = 0; t < ticks; ++t) {
            for (int i = 0; i < count; ++i) sendmsg(clients[i], &message, MSG_NOSIGNAL);
        }
    }
}
