/*
 * Turns the result of a stat call into the program's own record and compares two such records.
 * fileStatusOf always sets exists, so a FileStatus left at its defaults stands for a file that is
 * not there.
 */
#include "host/FileId.h"

FileId fileIdOf(const struct stat& status) {
    return FileId{status.st_dev, status.st_ino};
}

FileStatus fileStatusOf(const struct stat& status) {
    FileStatus file;
    file.exists = true;
    file.id = fileIdOf(status);
    file.size = static_cast<std::uint64_t>(status.st_size);
    file.mode = status.st_mode;
    file.links = static_cast<std::uint64_t>(status.st_nlink);
    file.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    file.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    file.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    file.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return file;
}

bool sameVersion(const FileStatus& one, const FileStatus& other) {
    // Two missing files count as the same version; one missing and one present do not, whatever
    // the other fields hold.
    if (!one.exists || !other.exists) {
        return one.exists == other.exists;
    }
    return one.id == other.id && one.size == other.size && one.links == other.links &&
           one.modifiedSeconds == other.modifiedSeconds &&
           one.modifiedNanoseconds == other.modifiedNanoseconds &&
           one.changedSeconds == other.changedSeconds &&
           one.changedNanoseconds == other.changedNanoseconds;
}
