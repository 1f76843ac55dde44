// A fresh temporary directory for one test: made the current directory while it lives and
// removed with everything in it afterwards, with helpers that write and read files as bytes.
//
// Use:
//     TempDirectory scratch;                      // now the current directory
//     scratch.write("MAIN.BAS", "10 PRINT\r\n");   // relative to the directory
//     EXPECT_EQ(scratch.read("MAIN.BAS"), "10 PRINT\r\n");
//     scratch.path();                              // its absolute host path
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TempDirectory {
  public:
    // Creates the directory under the system's temporary directory and enters it.
    TempDirectory();
    // Goes back to the directory that was current before and removes this one.
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The absolute host path of the directory.
    const std::string& path() const { return root; }

    // The absolute host path of name inside the directory.
    std::string pathOf(std::string_view name) const;

    // Writes bytes as the whole content of name (relative to the directory), creating the
    // directories on the way.
    void write(std::string_view name, std::string_view bytes) const;

    // The whole content of name; a missing file fails the test and gives "".
    std::string read(std::string_view name) const;

    // True when name exists (a dangling symbolic link counts as existing).
    bool exists(std::string_view name) const;

    // Creates the directory name and the ones on the way.
    void makeDirectory(std::string_view name) const;

    // Makes the file or directory name unwritable, even for root (who ignores permission
    // bits, so then with the immutable attribute). False when that is impossible here.
    // Undone by makeWritable, and by the destructor.
    bool makeUnwritable(std::string_view name);
    void makeWritable(std::string_view name);

  private:
    std::string root;
    std::string previous;
    std::vector<std::string> unwritable;
};
