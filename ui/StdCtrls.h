// The standard controls: label, edit, memo, button, check box, combo box.
#pragma once
#include "ui/Controls.h"

namespace ui {

// Text on the parent's background; no window of its own.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent *owner);
    TAlignment Alignment = taLeftJustify;
    bool WordWrap = false;
    // Sizes the label to its text when the caption or font changes.
    bool AutoSize = false;
    void Paint(TCanvas &canvas) override;
    void SetText(const std::string &s) override;

protected:
    void FontChanged() override;

private:
    void AdjustSize();
};

// Common ground of edits and memos.
class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent *owner);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    // Selects the whole text.
    void SelectAll();
    TNotifyEvent OnChange;

protected:
    void CreateParams(TCreateParams &params) override;
    void CNCommand(WORD code) override;
    virtual void Change();
    bool FReadOnly = false;
};

// A one-line text field.
class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent *owner) : TCustomEdit(owner) {}
    // Shown in place of every character when not 0 (set before the window is made).
    char PasswordChar = 0;
    // The whole text is selected when the edit gets the focus, by Tab or by a
    // click, so that what is typed then replaces it.
    bool AutoSelect = false;

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    // The text was selected when the focus came, and nothing has been typed
    // or clicked since.
    bool FSelectedUntouched = false;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo;
// The lines of a memo: its text split at its line breaks (a break at the very
// end makes no extra line). The lines are read from the window once and kept;
// adding, inserting, changing and deleting a line edits only that line's place
// in the window, so a line costs about its own size. A line added with breaks
// in it becomes several lines, each ending with CR LF.
class TMemoLines : public TStrings {
public:
    explicit TMemoLines(TMemo *memo) : FMemo(memo) {}
    int Count() const override;
    std::string Get(int index) const override;
    void Put(int index, const std::string &s) override;
    // At the end, the text then shows its end.
    void Insert(int index, const std::string &s) override;
    void Delete(int index) override;
    void Clear() override;
    std::string GetText() const override;
    void SetText(const std::string &text) override;
    // The text changed by other means (typed, set whole): read it anew when next asked.
    void TextChanged();

protected:
    // While updating, the window neither redraws nor scrolls, and lines added
    // at the end reach it together when the update ends; it then shows the end.
    void SetUpdateState(bool updating) override;

private:
    friend class TMemo;
    // A line as the window holds it: its length in the window's (UTF-16)
    // characters, and that of the break after it (0 for a last line without one).
    struct TLine {
        std::string Text;
        int Wide;
        int Break;
    };
    void Load() const;
    void CheckIndex(int index, int count) const;
    // The window's position of line index (Count() for the end of the text).
    int Offset(int index) const;
    // Replaces the window's characters from..to with text (edits FText without a window).
    void Replace(int from, int to, const std::string &text, bool showEnd);
    // The lines of s and the text that the window gets for them.
    std::vector<TLine> Split(const std::string &s, std::string &text) const;
    TMemo *FMemo;
    mutable std::vector<TLine> FLines;
    mutable bool FValid = false;
    bool FEditing = false;
    bool FUpdating = false;
    bool FShowEnd = false;
    bool FRedrawOff = false;
    // Lines added at the end while updating, not yet in the window, and their place.
    std::string FPending;
    int FPendingAt = 0;
    void Flush();
};

// A text field of several lines.
class TMemo : public TCustomEdit {
public:
    explicit TMemo(TComponent *owner);
    ~TMemo() override;
    TStrings &Lines() { return *FLines; }
    TScrollStyle ScrollBars = ssNone;
    bool WordWrap = true;
    void SetText(const std::string &s) override;

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
    void CNCommand(WORD code) override;
    LRESULT DlgCode(WPARAM key) override;

private:
    friend class TMemoLines;
    TMemoLines *FLines;
};

// A push button; OnClick fires on a click, BM_CLICK included.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent *owner);
    bool Default = false;
    int ModalResult = 0;
    void Click() override;

protected:
    void CreateParams(TCreateParams &params) override;
    void CNCommand(WORD code) override;
};

// A check box; a click toggles Checked and raises OnClick.
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent *owner);
    bool Checked() const;
    // Sets the tick; raises OnClick when it changes, as a click does.
    void SetChecked(bool v);

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    void CNCommand(WORD code) override;

private:
    bool FChecked = false;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox;
// The item list of a combo box, kept in step with its window.
class TComboItems : public TStrings {
public:
    explicit TComboItems(TComboBox *combo) : FCombo(combo) {}
    int Count() const override { return (int)FItems.size(); }
    std::string Get(int index) const override;
    void Put(int index, const std::string &s) override;
    void Insert(int index, const std::string &s) override;
    void Delete(int index) override;
    void Clear() override;

private:
    friend class TComboBox;
    TComboBox *FCombo;
    std::vector<std::string> FItems;
};

// A drop-down list with an edit field (csDropDown) or without (csDropDownList).
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent *owner);
    ~TComboBox() override;
    TStrings &Items() { return *FItems; }
    int ItemIndex() const;
    void SetItemIndex(int i);
    TComboBoxStyle Style = csDropDown;
    void SetBounds(int left, int top, int width, int height) override;
    // Raised when the text is typed or an item is chosen.
    TNotifyEvent OnChange;

protected:
    void CreateParams(TCreateParams &params) override;
    void CreateWndDone() override;
    void CNCommand(WORD code) override;
    virtual void Change();

private:
    friend class TComboItems;
    TComboItems *FItems;
    int FItemIndex = -1;
};

}  // namespace ui
