// The command-line habits people bring from other tools: a mistyped word is
// named, short flags, a progress bar on request, help that fits a terminal,
// a size that picks its own geometry, and JSON with one key per value.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tool/file_names.h"
#include "tool/tool_process.h"
#include "tools/files/progress_bar.h"
#include "tools/text/help_formatter.h"
#include "tools/text/nearest_word.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The exit status of every usage error checked here.
constexpr int kUsage = 2;

class ToolHabitsTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The file names in the test's temporary directory, used to check that a refused command
    // created nothing.
    std::vector<std::string> files() const { return names_in(dir_.path()); }

    TempDir dir_;
};

// The subcommands --help lists.
std::vector<std::string> subcommands() {
    // Parses the text of --help: the names come from indented lines after "Subcommands:", up to
    // the first space.
    std::istringstream help(run_tool({"--help"}).out);
    std::vector<std::string> names;
    bool listed = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "Subcommands:") {
            listed = true;
        } else if (listed && line.starts_with("  ")) {
            // A line with no space after its name gives npos from find, and substr then takes the
            // rest of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (listed) {
            // The first line after the list that is not indented ends it.
            break;
        }
    }
    return names;
}

TEST_F(ToolHabitsTest, AMistypedWordIsNamedWithTheOneMeant) {
    // Each case gives the arguments and text that must appear in the error.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"inf", "d.dat"}, "unknown subcommand 'inf'; did you mean info? (subcommands: create, info, check"},
        {{"dmeo"}, "unknown subcommand 'dmeo'; did you mean demo?"},
        {{"creat", "x.dat", "--size", "1M"}, "unknown subcommand 'creat'; did you mean create?"},
        {{"frobnicate"}, "unknown subcommand 'frobnicate' (subcommands: "},
        {{"create", "x.dat", "--size", "1M", "--frce"}, "unknown option '--frce' for create; did you mean --force?"},
        {{"create", "x.dat", "--size", "1M", "--sparce"}, "unknown option '--sparce' for create; did you mean --sparse?"},
        {{"info", "x.dat", "--jsn"}, "unknown option '--jsn' for info; did you mean --json?"},
        {{"raw", "x.dat", "--wibble", "12"}, "unknown option '--wibble' for raw"},
        {{"--verison"}, "unknown option '--verison' for scsi-disc; did you mean --version?"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            // Paths go to the temporary directory so files() would see anything created.
            if (arg == "x.dat") arg = path("x.dat");
        }
        const ToolRun run = run_tool(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.exit_status, kUsage);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // No mistyped command may leave a file.
        EXPECT_TRUE(files().empty());
    }
    // A prefix shared by two words picks neither.
    EXPECT_EQ(NearestWord::among("c", {"create", "check"}), std::nullopt) << "two words begin so";
    // "--trce" is one edit from "--trace", so it is chosen over the longer "--trace-out".
    EXPECT_EQ(NearestWord::among("--trce", {"--trace", "--trace-out"}), "--trace");
    // kitten to sitting takes two substitutions and one insertion.
    EXPECT_EQ(NearestWord::distance("kitten", "sitting"), 3u);
}

TEST_F(ToolHabitsTest, ForceHasAShortFlag) {
    ASSERT_EQ(run_tool({"create", path("x.dat"), "--size", "10K"}).exit_status, 0);
    // Without a force flag, create refuses an existing file with exit 1.
    EXPECT_EQ(run_tool({"create", path("x.dat"), "--size", "20K"}).exit_status, 1) << "it exists already";
    const ToolRun forced = run_tool({"create", path("x.dat"), "--size", "20K", "-f"});
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    // -f is accepted by export and import as well as create.
    ASSERT_EQ(run_tool({"export", path("x.dat"), path("flat.img")}).exit_status, 0);
    EXPECT_EQ(run_tool({"export", path("x.dat"), path("flat.img"), "-f"}).exit_status, 0);
    EXPECT_EQ(run_tool({"import", path("flat.img"), path("x.dat"), "-f"}).exit_status, 0);
}

TEST_F(ToolHabitsTest, TheProgressBarIsDrawnOnRequestAndNeverWhenQuiet) {
    // Standard error is a file here, not a terminal.
    const ToolRun plain = run_tool({"create", path("a.dat"), "--size", "2M"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    // A copy redraws the bar at every chunk, the first one included.
    const ToolRun asked = run_tool({"export", path("a.dat"), path("a.img"), "-p"});
    ASSERT_EQ(asked.exit_status, 0) << asked.err;
    EXPECT_TRUE(contains(asked.err, "\rExporting " + path("a.dat") + " [")) << asked.err;
    // "2M" gives 1.9 MiB of disc, the bar's total shown at 100%.
    EXPECT_TRUE(contains(asked.err, "100%  1.9 MiB of 1.9 MiB")) << asked.err;
    // The bar ends by returning to the line's start and clearing it.
    EXPECT_TRUE(asked.err.ends_with("\r\033[K")) << "the line is cleared at the end";
    const ToolRun long_form = run_tool({"import", path("a.img"), path("b.dat"), "--progress"});
    EXPECT_TRUE(contains(long_form.err, "\rImporting " + path("a.img"))) << long_form.err;
    EXPECT_EQ(run_tool({"create", path("c.dat"), "--size", "2M", "-q"}).err, "");
    // -p and -q contradict each other, so both together are a usage error.
    EXPECT_EQ(run_tool({"create", path("d.dat"), "--size", "2M", "-p", "-q"}).exit_status, kUsage);

    const struct {
        ProgressBar::Display display;
        bool terminal;
        bool drawn;
    } choices[] = {
        {ProgressBar::Display::kOnTerminal, true, true},   {ProgressBar::Display::kOnTerminal, false, false},
        {ProgressBar::Display::kAlways, false, true},      {ProgressBar::Display::kAlways, true, true},
        {ProgressBar::Display::kNever, true, false},       {ProgressBar::Display::kNever, false, false},
    };
    // kOnTerminal draws only on a terminal; kAlways and kNever ignore it.
    for (const auto& c : choices) EXPECT_EQ(ProgressBar::wanted(c.display, c.terminal), c.drawn);
}

TEST_F(ToolHabitsTest, TheProgressBarShowsBytesRateAndTimeLeft) {
    const ProgressBar bar(stderr, "Filling x.dat", 100 * 1024 * 1024);
    // 25 MiB in 2 s is 12.5 MiB/s; 75 MiB left at that rate is 6 s; 25% of 20 cells is 5 marks.
    EXPECT_EQ(bar.line(25 * 1024 * 1024, 2s),
              "Filling x.dat [#####               ]  25%  25.0 MiB of 100.0 MiB  12.5 MiB/s  0:06 left");
    // Nothing done and no time passed: rate and time left are shown as dashes.
    EXPECT_EQ(bar.line(0, 0s), "Filling x.dat [                    ]   0%  0 B of 100.0 MiB  --/s  -:-- left");
    // 50 MiB in 3725 s is about 13.7 KiB/s; the other half at that rate takes another 3725 s,
    // written 1:02:05.
    EXPECT_EQ(bar.line(50 * 1024 * 1024, 3725s),
              "Filling x.dat [##########          ]  50%  50.0 MiB of 100.0 MiB  13.7 KiB/s  1:02:05 left");
}

TEST_F(ToolHabitsTest, HelpFitsEightyColumns) {
    const std::vector<std::string> names = subcommands();
    // At least eight subcommands, so an empty parse of --help cannot pass.
    ASSERT_GE(names.size(), 8u);
    // Top-level help, the full help and each subcommand's own help are all checked.
    std::vector<std::vector<std::string>> calls{{"--help"}, {"--help-all"}};
    for (const std::string& name : names) calls.push_back({name, "--help"});
    for (const auto& call : calls) {
        const ToolRun run = run_tool(call);
        SCOPED_TRACE(call.front());
        EXPECT_EQ(run.exit_status, 0);
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
    // Continuation lines are indented to the column where the description starts, and no line
    // passes 30.
    EXPECT_EQ(HelpFormatter::wrapped("  --name TEXT    the first words and then some more words", 30),
              "  --name TEXT    the first\n"
              "                 words and\n"
              "                 then some\n"
              "                 more words");
}

TEST_F(ToolHabitsTest, CreateBySizeTakesTheHeadsTheSizeNeeds) {
    const struct {
        std::string size;
        int heads;
    } cases[] = {{"1M", 10}, {"5G", 10}, {"8G", 15}, {"8GiB", 16}, {"140G", 253}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string dat = path(c.size + ".dat");
        const ToolRun run = run_tool({"create", dat, "--size", c.size, "--sparse"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const nlohmann::json info = nlohmann::json::parse(run_tool({"info", dat, "--json"}).out);
        EXPECT_EQ(info["heads"], c.heads);
        EXPECT_LE(info["cylinders"].get<int>(), 65535);
        // Each case removes its DAT file and DSC file so the next starts in an empty directory.
        fs::remove(dat);
        fs::remove(fs::path(dat).replace_extension(".dsc"));
    }
    const ToolRun too_big = run_tool({"create", path("x.dat"), "--size", "200G", "--sparse"});
    // A size needing more than 255 heads is refused, with the limit named.
    EXPECT_EQ(too_big.exit_status, kUsage);
    EXPECT_TRUE(contains(too_big.err, "255 heads")) << too_big.err;
    // Heads given on the command line are not raised to fit, so 8G with 10 heads is refused.
    EXPECT_EQ(run_tool({"create", path("y.dat"), "--size", "8G", "--heads", "10", "--sparse"}).exit_status, kUsage)
        << "heads given are kept";
}

TEST_F(ToolHabitsTest, InfoAndCheckNameTheSameValuesAlike) {
    ASSERT_EQ(run_tool({"create", path("x.dat"), "--cylinders", "30", "--heads", "4"}).exit_status, 0);
    const nlohmann::json info = nlohmann::json::parse(run_tool({"info", path("x.dat"), "--json"}).out);
    const nlohmann::json check = nlohmann::json::parse(run_tool({"check", path("x.dat"), "--json"}).out);
    // Every key the two share must hold the same value, so the same quantity is named alike.
    for (const auto& [key, value] : check.items()) {
        if (info.contains(key)) {
            EXPECT_EQ(info[key], value) << key;
        }
    }
    EXPECT_EQ(check["capacity_bytes"], 30 * 4 * 33 * 256);
    EXPECT_EQ(info["capacity_bytes"], check["capacity_bytes"]);
    // check names the capacity capacity_bytes, not disc_bytes.
    EXPECT_FALSE(check.contains("disc_bytes"));
}

}  // namespace
