#include "webserver/ExePluginSys.h"

#include "core/TovPipe.h"
#include "core/TvMath.h"

using namespace ui;

TExePluginSys::TExePluginSys(TComponent *owner)
    : TComponent(owner), Icons(nullptr), Fdir("plugin"), FAlive(std::make_shared<bool>(true))
{
    Icons = new TExtractIcon(this);
}

TExePluginSys::~TExePluginSys()
{
    *FAlive = false;
    delete Icons;  // leaves the owned list of the host
    Icons = nullptr;
}

void TExePluginSys::Setdir(const std::string &folder)
{
    Fdir = folder;
}

void TExePluginSys::SetMenu(TMenuItem *item)
{
    FMenu = item;
    if (!FMenu) return;

    std::string subFolders, fileList;
    ListDirTree(Fdir, subFolders, "*.exe", fileList);
    for (const std::string &line : SplitLines(fileList)) {
        // Files of subfolders come as "sub\name.exe".
        if (line.empty() || FindInText(line, "\\", NextCharIndex(line, 0)) != std::string::npos)
            continue;
        if (line.size() < 4) continue;

        auto *mi = new TMenuItem(Owner());
        mi->SetCaption(line.substr(0, line.size() - 4));
        std::weak_ptr<bool> alive = FAlive;
        mi->OnClick = [this, alive](TObject *s) {
            auto a = alive.lock();
            if (a && *a) MenuItemClick(s);
        };

        std::string file;
        AppPath(Fdir + "/" + line, file);
        TBitmap *bmp = IconToBitmap(Icons->GetIcon(file, 0));
        if (!bmp->Empty())
            mi->Bitmap().SetHandle(static_cast<HBITMAP>(
                CopyImage(bmp->Handle(), IMAGE_BITMAP, 0, 0, 0)));
        delete bmp;

        FMenu->Add(mi);
    }
}

void TExePluginSys::SetOnPluginStrRead(TPluginStrReadEvent handler)
{
    FOnPluginStrRead = std::move(handler);
}

void TExePluginSys::MenuItemClick(TObject *Sender)
{
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    if (!item) return;
    std::string name;
    for (char c : item->Caption())
        if (c != '&') name += c;
    std::string output;
    RunPlugin(Fdir + "/" + name + ".exe", output);
    LastOutput = output;
    if (FOnPluginStrRead) FOnPluginStrRead(this, LastOutput);
}

void TExePluginSys::RunPlugin(const std::string &CommandLine, std::string &Output)
{
    // The program's path goes in quotation marks, so a name with blanks runs that
    // program and not one named after its first word; the working folder is the
    // one the runner would derive from the bare path. That leaves out dotted
    // folders, so under a program folder such as D:\web.server it names no
    // folder: the plug-in then runs in its own folder.
    std::string full, folder;
    AppPath(CommandLine, full);
    UrlDirPart(full, folder);
    if (!DirectoryExists(folder)) {
        size_t cut = full.find_last_of("\\/");
        folder = cut == std::string::npos ? std::string() : full.substr(0, cut);
    }
    std::string text;
    {
        TTovPipe pipe;
        pipe.RunProcess("\"" + CommandLine + "\"", false, "", folder);
        pipe.ReadOutput(text);
    }
    Output = text;
}
