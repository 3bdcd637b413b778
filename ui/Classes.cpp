/*
 * Implements component ownership and the string lists. A component adds itself to its owner's list
 * when built and leaves it when freed, and an owner deletes what it owns, newest first, when it is
 * freed. TStrings builds adding, text, name=value and comma handling on its six abstract members.
 * TStringList keeps the strings in a vector, and an index out of range throws EListError.
 */
#include "ui/Classes.h"

#include <algorithm>

namespace ui {

TComponent::TComponent(TComponent *owner) : FOwner(owner)
{
    // Owner links are made only here, so the vector holds owned components in creation order.
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Set first, so that a call back into RemoveComponent during this teardown leaves the list
    // alone.
    FDestroying = true;
    // Newest first, so a component goes before the ones it was built on.
    while (!FComponents.empty()) {
        TComponent *c = FComponents.back();
        FComponents.pop_back();
        // Cleared before delete, so the child does not call back into this list, from which it has
        // already been popped.
        c->FOwner = nullptr;
        delete c;
    }
    // The owner is still whole here, so its Notification override runs before this component goes.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent *TComponent::FindComponent(const std::string &name) const
{
    // Returns the first match in creation order; a later component with the same name is never
    // found.
    for (TComponent *c : FComponents)
        if (c->Name == name) return c;
    return nullptr;
}

void TComponent::Notification(TComponent *) {}

void TComponent::RemoveComponent(TComponent *c)
{
    if (FDestroying) return;
    // Notification runs while the component is still in the list.
    Notification(c);
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
}

// ---- TStrings

int TStrings::Add(const std::string &s)
{
    // Appends through Insert at index Count, which the index check allows, and returns the new
    // line's index.
    int n = Count();
    Insert(n, s);
    return n;
}

void TStrings::AddStrings(const std::vector<std::string> &lines)
{
    for (const std::string &s : lines) Add(s);
}

int TStrings::IndexOf(const std::string &s) const
{
    for (int i = 0, n = Count(); i < n; ++i)
        if (Get(i) == s) return i;
    return -1;
}

std::string TStrings::GetText() const
{
    // Every line, the last included, ends in CR LF: "a","b" give "a\r\nb\r\n", and an empty list
    // gives an empty string.
    std::string r;
    for (int i = 0, n = Count(); i < n; ++i) {
        r += Get(i);
        r += "\r\n";
    }
    return r;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t i = 0, n = text.size();
    // "a\r\nb\n" gives "a","b": a CR LF pair is skipped as one break, and the loop stops at the
    // end, so no empty line follows a final break; "a\n\nb" gives "a","","b"; empty text gives no
    // lines.
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
        lines.push_back(text.substr(i, j - i));
        if (j < n) j += (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
        i = j;
    }
    return lines;
}

void TStrings::SetText(const std::string &text)
{
    // Clearing first makes SetText replace the lines, so GetText's result read back gives the same
    // lines.
    Clear();
    for (const std::string &s : SplitLines(text)) Add(s);
}

std::string TStrings::Names(int index) const
{
    std::string s = Get(index);
    size_t p = s.find('=');
    // A line without '=' has an empty name.
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::Values(const std::string &name) const
{
    for (int i = 0, n = Count(); i < n; ++i) {
        std::string s = Get(i);
        size_t p = s.find('=');
        // The text before the first '=' must equal name exactly; the first such line wins, and
        // with no match the result is empty.
        if (p != std::string::npos && s.compare(0, p, name) == 0) return s.substr(p + 1);
    }
    return std::string();
}

void TStrings::SetCommaText(const std::string &text)
{
    Clear();
    size_t start = 0;
    // Empty text leaves an empty list, but a trailing comma adds an empty last item: "a,,b" gives
    // "a","","b", and "a," gives "a","".
    if (text.empty()) return;
    while (true) {
        size_t p = text.find(',', start);
        Add(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
}

void TStrings::BeginUpdate()
{
    // Calls nest, and only the outermost pair reaches SetUpdateState; an EndUpdate without a
    // BeginUpdate is ignored.
    if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate()
{
    if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

std::vector<std::string> TStrings::ToVector() const
{
    std::vector<std::string> v;
    for (int i = 0, n = Count(); i < n; ++i) v.push_back(Get(i));
    return v;
}

// ---- TStringList

static void CheckIndex(int index, int count)
{
    // count is the exclusive upper bound; Insert passes Count()+1, so inserting at index Count
    // appends.
    if (index < 0 || index >= count)
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string TStringList::Get(int index) const
{
    CheckIndex(index, Count());
    return FItems[index];
}

void TStringList::Put(int index, const std::string &s)
{
    CheckIndex(index, Count());
    FItems[index] = s;
}

void TStringList::Insert(int index, const std::string &s)
{
    CheckIndex(index, Count() + 1);
    FItems.insert(FItems.begin() + index, s);
}

void TStringList::Delete(int index)
{
    CheckIndex(index, Count());
    FItems.erase(FItems.begin() + index);
}

}  // namespace ui
