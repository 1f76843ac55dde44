#include "host/Descriptor.h"

#include <unistd.h>

void Descriptor::reset(int descriptor) {
    // A close that fails still frees the number; what was written is flushed by fsync, never
    // by close, so its answer tells nothing the program acts on.
    if (value >= 0) {
        ::close(value);
    }
    value = descriptor;
}
