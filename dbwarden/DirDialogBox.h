// TDirDialogBox: shows the shell's folder browser and hands back the chosen
// file-system folder with a closing backslash.
#pragma once
#include <string>

#include "ui/Classes.h"

class TDirDialogBox : public ui::TComponent {
public:
    // Root starts as the desktop's shell name.
    explicit TDirDialogBox(ui::TComponent *AOwner);
    ~TDirDialogBox() override;

    // The folder chosen by the last Execute; ends with "\" after Execute.
    const std::string &Path() const { return FPath; }
    void SetPath(const std::string &Value);
    // Shell name of the folder the dialog's tree is rooted at.
    const std::string &Root() const { return FRoot; }
    void SetRoot(const std::string &Value);

    // Shows the dialog modally; true when a folder was chosen. Path ends with
    // "\" afterwards in every case.
    bool Execute();

private:
    // The dialog itself; writes APath only when it returns true.
    bool BrowseForFolder(const std::string &Prompt, const std::wstring &RootName, std::string &APath);

    std::string FPath;
    std::string FRoot;
};
