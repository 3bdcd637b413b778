// CGI program for the output benchmark: a text/plain head, then as many
// bytes as QUERY_STRING says (10 MiB without one), written 64 KiB at a time.
#include <windows.h>

#include <cstdlib>
#include <string>

int main()
{
    char q[64];
    DWORD n = GetEnvironmentVariableA("QUERY_STRING", q, sizeof q);
    long long left = n && n < sizeof q ? atoll(q) : 10LL * 1024 * 1024;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string head = "Content-Type: text/plain\r\n\r\n";
    DWORD done = 0;
    WriteFile(out, head.data(), (DWORD)head.size(), &done, nullptr);
    std::string block(64 * 1024, 'x');
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (char)('a' + i % 26);
    while (left > 0) {
        DWORD part = (DWORD)(left < (long long)block.size() ? left : block.size());
        if (!WriteFile(out, block.data(), part, &done, nullptr))
            return 1;
        left -= done;
    }
    return 0;
}
