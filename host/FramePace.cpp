/*
 * After sent, due stays false until a whole frame has passed.
 */
#include "host/FramePace.h"

bool FramePace::due() const {
    return !everSent || now() - lastSent >= frame;
}

void FramePace::sent() {
    lastSent = now();
    everSent = true;
}
