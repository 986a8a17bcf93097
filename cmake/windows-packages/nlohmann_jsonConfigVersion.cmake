# The version of Debian's copy, which the Windows build uses (nlohmann_jsonConfig.cmake beside this file).
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
