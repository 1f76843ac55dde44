/*
 * Formats the host's local time as text, reading the clock afresh on each call, so a date and a
 * time fetched around midnight may belong to different days.
 */
#include "host/Clock.h"

#include <cstdio>
#include <ctime>

namespace Clock {
namespace {

// The local broken-down time now.
std::tm now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

} // namespace

std::string date() {
    const std::tm local = now();
    char text[48];
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 124 print as 01 and 2024.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

std::string time() {
    const std::tm local = now();
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace Clock
