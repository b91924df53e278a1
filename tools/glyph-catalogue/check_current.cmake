# cmake -DGENERATOR=<glyph-catalogue> -DSOURCE_DIR=<repo> -DWORK=<folder> -P check_current.cmake
# Fails when the committed catalogue or lettering differs from what the generator writes now.
execute_process(COMMAND ${GENERATOR} ${WORK}/glyph_catalogue.json ${WORK}/lettering_outlines.inc
                RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "glyph-catalogue failed (${generated})")
endif()
foreach(pair "libs/ov-text-filter/data/glyph_catalogue.json|glyph_catalogue.json"
             "tools/sample-model/src/lettering_outlines.inc|lettering_outlines.inc")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 committed)
  list(GET parts 1 fresh)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/${committed}
                          ${WORK}/${fresh} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${committed} is not what tools/glyph-catalogue writes; run it again")
  endif()
endforeach()
