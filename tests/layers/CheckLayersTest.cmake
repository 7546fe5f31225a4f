# cmake -DCHECKER=<CheckLayers.cmake> -DWORK=<scratch folder> -P CheckLayersTest.cmake
# Runs the layer check on small trees written here, one per case: each broken rule must fail
# it and name the file, and what the layers allow must pass.
cmake_minimum_required(VERSION 3.20)
if(NOT CHECKER OR NOT WORK)
    message(FATAL_ERROR
        "usage: cmake -DCHECKER=<check script> -DWORK=<folder> -P CheckLayersTest.cmake")
endif()

# Case: name, file in the tree, its include line, and whether the check must fail.
set(CASES
    "engine includes Qt|engine/Stage.cpp|#include <QString>|FAIL"
    "engine includes Qt by module|engine/Stage.h|#include <QtCore/QString>|FAIL"
    "platform includes a Qt header in lower case|platform/sub/Io.cpp|#  include <qglobal.h>|FAIL"
    "batch includes Qt|batch/Driver.cpp|#include <QObject>|FAIL"
    "batch includes from app|batch/Driver.cpp|#include \"app/core/Settings.h\"|FAIL"
    "batch includes from controls|batch/Driver.h|#include \"controls/ResizeDlg.h\"|FAIL"
    "batch includes from resources|batch/Driver.cpp|#include \"resources/DialogTemplates.h\"|FAIL"
    "a window in batch includes Qt|batch/ConvProgress.cpp|#include <QWidget>|FAIL"
    "controls includes app, relative|controls/List.cpp|#include \"../app/KestoDlg.h\"|FAIL"
    "engine includes from batch|engine/Stage.cpp|#include \"batch/ConversionState.h\"|FAIL"
    "engine includes from app|engine/Stage.cpp|#include <app/core/AudioFileItem.h>|FAIL"
    "engine includes the standard library and platform|engine/Stage.cpp|#include <queue>|PASS"
    "engine includes from platform|engine/Stage.cpp|#include \"platform/Thread.h\"|PASS"
    "controls include Qt|controls/List.cpp|#include <QWidget>|PASS"
    "the app includes from anywhere|app/Window.cpp|#include \"batch/Driver.h\"|PASS"
    "batch includes from engine|batch/Driver.cpp|#include \"engine/Pipeline.h\"|PASS"
    "an include in a comment|engine/Stage.cpp|// #include <QString>|PASS"
)

set(failures 0)
set(index 0)
foreach(case IN LISTS CASES)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 line)
    list(GET parts 3 expected)
    math(EXPR index "${index} + 1")
    set(tree "${WORK}/case${index}")
    file(REMOVE_RECURSE "${tree}")
    # A clean file beside the case's, so that the tree is never empty.
    file(WRITE "${tree}/engine/Clean.cpp" "#include <vector>\n#include \"platform/Tick.h\"\n")
    file(WRITE "${tree}/${path}" "#pragma once\n${line}\nint x;\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${tree}" -P "${CHECKER}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expected STREQUAL "FAIL")
        string(FIND "${err}" "${path}" named)
        if(rc EQUAL 0 OR named EQUAL -1)
            message(SEND_ERROR "${name}: the check passed or did not name ${path}:\n${err}")
            math(EXPR failures "${failures} + 1")
        endif()
    elseif(NOT rc EQUAL 0)
        message(SEND_ERROR "${name}: the check failed:\n${err}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of ${index} cases wrong")
endif()
message(STATUS "layer check: ${index} cases right")
