# A sealed entry of the application's "accessory.usdz", one line each:
#   vvx_accessory_entry(NAME FILE [DEPENDS target...])
# FILE (a safetensors file, metadata or raw bytes) is sealed into the container under NAME;
# DEPENDS names the targets that make FILE. Call it anywhere before resources/ is added.
function(vvx_accessory_entry name file)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VVX_ACCESSORY_ENTRIES "${name}=${file}")
  set_property(GLOBAL APPEND PROPERTY VVX_ACCESSORY_FILES "${file}")
  set_property(GLOBAL APPEND PROPERTY VVX_ACCESSORY_TARGETS ${ARG_DEPENDS})
endfunction()
