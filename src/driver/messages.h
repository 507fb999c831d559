// The program's messages on its two streams.
#pragma once

#include <cstdio>
#include <string>

// Writes a message and flushes it, so that a console shows it before the run
// goes on and it keeps its place among the progress output.
inline void say(FILE *stream, const std::string &text)
{
    fputs(text.c_str(), stream);
    fflush(stream);
}
