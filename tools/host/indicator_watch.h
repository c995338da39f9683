#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/indicators_base.h"

// Follows one light of the indicator registry as the display would, and
// writes a line whenever it goes on or off.
class IndicatorWatch {
public:
    IndicatorWatch(const Indicators& indicators, std::uint16_t index, std::FILE* out,
                   std::string indent);

    // Notes a change since the last look.
    void look();
    // Looks until the light has gone out (its pulse outlasts the activity),
    // for at most a second.
    void wait_until_off();

private:
    const Indicators& indicators_;
    std::uint16_t index_;
    std::FILE* out_;
    std::string indent_;
    std::string caption_;
    bool lit_ = false;
};
