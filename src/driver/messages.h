// The program's messages on its two streams. Every message of a run goes
// through these, so that a name is always printed safely (printable_name)
// and --verbose adds its reason in one place.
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

#include "core/console.h"
#include "core/reason.h"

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

// "Done name" or "Not changed : name" on standard output.
inline void say_result(const char *prefix, const std::string &name)
{
    say(stdout, prefix + printable_name(name) + "\n");
}

// "Error: " and the text on standard error. With --verbose (warnings shown)
// the reason kept for the failure follows on the same line, after ": ".
inline void say_error(const std::string &text)
{
    std::string line = "Error: " + text;
    if (warnings_shown() && !failure_reason().empty())
        line += ": " + failure_reason();
    say(stderr, line + "\n");
}

// The errors that name the picture they could not load or save.
inline void say_load_error(const std::string &name)
{
    say_error("unable to load image '" + printable_name(name) + "'");
}
inline void say_save_error(const std::string &name)
{
    say_error("unable to save image '" + printable_name(name) + "'");
}
