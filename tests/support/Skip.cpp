/*
 * Reads the environment afresh at each call; unset, empty and "0" mean no CI.
 */
#include "support/Skip.h"

#include <cstdlib>
#include <string_view>

namespace Skip {

bool inCi() {
    const char* value = std::getenv("SCRIVORA_CI");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

} // namespace Skip
