/*
 * Wraps the Win32 EDIT, BUTTON and COMBOBOX window classes, plus a windowless label drawn on its
 * parent; the windowed controls pick their class and styles in CreateParams and react to
 * notification codes in CNCommand. Most setters store a field and, when a window exists, also send
 * the matching message, so state set before the window is made is applied by CreateParams or
 * CreateWndDone. TMemoLines caches a memo's lines with their lengths in the window's characters
 * and edits the window by ranges worked out from that cache. TMemo calls TextChanged when the text
 * changes by other means so the cache is reread.
 */
#include "ui/StdCtrls.h"

#include "ui/Forms.h"
#include "rtl/SysUtils.h"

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
    // An empty caption is measured as one space, so an AutoSize label keeps the height of a line
    // instead of shrinking to nothing.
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
    // ReadOnly set before the window exists reaches it through CreateParams; afterwards this
    // message changes the live window.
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
    // The cast to BYTE keeps a char above 127 from being sign-extended into the WPARAM.
    if (PasswordChar) SendMessageA(FHandle, EM_SETPASSWORDCHAR, (BYTE)PasswordChar, 0);
}

LRESULT TEdit::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    // The condition also holds when the edit already has the focus but its selection is untouched,
    // so the first click after arriving by Tab also leaves the whole text selected.
    if (AutoSelect && msg == WM_LBUTTONDOWN && (GetFocus() != FHandle || FSelectedUntouched)) {
        // The click that brings the focus (also the one whose press on an
        // inactive window brought it first) leaves the text selected; it
        // places no caret.
        if (GetFocus() != FHandle) SetFocus();
        FSelectedUntouched = false;
        // If SetFocus did not bring the focus, the click goes on to the default handler as usual.
        if (GetFocus() == FHandle) return 0;
    }
    // A key or the loss of focus ends the untouched state, so a later click places the caret
    // normally.
    if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_KILLFOCUS) FSelectedUntouched = false;
    LRESULT r = TCustomEdit::WndProc(msg, wp, lp);
    // Runs after the default handler so the selection is made once the edit holds the focus.
    if (AutoSelect && msg == WM_SETFOCUS) {
        SelectAll();
        FSelectedUntouched = true;
    }
    return r;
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
    // Without word wrap, lines run past the right edge and the field scrolls sideways.
    if (!WordWrap) p.Style |= ES_AUTOHSCROLL;
    if (ScrollBars == ssVertical || ScrollBars == ssBoth) p.Style |= WS_VSCROLL;
    if (ScrollBars == ssHorizontal || ScrollBars == ssBoth) p.Style |= WS_HSCROLL;
}

LRESULT TMemo::DlgCode(WPARAM key)
{
    // Tab moves on to the next control; Enter breaks the line.
    LRESULT code = DefaultHandler(WM_GETDLGCODE, key, 0);
    // Keeping DLGC_WANTALLKEYS for Enter stops the dialog from treating Enter as the default
    // button; clearing the Tab and all-keys bits for other keys lets Tab move on.
    return key == VK_RETURN ? code | DLGC_WANTALLKEYS : code & ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
}

void TMemo::CreateWndDone()
{
    TCustomEdit::CreateWndDone();
    // No limit below the system's own: a long log or a long line is kept whole.
    SendMessageW(FHandle, EM_SETLIMITTEXT, 0, 0);
    FLines->FValid = false;  // positions now count the window's characters
}

void TMemo::SetText(const std::string &s)
{
    TCustomEdit::SetText(s);
    FLines->TextChanged();
}

LRESULT TMemo::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    LRESULT r = TCustomEdit::WndProc(msg, wp, lp);
    if (msg == WM_SETTEXT) FLines->TextChanged();
    return r;
}

void TMemo::CNCommand(WORD code)
{
    if (code == EN_CHANGE) FLines->TextChanged();
    TCustomEdit::CNCommand(code);
}

namespace {

// Splits text at CR LF, lone CR or lone LF; each piece with the length of its
// break (0 at the end). A break at the very end makes no extra piece.
template <class Ch>
void SplitBreaks(const Ch *t, size_t n, std::vector<std::pair<size_t, size_t>> &pieces, std::vector<int> &breaks)
{
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && t[j] != '\r' && t[j] != '\n') ++j;
        pieces.emplace_back(i, j - i);
        // b is the break's length: 2 for CR LF, 1 for a lone CR or LF, 0 when the piece runs to
        // the end. For "a\r\nb\n" the pieces are (0,1) with 2 and (3,1) with 1; i reaches 5 and
        // the loop ends without an empty third piece.
        int b = j >= n ? 0 : (t[j] == '\r' && j + 1 < n && t[j + 1] == '\n') ? 2 : 1;
        breaks.push_back(b);
        i = j + b;
    }
}

}  // namespace

void TMemoLines::Load() const
{
    if (FValid) return;
    FLines.clear();
    std::vector<std::pair<size_t, size_t>> pieces;
    std::vector<int> breaks;
    if (FMemo->HandleAllocated()) {
        HWND w = FMemo->Handle();
        int n = GetWindowTextLengthW(w);
        std::wstring text(n + 1, L'\0');
        // The count actually copied, not the earlier length, sets the extent, and a negative count
        // is read as empty text.
        n = GetWindowTextW(w, &text[0], n + 1);
        SplitBreaks(text.data(), (size_t)(n > 0 ? n : 0), pieces, breaks);
        for (size_t k = 0; k < pieces.size(); ++k)
            FLines.push_back({FromWide(text.data() + pieces[k].first, pieces[k].second), (int)pieces[k].second,
                              breaks[k]});
    } else {
        // Without a window, Wide counts bytes of FText, matching the byte positions Replace edits
        // there; with one, it counts UTF-16 units as the window does.
        const std::string &text = FMemo->FText;
        SplitBreaks(text.data(), text.size(), pieces, breaks);
        for (size_t k = 0; k < pieces.size(); ++k)
            FLines.push_back({text.substr(pieces[k].first, pieces[k].second), (int)pieces[k].second, breaks[k]});
    }
    FValid = true;
}

void TMemoLines::TextChanged()
{
    // FEditing is set while this class edits the window itself; its own change notices must not
    // drop the cache, which Put, Insert, Delete and SetText update by hand.
    if (FEditing) return;
    // Pending lines go into the window first, so the reload sees them.
    Flush();
    FValid = false;
}

void TMemoLines::Flush()
{
    if (FPending.empty()) return;
    std::string text;
    // The swap empties FPending before Replace, so a change notice raised during Replace finds
    // nothing to flush again.
    text.swap(FPending);
    Replace(FPendingAt, FPendingAt, text, true);
}

void TMemoLines::CheckIndex(int index, int count) const
{
    if (index < 0 || index >= count)
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TMemoLines::Offset(int index) const
{
    int at = 0;
    for (int i = 0; i < index; ++i) at += FLines[i].Wide + FLines[i].Break;
    return at;
}

std::vector<TMemoLines::TLine> TMemoLines::Split(const std::string &s, std::string &text) const
{
    // Every break of s ends a line, one at its very end too: s then ends with an empty line.
    std::vector<std::pair<size_t, size_t>> pieces;
    std::vector<int> breaks;
    SplitBreaks(s.data(), s.size(), pieces, breaks);
    // An empty s gives no pieces, and an s ending in a break gives a last break other than 0; both
    // get an empty last line. For "ab\n" the lines are "ab" and "", and text becomes "ab\r\n\r\n".
    if (breaks.empty() || breaks.back() != 0) pieces.emplace_back(s.size(), 0);
    std::vector<TLine> lines;
    text.clear();
    bool window = FMemo->HandleAllocated();
    for (const auto &p : pieces) {
        std::string piece = s.substr(p.first, p.second);
        int units = window ? (int)ToWide(piece).size() : (int)piece.size();
        lines.push_back({piece, units, 2});
        text += piece;
        text += "\r\n";
    }
    return lines;
}

void TMemoLines::Replace(int from, int to, const std::string &text, bool showEnd)
{
    FEditing = true;
    if (FMemo->HandleAllocated()) {
        HWND w = FMemo->Handle();
        DWORD selStart = 0, selEnd = 0;
        // The selection is saved so that an edit that should not scroll can put it back
        // afterwards.
        SendMessageW(w, EM_GETSEL, (WPARAM)&selStart, (LPARAM)&selEnd);
        SendMessageW(w, EM_SETSEL, from, to);
        std::wstring wide = ToWide(text);
        SendMessageW(w, EM_REPLACESEL, FALSE, (LPARAM)wide.c_str());
        // Without showEnd the earlier selection returns; with it the caret stays after the new
        // text and is scrolled into view, or, while updating, the scroll waits for SetUpdateState.
        if (!showEnd) SendMessageW(w, EM_SETSEL, selStart, selEnd);
        else if (FUpdating) FShowEnd = true;
        else SendMessageW(w, EM_SCROLLCARET, 0, 0);
    } else {
        FMemo->FText.replace(from, to - from, text);
    }
    FEditing = false;
}

void TMemoLines::SetUpdateState(bool updating)
{
    // Lines held back while updating reach the window before redraw comes back.
    if (!updating) Flush();
    FUpdating = updating;
    if (!FMemo->HandleAllocated()) return;
    HWND w = FMemo->Handle();
    // Redraw is turned off only where it was on: turned on again, it would
    // also mark a hidden memo as shown.
    if (updating) {
        // FRedrawOff records whether redraw was actually turned off, so only then is it turned on
        // again.
        FRedrawOff = GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE;
        if (FRedrawOff) SendMessageW(w, WM_SETREDRAW, FALSE, 0);
        return;
    }
    if (FRedrawOff) SendMessageW(w, WM_SETREDRAW, TRUE, 0);
    FRedrawOff = false;
    if (FShowEnd) {
        // The caret goes after the last character and is scrolled to, so the newest lines show.
        int n = GetWindowTextLengthW(w);
        SendMessageW(w, EM_SETSEL, n, n);
        SendMessageW(w, EM_SCROLLCARET, 0, 0);
    }
    FShowEnd = false;
    InvalidateRect(w, nullptr, TRUE);
}

int TMemoLines::Count() const
{
    Load();
    return (int)FLines.size();
}

std::string TMemoLines::Get(int index) const
{
    Load();
    CheckIndex(index, (int)FLines.size());
    return FLines[index].Text;
}

void TMemoLines::Put(int index, const std::string &s)
{
    Flush();
    Load();
    CheckIndex(index, (int)FLines.size());
    std::string text;
    std::vector<TLine> lines = Split(s, text);
    int from = Offset(index);
    // The range covers the line and its break, so the replacement brings its own CR LF.
    int to = from + FLines[index].Wide + FLines[index].Break;
    if (FLines[index].Break == 0) {  // the last line keeps having no break
        // For lines "x" and "y" with no final break, Put(1, "z") replaces just "y" with "z", not
        // with "z\r\n".
        text.resize(text.size() - 2);
        lines.back().Break = 0;
    }
    Replace(from, to, text, false);
    // The cache is updated by hand; the edit itself did not invalidate it because FEditing was
    // set.
    FLines.erase(FLines.begin() + index);
    FLines.insert(FLines.begin() + index, lines.begin(), lines.end());
}

void TMemoLines::Insert(int index, const std::string &s)
{
    Load();
    int count = (int)FLines.size();
    CheckIndex(index, count + 1);
    std::string text;
    std::vector<TLine> lines = Split(s, text);
    int at = Offset(index);
    bool atEnd = index == count;
    // Appending after a last line without a break first gives that line a CR LF, so the new text
    // starts a line of its own.
    if (atEnd && count > 0 && FLines.back().Break == 0) {
        text.insert(0, "\r\n");
        FLines.back().Break = 2;
    }
    // While updating, appended text only collects in FPending; FPendingAt keeps the position of
    // its first part, and later parts follow it in order.
    if (atEnd && FUpdating && FMemo->HandleAllocated()) {
        if (FPending.empty()) FPendingAt = at;
        FPending += text;
    } else {
        // An insert before the end moves the end of the text, so pending text is written at its
        // recorded position first.
        if (!atEnd) Flush();
        Replace(at, at, text, atEnd);
    }
    FLines.insert(FLines.begin() + index, lines.begin(), lines.end());
}

void TMemoLines::Delete(int index)
{
    Flush();
    Load();
    CheckIndex(index, (int)FLines.size());
    int from = Offset(index);
    Replace(from, from + FLines[index].Wide + FLines[index].Break, std::string(), false);
    FLines.erase(FLines.begin() + index);
}

void TMemoLines::Clear()
{
    SetText(std::string());
}

std::string TMemoLines::GetText() const
{
    return TStrings::GetText();
}

void TMemoLines::SetText(const std::string &text)
{
    std::string all, piece;
    std::vector<TLine> lines;
    for (const std::string &line : SplitLines(text)) {
        std::vector<TLine> one = Split(line, piece);
        // Each line keeps the first line Split makes of it, and its window text ends with CR LF,
        // so every line, the last too, gets a break.
        lines.push_back(one[0]);
        all += piece;
    }
    // Pending lines belong to the text being replaced and are dropped.
    FPending.clear();
    // FEditing keeps the change notices from setting the window text from discarding the lines
    // built here.
    FEditing = true;
    FMemo->TCustomEdit::SetText(all);
    FEditing = false;
    FLines = std::move(lines);
    FValid = true;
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
    // A nonzero ModalResult is copied to the form at the top of the parent chain; a root that is
    // not a TForm is left alone.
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
    // The tick stored before the window existed is pushed into the new window.
    SendMessageA(FHandle, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked() const
{
    // Once the window exists it holds the tick, since the user toggles it there.
    if (FHandle) return SendMessageA(FHandle, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return FChecked;
}

void TCheckBox::SetChecked(bool v)
{
    // Setting the same state raises no Click.
    if (Checked() == v) return;
    FChecked = v;
    if (FHandle) SendMessageA(FHandle, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
    Click();
}

void TCheckBox::CNCommand(WORD code)
{
    if (code == BN_CLICKED) {
        // BS_AUTOCHECKBOX has already toggled the tick, so the new state is read back before
        // Click.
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
        // The window's string is replaced by deleting it and inserting s at the same index.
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
    // Items gathered before the window existed are added in order, then the stored selection and
    // text are applied.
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
        // The -1 WPARAM sets the height of the selection field: height 21 asks for 15, and heights
        // of 6 or less leave it unchanged.
        if (field > 0) SendMessageA(FHandle, CB_SETITEMHEIGHT, (WPARAM)-1, field);
        // The window is made 200 pixels higher than asked so that the open list has room, as in
        // CreateWndDone.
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
    // Without a window, the text follows a valid item so CreateWndDone shows it; an index out of
    // range changes only FItemIndex.
    if (FHandle) SendMessageA(FHandle, CB_SETCURSEL, i, 0);
    else if (i >= 0 && i < FItems->Count()) FText = FItems->Get(i);
}

void TComboBox::CNCommand(WORD code)
{
    switch (code) {
    case CBN_SELCHANGE: {
        int i = ItemIndex();
        // The chosen item's text is put into the field before OnChange is raised.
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
