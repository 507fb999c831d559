#include "core/reason.h"

#include <cstring>

namespace {

thread_local std::string kept;

} // namespace

void set_reason(const std::string &why)
{
    if (kept.empty())
        kept = why;
}

void set_system_reason(int error)
{
    if (kept.empty() && error != 0)
        kept = strerror(error);
}

const std::string &failure_reason()
{
    return kept;
}

void clear_reason()
{
    kept.clear();
}
