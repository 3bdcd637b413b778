// The status bar.
#pragma once
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace ui {

struct TStatusPanel {
    std::string Text;
    int Width = 50;
};

// A status bar along the bottom edge with panels of fixed widths (the last one takes the rest).
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent *owner);
    int PanelCount() const { return (int)FPanels.size(); }
    // Adds a panel and returns its index.
    int AddPanel(const std::string &text, int width);
    std::string PanelText(int i) const { return FPanels.at(i).Text; }
    void SetPanelText(int i, const std::string &text);

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    void Resize() override;

private:
    void UpdatePanels();
    std::vector<TStatusPanel> FPanels;
};

}  // namespace ui
