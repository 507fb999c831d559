// giflib, opened on first use (formats/giflib_calls.cpp): the program calls
// its functions by their own names, which giflib_calls.cpp defines to bind
// the library's on the first call.
#pragma once

// Opens libgif.so.7 on the first call; YES when it is open, else 0 with a
// reason that names its Debian package (libgif7).
int giflib_open();
