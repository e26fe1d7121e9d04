// UTF-8 ⇄ UTF-16 for the Windows calls; the shared code speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orbia::win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace orbia::win32
