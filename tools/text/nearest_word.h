#pragma once

#include <optional>
#include <string>
#include <vector>

// The word a mistyped one was probably meant to be: the one it begins, or
// the one a letter or two away (an edit distance of at most 2, and at most
// half the word), when exactly one is that close.
class NearestWord {
public:
    static std::optional<std::string> among(const std::string& typed, const std::vector<std::string>& words);
    // Insertions, deletions and substitutions that turn one into the other.
    static std::size_t distance(const std::string& from, const std::string& to);
};
