// The floors: the least a Winsock server can do per request. A pool of
// threads accepts, reads the head, sends an answer and closes.
// floor_server PORT [THREADS]: a fixed 4 KiB answer from memory (the pool floor).
// floor_server PORT THREADS FOLDER: the file floor: per request the file the
// path names in FOLDER is looked up, opened with others allowed to read but
// not to write, read whole and closed, and head and body go out with one
// blocking send.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The file the request line names in folder, read whole into answer behind
// its head; false when there is none.
bool FileAnswer(const std::string &folder, const std::string &head, std::vector<char> &answer,
                size_t &size)
{
    size_t from = head.find(' ');
    size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
    if (to == std::string::npos)
        return false;
    std::string name = folder;
    for (size_t i = from + 1; i < to; ++i)
        name += head[i] == '/' ? '\\' : head[i];
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &a))
        return false;
    DWORD length = a.nFileSizeLow;
    char top[160];
    int used = snprintf(top, sizeof top,
                        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                        "Content-Length: %lu\r\n\r\n",
                        static_cast<unsigned long>(length));
    if (answer.size() < used + static_cast<size_t>(length))
        answer.resize(used + static_cast<size_t>(length));
    memcpy(answer.data(), top, used);
    HANDLE f = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0, n = 0;
    while (got < length && ReadFile(f, answer.data() + used + got, length - got, &n, nullptr) && n)
        got += n;
    CloseHandle(f);
    size = used + got;
    return got == length;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int threads = argc > 2 ? atoi(argv[2]) : 8;
    std::string folder = argc > 3 ? argv[3] : "";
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
    std::string fixed = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                        "Content-Length: 4096\r\n\r\n" + body;
    static const char missing[] =
        "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            char buf[16384];
            std::vector<char> answer;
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
                size_t size = 0;
                if (folder.empty())
                    send(s, fixed.data(), static_cast<int>(fixed.size()), 0);
                else if (FileAnswer(folder, head, answer, size))
                    send(s, answer.data(), static_cast<int>(size), 0);
                else
                    send(s, missing, sizeof missing - 1, 0);
                closesocket(s);
            }
        });
    printf("listening\n");
    fflush(stdout);
    for (auto &t : pool)
        t.join();
}
