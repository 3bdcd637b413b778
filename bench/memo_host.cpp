// Bench host of the memo: host commands into the default-document list and
// appends to a log memo like DbWarden's, timed with the window's own work
// (painting included). Prints figures; asserts nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "webserver/fmmain.h"

using namespace ui;

namespace {

// Milliseconds of fn and of the window work it leaves behind.
double Timed(const std::function<void()> &fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    Application->ProcessMessages();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string DefFileLines(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += "addDefFile,page" + std::to_string(i) + ".htm\r\n";
    return out;
}

void Print(const char *what, double ms, TStrings &lines)
{
    printf("%-52s %10.1f ms   %d lines after\n", what, ms, lines.Count());
    fflush(stdout);
}

void HostCommands(bool shown)
{
    frmVPath = new TfrmVPath(Application);
    frmExtend = new TfrmExtend(Application);
    frmDftFile = new TfrmDftFile(Application);
    if (shown) frmDftFile->Show();
    TStrings &lines = frmDftFile->mmo1->Lines();
    const char *where = shown ? "shown" : "hidden";
    char title[128];

    snprintf(title, sizeof title, "1,000 addDefFile lines, list %s", where);
    Print(title, Timed([] { Tfrmmain::ExePluginStrRead(nullptr, DefFileLines(1000)); }), lines);
    for (size_t kib : {64, 256}) {
        std::string line = "addDefFile," + std::string(kib * 1024, 'x') + "\r\n";
        snprintf(title, sizeof title, "one addDefFile line of %zu KiB, list %s", kib, where);
        Print(title, Timed([&] { Tfrmmain::ExePluginStrRead(nullptr, line); }), lines);
    }
    delete frmDftFile;
    delete frmExtend;
    delete frmVPath;
}

void LogMemo(bool wordWrap, std::initializer_list<size_t> sizesKiB)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 438, 502);
    auto *memo = new TMemo(&form);
    memo->ScrollBars = ssBoth;
    memo->WordWrap = wordWrap;
    memo->SetParent(&form);
    memo->SetBounds(0, 226, 420, 231);
    form.Show();
    const char *wrap = wordWrap ? "word wrap" : "no wrap";
    char title[128];
    snprintf(title, sizeof title, "log memo (%s): 200 appends, one by one", wrap);
    Print(title, Timed([&] {
              for (int i = 0; i < 200; ++i) memo->Lines().Add("net start ... line " + std::to_string(i));
          }),
          memo->Lines());
    for (size_t kib : sizesKiB) {
        std::string text(kib * 1024, 'y');
        snprintf(title, sizeof title, "log memo (%s): one append of %zu KiB", wrap, kib);
        Print(title, Timed([&] { memo->Lines().Add(text); }), memo->Lines());
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    printf("memo bench (window time: the call and the messages it leaves)\n");
    HostCommands(false);
    HostCommands(true);
    LogMemo(false, {64, 256});
    // The system's edit control wraps one long line at a cost that grows
    // much faster than its length: smaller lines show the trend.
    LogMemo(true, {4, 16, 32});
    return 0;
}
