/*
 * Splits a script into Line records. Each text line loses everything from '#' onward and is broken
 * into blank-separated words. Words are joined into the CDB hex until one starting with '<' or '>'
 * begins the redirections. Lines with nothing left are skipped but still counted, so errors name
 * the right line. Every refusal is a usage ToolError.
 */
#include "tools/text/command_script.h"

#include <sstream>

#include "tools/tool_error.h"

namespace {

constexpr char kComment = '#';
constexpr char kDataOut = '<';
constexpr char kDataIn = '>';

[[noreturn]] void refuse(std::size_t number, const std::string& why) {
    throw ToolError::usage("script line " + std::to_string(number) + ": " + why);
}

// `< FILE`, `<FILE`: the file named after the sign.
std::string file_after_sign(const std::string& word, std::istringstream& words, std::size_t number) {
    std::string file = word.substr(1);
    if (file.empty() && !(words >> file)) refuse(number, std::string("no file after '") + word[0] + "'");
    // A file name that is itself a sign, as in "< > out", is refused.
    if (file[0] == kDataOut || file[0] == kDataIn) refuse(number, "no file after '" + word.substr(0, 1) + "'");
    return file;
}

void take_redirection(CommandScript::Line& line, const std::string& word, std::istringstream& words) {
    // The sign picks which field to fill, and each field may be set only once per line.
    std::string& file = word[0] == kDataOut ? line.data_out_file : line.data_in_file;
    if (!file.empty()) refuse(line.number, std::string("'") + word[0] + "' given twice");
    file = file_after_sign(word, words, line.number);
}

}  // namespace

std::vector<CommandScript::Line> CommandScript::read(std::istream& in) {
    std::vector<Line> lines;
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        text = text.substr(0, text.find(kComment));
        std::istringstream words(text);
        Line line;
        line.number = number;
        for (std::string word; words >> word;) {
            if (word[0] == kDataOut || word[0] == kDataIn) {
                take_redirection(line, word, words);
            } else if (!line.data_out_file.empty() || !line.data_in_file.empty()) {
                // Hex after a redirection is refused, so the CDB stays one unbroken run of words.
                refuse(number, "'" + word + "' after a file: the CDB comes first");
            } else {
                line.cdb_hex += (line.cdb_hex.empty() ? "" : " ") + word;
            }
        }
        // Blank and comment-only lines are skipped here.
        if (line.cdb_hex.empty() && line.data_out_file.empty() && line.data_in_file.empty()) continue;
        if (line.cdb_hex.empty()) refuse(number, "no CDB before the file");
        lines.push_back(std::move(line));
    }
    // bad() rather than fail() is tested, because getline sets failbit at the normal end of input.
    if (in.bad()) throw ToolError::failure("cannot read the script");
    return lines;
}
