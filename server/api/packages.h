// Recognises what an uploaded release package installs on, by its content
// (never by its name): a Windows installer (MZ executable or MSI compound
// file), a ZIP holding one, or a ZIP holding a Linux x86-64 executable.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace orbia::api {

struct RecognisedPackage {
  std::string target;     // "windows-x86_64" or "linux-x86_64"
  std::string extension;  // of the stored file: "zip", "exe" or "msi"
};

struct PackageRefusal {
  std::string message;  // Spanish, for the publisher
};

std::variant<RecognisedPackage, PackageRefusal> recognise_package(std::string_view bytes);

}  // namespace orbia::api
