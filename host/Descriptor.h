// A host file descriptor that closes itself: owned by one object at a time, moved, never
// copied, so that no path through the code can leave a file open or close it twice.
#pragma once

#include <utility>

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : value(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : value(std::exchange(other.value, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.value, -1));
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return value; }
    bool valid() const { return value >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(value, -1); }
    // Closes the descriptor held, if any, and holds descriptor instead.
    void reset(int descriptor = -1);

  private:
    int value = -1;
};
