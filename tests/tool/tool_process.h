#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

// What one run of the scsi-disc tool left: its exit status and its output.
struct ToolRun {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Whether the tool's output holds `part` anywhere.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the scsi-disc tool built beside the tests, with standard input empty
// and standard output and error captured, and extra environment variables on
// top of the test's own.
inline ToolRun run_tool(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra_env = {}) {
    TempDir capture;
    const std::string out_path = (capture / "out").string();
    const std::string err_path = (capture / "err").string();

    std::vector<std::string> words{SCSI_DISC_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_words;
    for (char** entry = environ; *entry != nullptr; ++entry) env_words.emplace_back(*entry);
    for (const auto& [name, value] : extra_env) env_words.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& word : env_words) envp.push_back(word.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto text_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    run.out = text_of(out_path);
    run.err = text_of(err_path);
    return run;
}
