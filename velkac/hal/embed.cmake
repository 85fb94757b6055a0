# Embeds velkac/config/prefix_mapping.toml into velkac_hal as a byte array,
# so the pin-template table is never read from disk at run time. The file
# is re-read whenever it changes (it is a configure dependency).
set(velkac_prefix_mapping ${PROJECT_SOURCE_DIR}/velkac/config/prefix_mapping.toml)
set(velkac_prefix_mapping_cpp ${CMAKE_CURRENT_BINARY_DIR}/prefix_mapping_embedded.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velkac_prefix_mapping})

file(READ ${velkac_prefix_mapping} velkac_prefix_mapping_hex HEX)
string(LENGTH "${velkac_prefix_mapping_hex}" velkac_prefix_mapping_hex_length)
math(EXPR velkac_prefix_mapping_size "${velkac_prefix_mapping_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," velkac_prefix_mapping_bytes
       "${velkac_prefix_mapping_hex}")
file(CONFIGURE OUTPUT ${velkac_prefix_mapping_cpp} @ONLY CONTENT
"// Generated from velkac/config/prefix_mapping.toml; do not edit.
#include <cstddef>
#include <string_view>

namespace velkac::detail {

namespace {
constexpr unsigned char kBytes[] = {@velkac_prefix_mapping_bytes@ 0};
}  // namespace

std::string_view prefix_mapping_text() {
  return {reinterpret_cast<const char*>(kBytes), @velkac_prefix_mapping_size@};
}

}  // namespace velkac::detail
")
target_sources(velkac_hal PRIVATE ${velkac_prefix_mapping_cpp})
