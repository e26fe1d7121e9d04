# Restores the pinned WebView2 SDK (cmake/webview2-sdk.csproj) with `dotnet
# restore` into <build>/nuget at configure time, and defines
#   orbia_webview2       interface target: the SDK's headers
#   ORBIA_WEBVIEW2_LOADER the x64 WebView2Loader.dll shipped beside the program
find_program(ORBIA_DOTNET dotnet)
if(NOT ORBIA_DOTNET)
  message(FATAL_ERROR "The Windows build restores the WebView2 SDK with NuGet: install the .NET SDK (dotnet)")
endif()
file(READ ${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.csproj ORBIA_WEBVIEW2_CSPROJ)
string(REGEX MATCH "Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"" _ "${ORBIA_WEBVIEW2_CSPROJ}")
set(ORBIA_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(ORBIA_NUGET_DIR ${CMAKE_BINARY_DIR}/nuget)
set(ORBIA_WEBVIEW2_ROOT ${ORBIA_NUGET_DIR}/microsoft.web.webview2/${ORBIA_WEBVIEW2_VERSION})
if(NOT EXISTS ${ORBIA_WEBVIEW2_ROOT}/build/native/include/WebView2.h)
  # The project file is copied so the restore leaves nothing in the sources.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-restore)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.csproj
                 ${CMAKE_BINARY_DIR}/webview2-restore/webview2-sdk.csproj COPYONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${ORBIA_WEBVIEW2_VERSION} with NuGet")
  execute_process(
    COMMAND ${ORBIA_DOTNET} restore webview2-sdk.csproj --packages ${ORBIA_NUGET_DIR}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-restore
    RESULT_VARIABLE restore_result
    OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${ORBIA_WEBVIEW2_ROOT}/build/native/include/WebView2.h)
    message(FATAL_ERROR "Restoring the WebView2 SDK failed:\n${restore_output}")
  endif()
endif()
# The SDK header includes "EventToken.h"; MinGW-w64 spells it in lower case,
# which matters on this case-sensitive file system.
file(WRITE ${CMAKE_BINARY_DIR}/webview2-compat/EventToken.h "#include <eventtoken.h>\n")
add_library(orbia_webview2 INTERFACE)
target_include_directories(orbia_webview2 SYSTEM INTERFACE ${ORBIA_WEBVIEW2_ROOT}/build/native/include
                                                           ${CMAKE_BINARY_DIR}/webview2-compat)
set(ORBIA_WEBVIEW2_LOADER ${ORBIA_WEBVIEW2_ROOT}/build/native/x64/WebView2Loader.dll)
