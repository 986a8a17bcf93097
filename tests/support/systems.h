#pragma once
// The one way a test says it cannot hold on a system: a skip with a one-line reason, so the list of
// such tests is a search for the macros' names.
#include <gtest/gtest.h>

namespace Kestrilon::Testing {
// Whether the Windows program runs under Wine (whose few differences from Windows some tests meet).
#ifdef _WIN32
bool RunningUnderWine();
#else
inline bool RunningUnderWine() { return false; }
#endif
}  // namespace Kestrilon::Testing

#ifdef _WIN32
#define KESTRILON_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#define KESTRILON_SKIP_UNDER_WINE(reason) \
  if (::Kestrilon::Testing::RunningUnderWine()) GTEST_SKIP() << "not under Wine: " << (reason)
#else
#define KESTRILON_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#define KESTRILON_SKIP_UNDER_WINE(reason) static_cast<void>(0)
#endif
