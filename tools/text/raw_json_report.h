#pragma once

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/text/raw_report.h"

// The session as one JSON document, printed to standard output when it
// ends: the image, the disc's SCSI ID and an object per command that ran
// (docs/json.md lists the keys).
class RawJsonReport : public RawReport {
public:
    explicit RawJsonReport(std::string dat_path, std::uint8_t target_id, std::FILE* out = stdout);

    void command(const Bytes& cdb, std::uint8_t target_id) override;
    void data_out(std::uint64_t sent, std::size_t given) override;
    void status(std::uint8_t status, std::uint8_t message) override;
    void data_in(const Bytes& bytes, const std::string& file) override;
    void sense(const Bytes& record, SenseFrom from) override;
    void stopped(std::size_t not_run) override;
    void finish(bool all_good, const std::string& trace_file) override;

    const nlohmann::ordered_json& document() const { return document_; }

private:
    nlohmann::ordered_json& current();

    nlohmann::ordered_json document_;
    std::FILE* out_;
};
