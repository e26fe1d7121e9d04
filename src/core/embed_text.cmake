# Turns a text file into a C++ string constant: orbia::host::kBridgeScript.
file(READ ${INPUT} content)
# Raw string delimiter that cannot occur in the script.
string(FIND "${content}" ")orbia_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; edit that file instead.\n#include <string_view>\nnamespace orbia::host {\nextern const std::string_view kBridgeScript;\nconst std::string_view kBridgeScript = R\"orbia_js(${content})orbia_js\";\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
