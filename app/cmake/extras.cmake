# Optional build pieces (web client build, embedded assets, window) each live in their own file
# here and are included in name order.
file(GLOB VEZ_EXTRA_CMAKE ${CMAKE_CURRENT_LIST_DIR}/[0-9]*.cmake)
list(SORT VEZ_EXTRA_CMAKE)
foreach(piece ${VEZ_EXTRA_CMAKE})
  include(${piece})
endforeach()
