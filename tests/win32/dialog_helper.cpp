// Test helper run under Wine beside the program.
//   dialog_helper.exe <title> <timeout ms>
//     waits for the program's message box (a dialog titled as given), prints
//     its text and presses OK; exit code 1 when none came in time.
//   dialog_helper.exe --resources <program.exe>
//     prints the program's product version, file description and the number
//     of images in its icon group 32512.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print_utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  std::fputs(utf8.c_str(), stdout);
}

int print_resources(const wchar_t* program) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  if (size == 0) return 1;
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(program, 0, size, block.data())) return 1;
  for (const wchar_t* key : {L"ProductVersion", L"FileDescription"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return 1;
    print_utf8(key);
    std::fputs("=", stdout);
    print_utf8(value);
    std::fputs("\n", stdout);
  }
  HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 1;
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  const auto* data = group ? static_cast<const WORD*>(LockResource(LoadResource(module, group))) : nullptr;
  // The group header: reserved, type, then the image count.
  std::printf("icons=%u\n", data ? static_cast<unsigned>(data[2]) : 0u);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--resources") return print_resources(argv[2]);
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
