#include "ui/StdCtrls.h"

#include "ui/Forms.h"

namespace ui {

// ---- TLabel

TLabel::TLabel(TComponent *owner) : TGraphicControl(owner)
{
    FWidth = 65;
    FHeight = 17;
}

void TLabel::Paint(TCanvas &canvas)
{
    canvas.Font.Assign(FFont);
    RECT r{0, 0, FWidth, FHeight};
    UINT fmt = DT_EXPANDTABS | DT_NOPREFIX;
    fmt |= WordWrap ? DT_WORDBREAK : 0;
    fmt |= Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    if (!FEnabled) canvas.Font.SetColor(clGray);
    canvas.DrawText(FText, r, fmt);
}

void TLabel::SetText(const std::string &s)
{
    TControl::SetText(s);
    AdjustSize();
}

void TLabel::FontChanged()
{
    AdjustSize();
    TControl::FontChanged();
}

void TLabel::AdjustSize()
{
    if (!AutoSize) return;
    HDC dc = GetDC(nullptr);
    TCanvas c(dc);
    c.Font.Assign(FFont);
    SIZE sz = c.TextExtent(FText.empty() ? std::string(" ") : FText);
    ReleaseDC(nullptr, dc);
    SetBounds(FLeft, FTop, sz.cx, sz.cy);
}

// ---- TCustomEdit

TCustomEdit::TCustomEdit(TComponent *owner) : TWinControl(owner)
{
    TabStop = true;
    FColor = clWindow;
    FWidth = 121;
    FHeight = 21;
}

void TCustomEdit::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    p.WinClassName = "EDIT";
    p.ExStyle |= WS_EX_CLIENTEDGE;
    if (FReadOnly) p.Style |= ES_READONLY;
}

void TCustomEdit::SetReadOnly(bool v)
{
    FReadOnly = v;
    if (FHandle) SendMessageA(FHandle, EM_SETREADONLY, v, 0);
}

void TCustomEdit::SelectAll()
{
    if (FHandle) SendMessageA(FHandle, EM_SETSEL, 0, -1);
}

void TCustomEdit::CNCommand(WORD code)
{
    if (code == EN_CHANGE) Change();
}

void TCustomEdit::Change()
{
    if (OnChange) OnChange(this);
}

void TEdit::CreateParams(TCreateParams &p)
{
    TCustomEdit::CreateParams(p);
    p.Style |= ES_AUTOHSCROLL;
    if (PasswordChar) p.Style |= ES_PASSWORD;
}

void TEdit::CreateWndDone()
{
    TCustomEdit::CreateWndDone();
    if (PasswordChar) SendMessageA(FHandle, EM_SETPASSWORDCHAR, (BYTE)PasswordChar, 0);
}

// ---- TMemo and its lines

TMemo::TMemo(TComponent *owner) : TCustomEdit(owner), FLines(new TMemoLines(this))
{
    FWidth = 185;
    FHeight = 89;
}

TMemo::~TMemo()
{
    delete FLines;
}

void TMemo::CreateParams(TCreateParams &p)
{
    TCustomEdit::CreateParams(p);
    p.Style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
    if (!WordWrap) p.Style |= ES_AUTOHSCROLL;
    if (ScrollBars == ssVertical || ScrollBars == ssBoth) p.Style |= WS_VSCROLL;
    if (ScrollBars == ssHorizontal || ScrollBars == ssBoth) p.Style |= WS_HSCROLL;
}

LRESULT TMemo::DlgCode()
{
    // Tab moves on to the next control.
    return DefaultHandler(WM_GETDLGCODE, 0, 0) & ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
}

int TMemoLines::Count() const
{
    return (int)SplitLines(FMemo->GetText()).size();
}

std::string TMemoLines::Get(int index) const
{
    std::vector<std::string> lines = SplitLines(FMemo->GetText());
    if (index < 0 || index >= (int)lines.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return lines[index];
}

void TMemoLines::SetLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &s : lines) {
        text += s;
        text += "\r\n";
    }
    FMemo->SetText(text);
}

void TMemoLines::Put(int index, const std::string &s)
{
    std::vector<std::string> lines = SplitLines(FMemo->GetText());
    if (index < 0 || index >= (int)lines.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    lines[index] = s;
    SetLines(lines);
}

void TMemoLines::Insert(int index, const std::string &s)
{
    std::vector<std::string> lines = SplitLines(FMemo->GetText());
    if (index < 0 || index > (int)lines.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    lines.insert(lines.begin() + index, s);
    SetLines(lines);
}

void TMemoLines::Delete(int index)
{
    std::vector<std::string> lines = SplitLines(FMemo->GetText());
    if (index < 0 || index >= (int)lines.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    lines.erase(lines.begin() + index);
    SetLines(lines);
}

void TMemoLines::Clear()
{
    FMemo->SetText("");
}

std::string TMemoLines::GetText() const
{
    return TStrings::GetText();
}

void TMemoLines::SetText(const std::string &text)
{
    SetLines(SplitLines(text));
}

// ---- TButton

TButton::TButton(TComponent *owner) : TWinControl(owner)
{
    TabStop = true;
    FWidth = 75;
    FHeight = 25;
}

void TButton::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    p.WinClassName = "BUTTON";
    p.Style |= Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

void TButton::Click()
{
    if (ModalResult) {
        TWinControl *root = this;
        while (root->Parent()) root = root->Parent();
        if (auto *f = dynamic_cast<TForm *>(root)) f->ModalResult = ModalResult;
    }
    TControl::Click();
}

void TButton::CNCommand(WORD code)
{
    if (code == BN_CLICKED) Click();
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent *owner) : TWinControl(owner)
{
    TabStop = true;
    FWidth = 97;
    FHeight = 17;
}

void TCheckBox::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    p.WinClassName = "BUTTON";
    p.Style |= BS_AUTOCHECKBOX;
}

void TCheckBox::CreateWndDone()
{
    SendMessageA(FHandle, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked() const
{
    if (FHandle) return SendMessageA(FHandle, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return FChecked;
}

void TCheckBox::SetChecked(bool v)
{
    if (Checked() == v) return;
    FChecked = v;
    if (FHandle) SendMessageA(FHandle, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
    Click();
}

void TCheckBox::CNCommand(WORD code)
{
    if (code == BN_CLICKED) {
        FChecked = SendMessageA(FHandle, BM_GETCHECK, 0, 0) == BST_CHECKED;
        Click();
    }
}

// ---- TComboBox and its items

static void CheckComboIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string TComboItems::Get(int index) const
{
    CheckComboIndex(index, Count());
    return FItems[index];
}

void TComboItems::Put(int index, const std::string &s)
{
    CheckComboIndex(index, Count());
    FItems[index] = s;
    if (FCombo->HandleAllocated()) {
        SendMessageA(FCombo->Handle(), CB_DELETESTRING, index, 0);
        SendMessageA(FCombo->Handle(), CB_INSERTSTRING, index, (LPARAM)s.c_str());
    }
}

void TComboItems::Insert(int index, const std::string &s)
{
    CheckComboIndex(index, Count() + 1);
    FItems.insert(FItems.begin() + index, s);
    if (FCombo->HandleAllocated()) SendMessageA(FCombo->Handle(), CB_INSERTSTRING, index, (LPARAM)s.c_str());
}

void TComboItems::Delete(int index)
{
    CheckComboIndex(index, Count());
    FItems.erase(FItems.begin() + index);
    if (FCombo->HandleAllocated()) SendMessageA(FCombo->Handle(), CB_DELETESTRING, index, 0);
}

void TComboItems::Clear()
{
    FItems.clear();
    if (FCombo->HandleAllocated()) SendMessageA(FCombo->Handle(), CB_RESETCONTENT, 0, 0);
}

TComboBox::TComboBox(TComponent *owner) : TWinControl(owner), FItems(new TComboItems(this))
{
    TabStop = true;
    FColor = clWindow;
    FWidth = 145;
    FHeight = 21;
}

TComboBox::~TComboBox()
{
    delete FItems;
}

void TComboBox::CreateParams(TCreateParams &p)
{
    TWinControl::CreateParams(p);
    p.WinClassName = "COMBOBOX";
    p.Style |= WS_VSCROLL | CBS_AUTOHSCROLL | (Style == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
}

void TComboBox::CreateWndDone()
{
    // The window's height is that of the open list; the closed box follows the font.
    SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight + 200, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const std::string &s : FItems->FItems) SendMessageA(FHandle, CB_ADDSTRING, 0, (LPARAM)s.c_str());
    if (FItemIndex >= 0) SendMessageA(FHandle, CB_SETCURSEL, FItemIndex, 0);
    if (!FText.empty()) SetWindowTextA(FHandle, FText.c_str());
}

void TComboBox::SetBounds(int left, int top, int width, int height)
{
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    if (FHandle) {
        // The closed box as high as asked for, as far as the font lets it.
        int field = height - 6;
        if (field > 0) SendMessageA(FHandle, CB_SETITEMHEIGHT, (WPARAM)-1, field);
        SetWindowPos(FHandle, nullptr, left, top, width, height + 200, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RequestAlign();
}

int TComboBox::ItemIndex() const
{
    if (FHandle) return (int)SendMessageA(FHandle, CB_GETCURSEL, 0, 0);
    return FItemIndex;
}

void TComboBox::SetItemIndex(int i)
{
    FItemIndex = i;
    if (FHandle) SendMessageA(FHandle, CB_SETCURSEL, i, 0);
    else if (i >= 0 && i < FItems->Count()) FText = FItems->Get(i);
}

void TComboBox::CNCommand(WORD code)
{
    switch (code) {
    case CBN_SELCHANGE: {
        int i = ItemIndex();
        if (i >= 0 && i < FItems->Count()) SetWindowTextA(FHandle, FItems->Get(i).c_str());
        Change();
        break;
    }
    case CBN_EDITCHANGE:
        Change();
        break;
    case CBN_SETFOCUS:
        FocusArrived();
        break;
    default:
        break;
    }
}

void TComboBox::Change()
{
    if (OnChange) OnChange(this);
}

}  // namespace ui
