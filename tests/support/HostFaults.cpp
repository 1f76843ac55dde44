#include "support/HostFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace HostFaults {
namespace {

// The bytes a FailWritesAfter still lets through (one guard at a time). A run's workers
// write on their own threads, so it is taken and given back atomically.
std::atomic<long long> allowance = 0;

// Takes up to size bytes of the allowance; 0 when nothing may be written.
std::size_t allowed(std::size_t size) {
    long long left = allowance.load();
    long long granted = 0;
    do {
        granted = std::max<long long>(0, std::min<long long>(left, static_cast<long long>(size)));
    } while (!allowance.compare_exchange_weak(left, left - granted));
    return static_cast<std::size_t>(granted);
}

ssize_t failingWrite(int descriptor, const void* bytes, std::size_t size) {
    const std::size_t granted = allowed(size);
    if (granted == 0 && size != 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = SystemCalls::host().write(descriptor, bytes, granted);
    allowance += static_cast<long long>(granted) - (written > 0 ? written : 0);
    return written;
}

ssize_t failingPwrite(int descriptor, const void* bytes, std::size_t size, off_t offset) {
    const std::size_t granted = allowed(size);
    if (granted == 0 && size != 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = SystemCalls::host().pwrite(descriptor, bytes, granted, offset);
    allowance += static_cast<long long>(granted) - (written > 0 ? written : 0);
    return written;
}

ssize_t failingCopy(int source, int target, std::size_t size) {
    const std::size_t granted = allowed(size);
    if (granted == 0) {
        // A source already at its end needs no further write, on a full disk too.
        char probe = 0;
        const off_t at = ::lseek(source, 0, SEEK_CUR);
        if (at >= 0 && ::pread(source, &probe, 1, at) == 0) {
            return 0;
        }
        errno = ENOSPC;
        return -1;
    }
    const ssize_t copied = SystemCalls::host().copyFileRange(source, target, granted);
    allowance += static_cast<long long>(granted) - (copied > 0 ? copied : 0);
    return copied;
}

// A clone writes no bytes that could be counted: refused, as a file system without shared
// blocks refuses it, so that every copy's bytes meet the fault.
int failingClone(int, int) {
    errno = EOPNOTSUPP;
    return -1;
}

int openatWithoutUnnamed(int directory, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return SystemCalls::host().openat(directory, name, flags, mode);
}

// The act of an AfterFirstCopyStep, and whether it was made.
std::function<void()> copyStepAct;
bool copyStepMade = false;

void afterStep(ssize_t copied) {
    if (copied > 0 && !copyStepMade && copyStepAct) {
        copyStepMade = true;
        copyStepAct();
    }
}

ssize_t copyThenAct(int source, int target, std::size_t size) {
    const ssize_t copied = SystemCalls::host().copyFileRange(source, target, size);
    const int error = errno;
    afterStep(copied);
    errno = error;
    return copied;
}

// A clone copies the whole file in one step, past any point inside it: refused, as a file
// system without shared blocks refuses it, so that the copy goes in steps.
int noClone(int, int) {
    errno = EOPNOTSUPP;
    return -1;
}

} // namespace

FailWritesAfter::FailWritesAfter(long long bytes)
    : write(SystemCalls::calls.write, failingWrite),
      pwrite(SystemCalls::calls.pwrite, failingPwrite),
      copyFileRange(SystemCalls::calls.copyFileRange, failingCopy),
      ficlone(SystemCalls::calls.ficlone, failingClone) {
    allowance = bytes;
}

FailWritesAfter::~FailWritesAfter() {
    allowance = 0;
}

NoUnnamedFiles::NoUnnamedFiles() : openat(SystemCalls::calls.openat, openatWithoutUnnamed) {}

AfterFirstCopyStep::AfterFirstCopyStep(std::function<void()> act)
    : copyFileRange(SystemCalls::calls.copyFileRange, copyThenAct),
      ficlone(SystemCalls::calls.ficlone, noClone) {
    copyStepAct = std::move(act);
    copyStepMade = false;
}

AfterFirstCopyStep::~AfterFirstCopyStep() {
    copyStepAct = nullptr;
}

bool AfterFirstCopyStep::made() const {
    return copyStepMade;
}

} // namespace HostFaults
