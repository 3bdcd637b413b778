/*
 * Keeps one request's name/value pairs in first-set order. A value given through SetLater is a
 * function that runs on the first read through Items or Value and is then stored as a plain
 * string. Set and SetLater find or append a slot through IndexOf, and WorkOut fills in the pending
 * functions before any read.
 */
#include "webserver/CgiVariables.h"

size_t TCgiVariables::IndexOf(const std::string &name)
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].first == name)
            return i;
    // An unknown name is appended with an empty value, so IndexOf always returns a valid slot and
    // never fails.
    FItems.emplace_back(name, std::string());
    return FItems.size() - 1;
}

void TCgiVariables::Set(const std::string &name, const std::string &value)
{
    size_t i = IndexOf(name);
    FItems[i].second = value;
    // A plain value replaces a pending function for the same slot. SetLater goes through Set
    // first, so a slot has at most one pending entry and stopping at the first match is enough.
    for (auto it = FLater.begin(); it != FLater.end(); ++it)
        if (it->first == i) {
            FLater.erase(it);
            break;
        }
}

void TCgiVariables::SetLater(const std::string &name, std::function<std::string()> value)
{
    Set(name, std::string());
    FLater.emplace_back(IndexOf(name), std::move(value));
}

void TCgiVariables::WorkOut() const
{
    // Each function runs once. Clearing the list afterwards makes later reads return the stored
    // strings without calling it again.
    for (auto &later : FLater)
        FItems[later.first].second = later.second();
    FLater.clear();
}

const std::vector<std::pair<std::string, std::string>> &TCgiVariables::Items() const
{
    WorkOut();
    return FItems;
}

std::string TCgiVariables::Value(const std::string &name) const
{
    for (const auto &item : Items())
        if (item.first == name)
            return item.second;
    return std::string();
}

bool TCgiVariables::Has(const std::string &name) const
{
    // SetLater places the name at once, so the pending functions need not run to answer this.
    for (const auto &item : FItems)
        if (item.first == name)
            return true;
    return false;
}
