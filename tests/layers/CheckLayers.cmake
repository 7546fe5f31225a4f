# cmake -DROOT=<source tree> -P CheckLayers.cmake
# Fails, naming every offending line, when a file includes from a layer it must not know: the
# layers run one way (app and cli on batch, batch on engine, engine on platform; controls below
# the app), and the portable layers never see Qt.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckLayers.cmake")
endif()

# An include of Qt: <QString>, <QtCore/QString>, <qglobal.h>, in either kind of quotes.
set(QT "[<\"](Qt[A-Za-z0-9]*/)?(Q[A-Za-z0-9_]+|q[a-z0-9_]+\\.h)[>\"]")
# An include from a folder of the tree, also spelled with leading ../
macro(from_folder var folder)
    set(${var} "[<\"](\\.\\./)*${folder}/")
endmacro()
from_folder(APP app)
from_folder(BATCH batch)
from_folder(CONTROLS controls)
from_folder(RESOURCES resources)

set(broken 0)
set(checked 0)
# One rule: no source file below folder/ has an include line matching pattern (what names it).
function(forbid folder what pattern)
    file(GLOB_RECURSE files RELATIVE "${ROOT}" LIST_DIRECTORIES false
        "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.c"
        "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.inl")
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*${pattern}")
        foreach(line IN LISTS includes)
            string(STRIP "${line}" line)
            message(SEND_ERROR "${file}: ${line}: ${folder}/ must not include ${what}")
            math(EXPR broken "${broken} + 1")
        endforeach()
    endforeach()
    set(broken ${broken} PARENT_SCOPE)
    set(checked ${checked} PARENT_SCOPE)
endfunction()

forbid(engine Qt "${QT}")
forbid(batch Qt "${QT}")
forbid(platform Qt "${QT}")
forbid(batch app/ "${APP}")
forbid(batch controls/ "${CONTROLS}")
forbid(batch resources/ "${RESOURCES}")
forbid(controls app/ "${APP}")
forbid(engine batch/ "${BATCH}")
forbid(engine app/ "${APP}")

if(checked EQUAL 0)
    message(FATAL_ERROR "no source file found below ${ROOT}")
endif()
if(broken GREATER 0)
    message(FATAL_ERROR "${broken} include(s) run against the layers")
endif()
message(STATUS "layers: ${checked} file checks, no include against the layers")
