#pragma once

#include "tools/text/raw_report.h"

// The session as lines of text on standard output, each command's as it
// runs, separated by blank lines.
class RawTextReport : public RawReport {
public:
    void command(const Bytes& cdb, std::uint8_t target_id) override;
    void data_out(std::uint64_t sent, std::size_t given) override;
    void status(std::uint8_t status, std::uint8_t message) override;
    void data_in(const Bytes& bytes, const std::string& file) override;
    void sense(const Bytes& record, SenseFrom from) override;
    void stopped(std::size_t not_run) override;
    void finish(bool all_good, const std::string& trace_file) override;

private:
    bool first_ = true;
};
