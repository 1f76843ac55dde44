// Files on the host as the fault tests handle them: whole contents as bytes, a-to-z upper
// case as the system folds names, and the immutable attribute that stops even root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace HostFiles {

// The whole content of path ("" when it cannot be read).
std::string readBytes(const std::filesystem::path& path);

// Writes bytes as the whole content of path.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

// Text with the letters a to z upper-cased and nothing else changed.
std::string upper(std::string text);

// Sets or clears the immutable attribute of path; false when the file system refuses.
bool setImmutable(const std::filesystem::path& path, bool on);

} // namespace HostFiles
