/*
 * Suggests a word for a typo. among first looks for the only word that begins with the typed text.
 * Failing that, it looks for the only word at edit distance 1, then at distance 2, counting edits
 * with distance. At each step, more than one candidate gives no suggestion rather than a guess.
 */
#include "tools/text/nearest_word.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::size_t kMostEdits = 2;

// Keeps the words that pass; a match only when exactly one does.
template <typename Test>
std::optional<std::string> only(const std::vector<std::string>& words, Test test) {
    std::optional<std::string> found;
    for (const std::string& word : words) {
        if (!test(word)) continue;
        if (found) return std::nullopt;
        found = word;
    }
    return found;
}

}  // namespace

std::size_t NearestWord::distance(const std::string& from, const std::string& to) {
    std::vector<std::size_t> row(to.size() + 1);
    // The first row holds the cost of building each prefix of `to` from nothing: j insertions.
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= from.size(); ++i) {
        // row holds the previous row, and diagonal saves its value at j - 1 before that value is
        // overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            // Takes the cheapest of deletion, insertion and substitution; "info" to "inf" costs 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

std::optional<std::string> NearestWord::among(const std::string& typed, const std::vector<std::string>& words) {
    if (typed.empty()) return std::nullopt;
    if (auto begun = only(words, [&typed](const std::string& word) { return word.starts_with(typed); })) return begun;
    // The limit is also half the typed length: "ab" allows 1 edit, and a one-letter word allows
    // none, so it can match only by prefix.
    const std::size_t most = std::min(kMostEdits, typed.size() / 2);
    for (std::size_t edits = 1; edits <= most; ++edits) {
        const auto close = [&typed, edits](const std::string& word) { return distance(typed, word) == edits; };
        // The nearest distance decides. If any word is 1 edit away, 2-edit words are never tried,
        // and two words at 1 edit give no suggestion.
        if (std::any_of(words.begin(), words.end(), close)) return only(words, close);
    }
    return std::nullopt;
}
