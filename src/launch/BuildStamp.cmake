# cmake -DOUTPUT=FILE -DVERSION=X.Y.Z -P BuildStamp.cmake: writes the build's version and
# date into FILE, leaving FILE untouched when they are what it already holds.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(text "// Made by BuildStamp.cmake at every build.
#include \"launch/BuildVersion.h\"

const char* const BuildVersion::Number = \"${VERSION}\";
const char* const BuildVersion::Date = \"${date}\";
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
