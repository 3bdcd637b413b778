/*
 * Saves and restores the position, size and value of registered controls as a text file with one
 * value per line. Line one is a stamp of the program file's last-write time, and a file whose
 * stamp differs is ignored whole. After the stamp, each control's block follows in registration
 * order; which lines a block has depends on the control's type and its TSetGuiType. SaveControl
 * and LoadControl must therefore write and read the same lines in the same order. LoadStatus
 * resolves FFileName, which SaveStatus then uses when given no name.
 */
#include "core/GUIStatus.h"

#include <windows.h>

#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

std::string ProgramFileName()
{
    char buf[MAX_PATH * 2];
    // n is the count of characters written, so the string takes the path and not the rest of the
    // buffer; a failed call gives 0 and so an empty string.
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

// The first line of the file: the program file's last-write time.
std::string Stamp()
{
    std::string s;
    GetFileTimeString(ProgramFileName(), 0, s);
    return s;
}

// The whole file; one that cannot be opened or read (held by another program
// without sharing, access denied) raises EFOpenError naming it.
std::string ReadWholeFile(const std::string &name)
{
    // Sharing read and write lets the file be read even while another handle has it open for
    // writing.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EFOpenError("Cannot open file \"" + name + "\". " + SystemErrorText(GetLastError()));
    std::string data;
    char buf[65536];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            throw EFOpenError("Cannot read file \"" + name + "\". " + SystemErrorText(err));
        }
        // A successful read of zero bytes marks end of file.
        if (got == 0) break;
        data.append(buf, got);
    }
    CloseHandle(h);
    return data;
}

// A grid row line: pieces between "$$$"; the rest after the last one only when not empty.
std::vector<std::string> SplitRowLine(const std::string &line)
{
    // Example: "a$$$$$$c" gives "a", "" and "c"; "a$$$b$$$" gives only "a" and "b", because the
    // empty rest after the last "$$$" is dropped.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t p = line.find("$$$", start);
        if (p == std::string::npos) {
            if (start < line.size()) pieces.push_back(line.substr(start));
            break;
        }
        pieces.push_back(line.substr(start, p - start));
        start = p + 3;
    }
    return pieces;
}

// Hands out the file's lines from line 2 on; false once they have run out.
class TLineCursor {
public:
    explicit TLineCursor(const std::vector<std::string> &lines) : FLines(lines) {}
    bool AtEnd() const { return FPos >= FLines.size(); }
    bool Next(std::string &line)
    {
        if (AtEnd()) return false;
        line = FLines[FPos++];
        return true;
    }

private:
    // Only a reference is held, so the vector must outlive the cursor; in LoadStatus the local
    // lines does.
    const std::vector<std::string> &FLines;
    size_t FPos = 1;
};

// Applies one control's block; false when the lines ran out inside it.
bool LoadControl(TComponent *c, TSetGuiType opt, TLineCursor &in)
{
    std::string line;
    if (auto *w = dynamic_cast<TWinControl *>(c)) {
        // Left, Top, Width, Height in this order, the same order SaveControl writes them.
        if (!opt.Contains(gtNoMove)) {
            if (!in.Next(line)) return false;
            w->SetLeft(StrToInt(line));
            if (!in.Next(line)) return false;
            w->SetTop(StrToInt(line));
        }
        if (!opt.Contains(gtNoSize)) {
            if (!in.Next(line)) return false;
            w->SetWidth(StrToInt(line));
            if (!in.Next(line)) return false;
            w->SetHeight(StrToInt(line));
        }
    }
    // gtNoTxt skips only the value lines; the geometry above is still read.
    if (opt.Contains(gtNoTxt)) return true;

    if (auto *e = dynamic_cast<TEdit *>(c)) {
        if (!in.Next(line)) return false;
        e->SetText(line);
    } else if (auto *m = dynamic_cast<TMemo *>(c)) {
        if (!in.Next(line)) return false;
        // A memo block is a count and then that many lines, e.g. "2", "a", "b" gives the text
        // "a\r\nb\r\n"; if the file ends early the lines read so far are still applied and false
        // is returned.
        int n = StrToInt(line);
        std::string text;
        bool complete = true;
        for (int i = 0; i < n; ++i) {
            if (!in.Next(line)) {
                complete = false;
                break;
            }
            text += line + "\r\n";
        }
        m->Lines().SetText(text);
        return complete;
    } else if (auto *g = dynamic_cast<TStringGrid *>(c)) {
        if (!in.Next(line)) return false;
        int n = StrToInt(line);
        g->SetRowCount(n);
        for (int r = 0; r < n; ++r) {
            if (!in.Next(line)) return false;
            std::vector<std::string> cells = SplitRowLine(line);
            // SaveControl ends every cell with "$$$", so a row saved from cells "a" and "" reads
            // back as "a" and "", and the empty piece becomes a single space here.
            for (std::string &s : cells)
                if (s.empty()) s = " ";
            // Pieces beyond the grid's current column count are dropped.
            if ((int)cells.size() > g->ColCount()) cells.resize(g->ColCount());
            g->SetRowCells(r, cells);
        }
    } else if (dynamic_cast<TForm *>(c) || dynamic_cast<TPanel *>(c) || dynamic_cast<TButton *>(c) ||
               dynamic_cast<TLabel *>(c)) {
        if (!in.Next(line)) return false;
        static_cast<TControl *>(c)->SetCaption(line);
    } else if (auto *cb = dynamic_cast<TComboBox *>(c)) {
        if (!in.Next(line)) return false;
        cb->SetItemIndex(StrToInt(line));
    } else if (auto *mi = dynamic_cast<TMenuItem *>(c)) {
        if (!in.Next(line)) return false;
        mi->SetChecked(StrToBool(line));
    } else if (auto *ck = dynamic_cast<TCheckBox *>(c)) {
        if (!in.Next(line)) return false;
        ck->SetChecked(StrToBool(line));
    }
    return true;
}

void SaveControl(TComponent *c, TSetGuiType opt, std::vector<std::string> &out)
{
    if (auto *w = dynamic_cast<TWinControl *>(c)) {
        if (!opt.Contains(gtNoMove)) {
            out.push_back(IntToStr(w->Left()));
            out.push_back(IntToStr(w->Top()));
        }
        if (!opt.Contains(gtNoSize)) {
            out.push_back(IntToStr(w->Width()));
            out.push_back(IntToStr(w->Height()));
        }
    }
    if (opt.Contains(gtNoTxt)) return;

    if (auto *e = dynamic_cast<TEdit *>(c)) {
        out.push_back(e->Text());
    } else if (auto *m = dynamic_cast<TMemo *>(c)) {
        std::vector<std::string> lines = m->Lines().ToVector();
        out.push_back(IntToStr((int)lines.size()));
        out.insert(out.end(), lines.begin(), lines.end());
    } else if (auto *g = dynamic_cast<TStringGrid *>(c)) {
        out.push_back(IntToStr(g->RowCount()));
        for (int r = 0; r < g->RowCount(); ++r) {
            std::string line;
            // Every cell, the last included, is followed by "$$$"; SplitRowLine drops the empty
            // rest this leaves.
            for (int col = 0; col < g->ColCount(); ++col) line += g->Cells(col, r) + "$$$";
            out.push_back(line);
        }
    } else if (dynamic_cast<TForm *>(c) || dynamic_cast<TPanel *>(c) || dynamic_cast<TButton *>(c) ||
               dynamic_cast<TLabel *>(c)) {
        out.push_back(static_cast<TControl *>(c)->Caption());
    } else if (auto *cb = dynamic_cast<TComboBox *>(c)) {
        out.push_back(IntToStr(cb->ItemIndex()));
    } else if (auto *mi = dynamic_cast<TMenuItem *>(c)) {
        // Checked is saved as "-1" and unchecked as "0", the values LoadControl passes to
        // StrToBool.
        out.push_back(mi->Checked() ? "-1" : "0");
    } else if (auto *ck = dynamic_cast<TCheckBox *>(c)) {
        out.push_back(ck->Checked() ? "-1" : "0");
    }
}

}  // namespace

void TGUIStatus::AddControl(TComponent *control, TSetGuiType options)
{
    FControls.push_back(control);
    FOptions.push_back(options);
}

void TGUIStatus::LoadStatus(const std::string &fileName)
{
    std::string name = fileName;
    // Example: with no name given and none resolved before, a program at C:\App\x.exe gives
    // "C:\App\x.exe.stat".
    if (name.empty()) name = !FFileName.empty() ? FFileName : ProgramFileName() + ".stat";
    AppPath(name, FFileName);

    size_t slash = FFileName.rfind('\\');
    if (slash != std::string::npos) {
        std::string folder = FFileName.substr(0, slash);
        // The folder is created now so that a later SaveStatus can create the file in it.
        if (!folder.empty() && !DirectoryExists(folder)) ForceDirs(folder);
    }
    // With no file yet, the controls keep their current values.
    if (!FileExists(FFileName)) return;

    const std::vector<std::string> lines = SplitLines(ReadWholeFile(FFileName));
    // A file written by a program with a different last-write time is ignored whole.
    if (lines.empty() || lines[0] != Stamp()) return;

    TLineCursor in(lines);
    for (size_t i = 0; i < FControls.size(); ++i) {
        // A file shorter than the registered blocks stops here, leaving the rest of the controls
        // unchanged; lines after the last block are never read.
        if (in.AtEnd()) return;
        if (!LoadControl(FControls[i], FOptions[i], in)) return;
    }
}

std::vector<std::string> TGUIStatus::BuildLines() const
{
    std::vector<std::string> out;
    out.push_back(Stamp());
    // Blocks are written in registration order, the same order LoadStatus applies them in.
    for (size_t i = 0; i < FControls.size(); ++i) SaveControl(FControls[i], FOptions[i], out);
    return out;
}

void TGUIStatus::SaveStatus(const std::string &fileName)
{
    std::string text;
    for (const std::string &s : BuildLines()) text += s + "\r\n";

    std::string name = fileName.empty() ? FFileName : fileName;
    // CREATE_ALWAYS replaces any earlier file, and share mode 0 keeps others out while it is
    // written.
    HANDLE h = name.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // With no name at all, the error reports ERROR_INVALID_NAME rather than a code CreateFileA
        // never set.
        DWORD err = name.empty() ? ERROR_INVALID_NAME : GetLastError();
        throw EFCreateError("Cannot create file \"" + name + "\". " + SystemErrorText(err));
    }
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr);
    // The error is taken before CloseHandle, which could change it.
    DWORD err = GetLastError();
    CloseHandle(h);
    // A short write also counts as a failure.
    if (!ok || written != text.size())
        throw EFCreateError("Cannot write file \"" + name + "\". " + SystemErrorText(err));
}
