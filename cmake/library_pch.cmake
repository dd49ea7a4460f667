# The headers that nearly every library source includes, compiled once as a precompiled header:
# by the main build (cmake/kalvo.cmake) and by the fuzz tree (fuzz/CMakeLists.txt).
set(KALVO_LIBRARY_PCH
    <algorithm> <array> <cstdint> <expected> <map> <memory> <optional> <span> <string>
    <string_view> <utility> <variant> <vector> <fmt/format.h>)
