// The program's messages on its two streams.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The messages of one picture of a batch, held in the order they were said
// (true: standard error) so that the batch shows them its own way: the
// thread that frames the picture points held_messages at them.
struct HeldMessages {
    std::vector<std::pair<bool, std::string>> said;
};
inline thread_local HeldMessages *held_messages = nullptr;

// Writes a message and flushes it, so that a console shows it before the run
// goes on and it keeps its place among the progress output.
inline void say(FILE *stream, const std::string &text)
{
    if (held_messages) {
        held_messages->said.emplace_back(stream == stderr, text);
        return;
    }
    fputs(text.c_str(), stream);
    fflush(stream);
}
