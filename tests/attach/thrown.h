#pragma once

#include <string>

// The message of the `Exception` that `action` throws, or a note that it threw
// nothing. Any other exception passes through and fails the test.
template <class Exception, class Action>
std::string thrown(Action&& action) {
    try {
        action();
    } catch (const Exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}
