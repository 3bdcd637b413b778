/*
 * Wraps the system status bar window, keeping panel texts and widths in memory and pushing them to
 * the window whenever it exists. Panels added before the window exists are sent once CreateWndDone
 * runs, and sent again after each resize.
 */
#include "ui/ComCtrls.h"

#include <commctrl.h>

namespace ui {

TStatusBar::TStatusBar(TComponent *owner) : TWinControl(owner)
{
    FHeight = 19;
    FAlign = alBottom;
    // The common controls' bar classes are registered once, when the first status bar is built.
    static bool init = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)init;
}

void TStatusBar::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    p.WinClassName = STATUSCLASSNAMEA;
    p.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
}

void TStatusBar::CreateWndDone()
{
    UpdatePanels();
}

void TStatusBar::Resize()
{
    UpdatePanels();
    TWinControl::Resize();
}

int TStatusBar::AddPanel(const std::string &text, int width)
{
    FPanels.push_back(TStatusPanel{text, width});
    UpdatePanels();
    return (int)FPanels.size() - 1;
}

void TStatusBar::SetPanelText(int i, const std::string &text)
{
    FPanels.at(i).Text = text;
    if (FHandle) SendMessageA(FHandle, SB_SETTEXTA, i, (LPARAM)text.c_str());
}

void TStatusBar::UpdatePanels()
{
    if (!FHandle || FPanels.empty()) return;
    std::vector<int> edges;
    int x = 0;
    for (size_t i = 0; i < FPanels.size(); ++i) {
        x += FPanels[i].Width;
        // Edges are running right sides, and -1 makes the last panel reach the window's edge:
        // widths 100, 80 and 50 give 100, 180 and -1.
        edges.push_back(i + 1 == FPanels.size() ? -1 : x);
    }
    SendMessageA(FHandle, SB_SETPARTS, edges.size(), (LPARAM)edges.data());
    for (size_t i = 0; i < FPanels.size(); ++i)
        SendMessageA(FHandle, SB_SETTEXTA, i, (LPARAM)FPanels[i].Text.c_str());
}

}  // namespace ui
