// One request's CGI variables: the handler sets them, the CGI gateway hands
// them to the child's environment.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One request's CGI variables, in the order they were first set.
class TCgiVariables {
public:
    // A name set twice keeps its first place and its last value.
    void Set(const std::string &name, const std::string &value);
    // Sets name to a value worked out only when the list is read (the
    // client address costs a round trip that a static answer can spare).
    void SetLater(const std::string &name, std::function<std::string()> value);
    // The value of name; empty when it is not set.
    std::string Value(const std::string &name) const;
    bool Has(const std::string &name) const;
    const std::vector<std::pair<std::string, std::string>> &Items() const;

private:
    size_t IndexOf(const std::string &name);
    void WorkOut() const;
    mutable std::vector<std::pair<std::string, std::string>> FItems;
    mutable std::vector<std::pair<size_t, std::function<std::string()>>> FLater;
};
