#pragma once
// The console printer's colour state as a fresh process has it: colours on,
// YDISABLE_COLORS unset and not yet read. For fixtures of tests that check
// escapes; not thread-safe (call it where no other thread prints).

#include <cstdlib>

#include "ylib/core/yprint.h"

namespace ytest {

inline void fresh_colours() {
    unsetenv("YDISABLE_COLORS");
    _env_ydisable_colors = 255;
    _yprint_enable_colors = 1;
}

}  // namespace ytest
