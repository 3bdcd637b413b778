// Drives windows of the calling thread with messages, as a user would.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/TestText.h"
#include "ui/Forms.h"
#include "ui/Grids.h"

namespace gui {

// Presses and releases a mouse button on the middle of a cell.
inline void PressCell(ui::TStringGrid *g, int col, int row, UINT down = WM_LBUTTONDOWN)
{
    RECT r = g->CellRect(col, row);
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    WPARAM keys = down == WM_LBUTTONDOWN ? MK_LBUTTON : down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_MBUTTON;
    SendMessageA(g->Handle(), down, keys, at);
    SendMessageA(g->Handle(), down + 1, 0, at);
}

// Presses at a client point of a window.
inline void PressAt(HWND w, int x, int y)
{
    SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// A key press, Ctrl held when asked for.
inline void Key(HWND w, WORD vk, bool ctrl = false)
{
    BYTE state[256];
    GetKeyboardState(state);
    BYTE saved = state[VK_CONTROL];
    state[VK_CONTROL] = ctrl ? 0x80 : 0;
    SetKeyboardState(state);
    SendMessageA(w, WM_KEYDOWN, vk, 1);
    SendMessageA(w, WM_KEYUP, vk, 0xC0000001);
    state[VK_CONTROL] = saved;
    SetKeyboardState(state);
}

// Types text (system code page) character by character, as the keyboard delivers it.
inline void Type(HWND w, const std::string &text)
{
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &wide[0], (int)wide.size());
    for (int i = 0; i < n; ++i) SendMessageW(w, WM_CHAR, wide[i], 1);
}

// Finds a shown dialog box of a thread.
inline HWND FindDialog(DWORD thread)
{
    HWND found = nullptr;
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM lp) -> BOOL {
            if (IsWindowVisible(w) && ClassOf(w) == "#32770") {
                *(HWND *)lp = w;
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&found);
    return found;
}

// Waits on a helper thread for a dialog of the calling thread and hands it to act,
// which closes it (or else it is cancelled and Handled stays false); the dialog
// itself runs on the calling thread.
class DialogHandler {
public:
    explicit DialogHandler(std::function<void(HWND)> act) : FThread(GetCurrentThreadId())
    {
        FWorker = std::thread([this, act] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!FStop && std::chrono::steady_clock::now() < end) {
                if (HWND d = FindDialog(FThread)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it settle
                    act(d);
                    // A dialog that act failed to close is cancelled, so the test goes on.
                    auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (IsWindow(d) && IsWindowVisible(d) && std::chrono::steady_clock::now() < closeBy)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (IsWindow(d) && IsWindowVisible(d)) {
                        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
                        return;
                    }
                    FHandled = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~DialogHandler()
    {
        FStop = true;
        FWorker.join();
    }
    bool Handled() const { return FHandled; }

private:
    DWORD FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FHandled{false};
    std::thread FWorker;
};

// Closes a dialog as if its OK or Cancel button had been pressed.
inline void Press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

}  // namespace gui
