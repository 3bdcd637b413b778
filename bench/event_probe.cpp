// Event idiom probe: the cost of waking on one ready socket among N idle ones,
// with WSAPoll over all of them and with an I/O completion port holding one
// overlapped receive per socket. event_probe [N] [ROUNDS]; prints figures only.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / f.QuadPart;
}

}  // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 2000;
    int rounds = argc > 2 ? atoi(argv[2]) : 500;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(l, SOMAXCONN);
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    std::vector<SOCKET> clients, servers;
    for (int i = 0; i < n; ++i) {
        SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            break;
        clients.push_back(c);
        servers.push_back(accept(l, nullptr, nullptr));
    }
    n = static_cast<int>(servers.size());
    char buf[16];

    // WSAPoll: all N each time; one of them has a byte.
    std::vector<WSAPOLLFD> fds(n);
    for (int i = 0; i < n; ++i) {
        fds[i].fd = servers[i];
        fds[i].events = POLLRDNORM;
    }
    double t0 = Now();
    for (int r = 0; r < rounds; ++r) {
        int k = r % n;
        send(clients[k], "x", 1, 0);
        for (auto &f : fds)
            f.revents = 0;
        if (WSAPoll(fds.data(), n, 5000) <= 0)
            break;
        recv(servers[k], buf, sizeof buf, 0);
    }
    double poll = (Now() - t0) / rounds * 1e6;

    // IOCP: one receive pending on each socket; the ready one is posted again.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    std::vector<WSAOVERLAPPED> ovs(n);
    std::vector<char> bufs(n * 16);
    auto post = [&](int i) {
        ZeroMemory(&ovs[i], sizeof ovs[i]);
        WSABUF b{16, &bufs[i * 16]};
        DWORD flags = 0;
        WSARecv(servers[i], &b, 1, nullptr, &flags, &ovs[i], nullptr);
    };
    for (int i = 0; i < n; ++i) {
        CreateIoCompletionPort(reinterpret_cast<HANDLE>(servers[i]), port, i, 0);
        post(i);
    }
    t0 = Now();
    for (int r = 0; r < rounds; ++r) {
        send(clients[r % n], "x", 1, 0);
        DWORD got;
        ULONG_PTR key;
        LPOVERLAPPED ov;
        if (!GetQueuedCompletionStatus(port, &got, &key, &ov, 5000))
            break;
        post(static_cast<int>(key));
    }
    double iocp = (Now() - t0) / rounds * 1e6;
    printf("%d idle sockets: WSAPoll %.0f us per wake, IOCP %.0f us per wake\n", n, poll, iocp);
    return 0;
}
