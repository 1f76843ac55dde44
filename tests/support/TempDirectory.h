// A fresh temporary directory for one test, removed with everything in it afterwards, with
// helpers that write and read files as bytes. By default it is the current directory while it
// lives; a test that names its files by absolute path leaves the current directory alone, so
// that such tests can run side by side in one process.
//
// Use:
//     TempDirectory scratch;                      // now the current directory
//     TempDirectory apart(TempDirectory::Entry::stayOutside); // the current one is kept
//     scratch.write("MAIN.BAS", "10 PRINT\r\n");   // relative to the directory
//     EXPECT_EQ(scratch.read("MAIN.BAS"), "10 PRINT\r\n");
//     scratch.path();                              // its absolute host path
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TempDirectory {
  public:
    // Whether the directory becomes the current one while the object lives.
    enum class Entry { enter, stayOutside };

    // Creates the directory under the system's temporary directory and, by default, enters it.
    explicit TempDirectory(Entry entry = Entry::enter);
    // Goes back to the directory that was current before (if it was entered) and removes this
    // one.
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
    std::string previous; // empty when the directory was not entered
    std::vector<std::string> unwritable;
};
