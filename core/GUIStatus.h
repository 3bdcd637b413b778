// TGUIStatus: keeps the position, size and value of registered controls in
// the program's state file from one run to the next.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/Classes.h"

enum TGuiType { gtNoSize, gtNoMove, gtNoTxt };

// A set of TGuiType in one byte (masks 1, 2, 4); written {} or {gtNoTxt}.
struct TSetGuiType {
    uint8_t Bits = 0;
    constexpr TSetGuiType() = default;
    constexpr TSetGuiType(std::initializer_list<TGuiType> types)
    {
        for (TGuiType t : types) Bits |= uint8_t(1u << t);
    }
    constexpr bool Contains(TGuiType t) const { return (Bits >> t) & 1u; }
};

class TGUIStatus : public ui::TComponent {
public:
    explicit TGUIStatus(ui::TComponent *owner) : ui::TComponent(owner) {}

    // Registers a control; its block follows those registered before it.
    void AddControl(ui::TComponent *control, TSetGuiType options);
    // Applies the state file (empty name: the program's file name + ".stat",
    // taken relative to the program's folder) to the registered controls.
    // A line that does not convert raises EConvertError; a file that exists
    // but cannot be opened or read raises ui::EFOpenError.
    void LoadStatus(const std::string &fileName = std::string());
    // Writes the state file (empty name: the one LoadStatus resolved);
    // raises ui::EFCreateError when it cannot be created.
    void SaveStatus(const std::string &fileName = std::string());

    // The state file as the last LoadStatus resolved it.
    const std::string &FileName() const { return FFileName; }

private:
    std::vector<std::string> BuildLines() const;
    std::vector<ui::TComponent *> FControls;
    std::vector<TSetGuiType> FOptions;
    std::string FFileName;
};
