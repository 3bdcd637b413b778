// Components with owners, string lists and event types: the base of every
// form, control and non-visual component of the layer.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ui {

class TObject {
public:
    virtual ~TObject() = default;
};

// Event types: handlers bound with lambdas or std::bind.
using TNotifyEvent = std::function<void(TObject *sender)>;

enum TShiftFlag { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = unsigned;
using TKeyEvent = std::function<void(TObject *sender, unsigned short &key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject *sender, char &key)>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(TObject *sender, TMouseButton button, TShiftState shift, int x, int y)>;

// A component frees the components it owns, newest first, when it is freed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *owner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return FOwner; }
    // Owned components in the order they were made.
    const std::vector<TComponent *> &Components() const { return FComponents; }
    int ComponentCount() const { return (int)FComponents.size(); }
    // Finds an owned component by name (empty result when there is none).
    TComponent *FindComponent(const std::string &name) const;

    std::string Name;
    int Tag = 0;

protected:
    // Called when an owned component is freed, before it goes.
    virtual void Notification(TComponent *component);

private:
    void RemoveComponent(TComponent *c);
    TComponent *FOwner;
    std::vector<TComponent *> FComponents;
    bool FDestroying = false;
};

// An ordered list of strings; Text joins them with CR LF after each line.
class TStrings : public TObject {
public:
    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;
    virtual void Put(int index, const std::string &s) = 0;
    virtual void Insert(int index, const std::string &s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    std::string operator[](int index) const { return Get(index); }
    int Add(const std::string &s);
    void AddStrings(const std::vector<std::string> &lines);
    int IndexOf(const std::string &s) const;
    // Each line followed by CR LF.
    virtual std::string GetText() const;
    // Splits at CR LF, CR or LF; a break at the very end makes no extra line.
    virtual void SetText(const std::string &text);
    // "name=value" pairs.
    std::string Names(int index) const;
    std::string Values(const std::string &name) const;
    // Comma separated, as the pairs of a list are often given.
    void SetCommaText(const std::string &text);
    std::vector<std::string> ToVector() const;
    // Between BeginUpdate and the matching EndUpdate a list shown in a window
    // does not show each change; EndUpdate shows them all at once.
    void BeginUpdate();
    void EndUpdate();

protected:
    // Called when the first BeginUpdate starts and the last EndUpdate ends.
    virtual void SetUpdateState(bool) {}

private:
    int FUpdateCount = 0;
};

// Splits text into lines at CR LF, lone CR or lone LF (no line after a final break).
std::vector<std::string> SplitLines(const std::string &text);

class TStringList : public TStrings {
public:
    TStringList() = default;
    int Count() const override { return (int)FItems.size(); }
    std::string Get(int index) const override;
    void Put(int index, const std::string &s) override;
    void Insert(int index, const std::string &s) override;
    void Delete(int index) override;
    void Clear() override { FItems.clear(); }

private:
    std::vector<std::string> FItems;
};

// Raised by the list classes for an index out of range.
class EListError : public std::exception {
public:
    explicit EListError(std::string msg) : FMsg(std::move(msg)) {}
    const char *what() const noexcept override { return FMsg.c_str(); }

private:
    std::string FMsg;
};

// Raised when a file that exists cannot be opened or read.
class EFOpenError : public std::exception {
public:
    explicit EFOpenError(std::string msg) : FMsg(std::move(msg)) {}
    const char *what() const noexcept override { return FMsg.c_str(); }

private:
    std::string FMsg;
};

// Raised when a file cannot be created or emptied for writing.
class EFCreateError : public std::exception {
public:
    explicit EFCreateError(std::string msg) : FMsg(std::move(msg)) {}
    const char *what() const noexcept override { return FMsg.c_str(); }

private:
    std::string FMsg;
};

}  // namespace ui
