# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DFUNCTION=name -P embed_text.cmake
# Writes a C++ source whose function returns the input file's bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.\n#include <string>\nnamespace ${NAMESPACE} {\nconst std::string& ${FUNCTION}() {\n  static const char data[] = {${bytes} 0};\n  static const std::string text(data, sizeof data - 1);\n  return text;\n}\n}\n")
