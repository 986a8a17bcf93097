#pragma once
// The one way a test says it cannot hold on a system: a skip with a one-line reason, so the list of
// such tests is a search for the macro's name.
#include <gtest/gtest.h>

#ifdef _WIN32
#define KESTRILON_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define KESTRILON_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
