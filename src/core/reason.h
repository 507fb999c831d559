// Why an operation failed, in words, for the messages of --verbose. The code
// that meets the cause says it once (the system's error, the decoder's own
// message, the rule that refused a file); the run reads it when it reports
// the failure. Each thread keeps its own, so pictures framed side by side
// never mix their reasons.
#pragma once

#include <string>

// Keeps `why` unless a reason is already kept since the last clear: the
// first cause met is the one closest to the fault.
void set_reason(const std::string &why);
// set_reason with the system's text for errno value `error` (strerror).
void set_system_reason(int error);
// The reason kept, or empty when nothing said why.
const std::string &failure_reason();
// Forgets the reason, before the next operation.
void clear_reason();
