// Faults for tests, made by replacing entries of the host's table of system calls for the
// life of a guard, so that the program under test runs its users' own code path.
#pragma once

#include "host/SystemCalls.h"

#include <functional>
#include <optional>

namespace HostFaults {

// After bytes more bytes have been written to host files through the table (write, pwrite,
// the kernel's copies), every further write fails as on a full disk (ENOSPC); a write that
// would cross the bound is cut short there, as a disk that fills up cuts it.
class FailWritesAfter {
  public:
    explicit FailWritesAfter(long long bytes);
    ~FailWritesAfter();
    FailWritesAfter(const FailWritesAfter&) = delete;
    FailWritesAfter& operator=(const FailWritesAfter&) = delete;

  private:
    SystemCalls::Replaced<decltype(SystemCalls::Table::write)> write;
    SystemCalls::Replaced<decltype(SystemCalls::Table::pwrite)> pwrite;
    SystemCalls::Replaced<decltype(SystemCalls::Table::copyFileRange)> copyFileRange;
    SystemCalls::Replaced<decltype(SystemCalls::Table::ficlone)> ficlone;
};

// A file system without unnamed temporary files: an open with O_TMPFILE fails as there.
class NoUnnamedFiles {
  public:
    NoUnnamedFiles();

  private:
    SystemCalls::Replaced<decltype(SystemCalls::Table::openat)> openat;
};

// Calls act once, after the first step of the next copy between host files that copied
// bytes (a kernel copy or a read), in the copy's own thread: at a point known to have read
// some of the source while the copy goes on.
class AfterFirstCopyStep {
  public:
    explicit AfterFirstCopyStep(std::function<void()> act);
    ~AfterFirstCopyStep();
    AfterFirstCopyStep(const AfterFirstCopyStep&) = delete;
    AfterFirstCopyStep& operator=(const AfterFirstCopyStep&) = delete;
    // True once act was called.
    bool made() const;

  private:
    SystemCalls::Replaced<decltype(SystemCalls::Table::copyFileRange)> copyFileRange;
    SystemCalls::Replaced<decltype(SystemCalls::Table::ficlone)> ficlone;
};

} // namespace HostFaults
