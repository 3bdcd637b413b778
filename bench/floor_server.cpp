// The floor: the least a Winsock server can do per request. A pool of threads
// accepts, reads the head, writes a fixed 4 KiB answer and closes.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int threads = argc > 2 ? atoi(argv[2]) : 8;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(atoi(argv[1])));
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, SOMAXCONN) != 0) {
        fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::string body(4096, 'x');
    std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                         "Content-Length: 4096\r\n\r\n" + body;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            char buf[16384];
            for (;;) {
                SOCKET s = accept(l, nullptr, nullptr);
                if (s == INVALID_SOCKET)
                    continue;
                std::string head;
                while (head.find("\r\n\r\n") == std::string::npos) {
                    int n = recv(s, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    head.append(buf, n);
                }
                send(s, answer.data(), static_cast<int>(answer.size()), 0);
                closesocket(s);
            }
        });
    printf("listening\n");
    fflush(stdout);
    for (auto &t : pool)
        t.join();
}
