# version_agreement.cmake - the files that carry the version outside the build carry the
# project's: the Debian changelog's newest entry, the changelog's newest release and the Python
# package's metadata. Run as: cmake -DVERSION=... -DSOURCE=... -P version_agreement.cmake
file(STRINGS "${SOURCE}/debian/changelog" debian LIMIT_COUNT 1)
string(REGEX MATCH "^tucmanager \\(([^)]*)\\)" matched "${debian}")
set(found_debian "${CMAKE_MATCH_1}")

file(STRINGS "${SOURCE}/CHANGELOG.md" releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
string(REGEX MATCH "^## \\[([^]]*)\\]" matched "${newest}")
set(found_changelog "${CMAKE_MATCH_1}")

file(STRINGS "${SOURCE}/python/pyproject.toml" python REGEX "^version = ")
string(REGEX MATCH "\"([^\"]*)\"" matched "${python}")
set(found_python "${CMAKE_MATCH_1}")

foreach(place debian changelog python)
  if(NOT found_${place} STREQUAL VERSION)
    message(SEND_ERROR "${place} carries version '${found_${place}}', the project ${VERSION}")
  endif()
endforeach()
message(STATUS "every file carries version ${VERSION}")
