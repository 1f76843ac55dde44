// The main form answered in a real terminal for a run without a replacement: each question
// waited for on the message line, its answer typed, then Enter. The end-to-end tests share
// it so that every one of them types the form the same way.
#pragma once

#include "support/Tmux.h"

#include <string>

namespace FormAnswers {

struct Search {
    std::string files;
    std::string searchText;
    std::string exactCase; // "" takes the default (N)
    std::string output;
};

// Types the answers from the first question on; the run starts after the last Enter.
void answerSearch(Tmux::Session& session, const Search& answers);

} // namespace FormAnswers
