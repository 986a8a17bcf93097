// A program that imports functions Windows XP lacks (Vista's GetTickCount64 and Windows 7's
// ChangeWindowMessageFilterEx): the XP import check must name both.
#include "platform/win32_api.h"

int main() {
  ::ChangeWindowMessageFilterEx(nullptr, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return static_cast<int>(::GetTickCount64() & 1);
}
