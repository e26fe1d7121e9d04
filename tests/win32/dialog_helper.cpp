// Test helper run under Wine beside the program: waits for the program's
// message box (a dialog titled as given), prints its text and presses OK.
//   dialog_helper.exe <title> <timeout ms>
// Exit code 0 when a box was found and answered, 1 when none came in time.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const wchar_t* title = argv[1];
  const DWORD limit = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const ULONGLONG end = GetTickCount64() + limit;
  while (GetTickCount64() < end) {
    if (HWND box = FindWindowW(L"#32770", title)) {
      wchar_t text[1024] = {};
      // The message box's text is its static control 0xFFFF.
      GetDlgItemTextW(box, 0xFFFF, text, 1024);
      const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<std::size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
      std::fputs(utf8.c_str(), stdout);
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
