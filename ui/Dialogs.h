// Common dialogs.
#pragma once
#include <string>

#include "ui/Classes.h"

namespace ui {

// The system's open-file dialog.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent *owner) : TComponent(owner) {}
    // Pairs of description and pattern separated by "|", as "Text|*.txt|All|*.*".
    std::string Filter;
    std::string FileName;
    std::string InitialDir;
    std::string Title;
    std::string DefaultExt;
    // Shows the dialog; true when a file was chosen (then FileName holds its full name).
    bool Execute();
};

}  // namespace ui
