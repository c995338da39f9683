#pragma once

#include <span>
#include <string_view>

#include "scsi/scsi_target.h"

// A present target that answers GOOD to everything and reports its destruction.
class FakeTarget : public ScsiTarget {
public:
    explicit FakeTarget(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~FakeTarget() override {
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
    }
    ScsiCommandResult execute(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
        return {};
    }
    bool is_present() const override { return true; }
    std::string_view device_type() const override { return "fake"; }
    std::string_view description() const override { return "fake"; }

private:
    bool* destroyed_;
};
