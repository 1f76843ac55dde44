// The names the user types, found on the host: "\" and "/" both separate directories, a
// drive letter with its colon names the host file system ("C:\SRC" is /SRC, "C:MAIN.BAS" is
// MAIN.BAS here; another letter is a drive that is not there), a leading "~/" is the home
// directory. A component is found as written, else as the one name of its directory that
// matches it without regard to case; several such names and none exact is "Path not found".
// A file that is written is found only as written. A bare device name (NUL, PRN, LPT1 to
// LPT3, COM1 to COM4, AUX, CON, with or without a colon, in any case, without a directory
// and without an extension) is that device; every other name is a file.
#pragma once

#include <string>
#include <string_view>

namespace HostNames {

enum class Device { none, nul, printer, serial, console };

struct DeviceName {
    Device device = Device::none;
    int number = 0; // LPT1 is 1, COM1 and AUX are 1, ...
};

// The device a typed name is: the whole name a device name, with or without a colon.
DeviceName deviceOf(std::string_view name);

// How the last component is found: a file that is read may differ in case from its name
// on disk; a file that is written never does.
enum class Use { read, write };

struct Resolved {
    Device device = Device::none;
    int deviceNumber = 0; // LPT1 is 1, COM1 and AUX are 1, ...
    std::string hostPath; // for a file: the host path; for a serial port: its /dev node
    bool exists = false;  // the file (or directory) exists on the host
    // The name as typed with each component found spelt as on disk, separators as typed.
    std::string shown;
};

// Turns a typed name into a host path or a device. A last component that does not exist is
// given the spelling it came with, so a file created under it gets that name. A directory
// on the way that does not exist, or is ambiguous, is a run-time error ("Path not found").
Resolved resolve(std::string_view typedName, Use use = Use::read);

} // namespace HostNames
