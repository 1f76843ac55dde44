// The host's local date and time in the forms the report prints.
#pragma once

#include <string>

namespace Clock {

// Today as mm-dd-yyyy.
std::string date();

// Now as hh:mm:ss on the 24-hour clock.
std::string time();

} // namespace Clock
