# Makes OUT/NAME.zip: the programs STATION and VIEWER (stripped with STRIP), the READMEs (the
# Windows one with CR LF line ends), the docs they link to, the licences, the manual pages as
# plain text and the source of the checked-out commit (git archive). Run by the target
# windows_zip; tests/windows/check_zip.py checks what it holds.
set(stage ${OUT}/zip/${NAME})
file(REMOVE_RECURSE ${OUT}/zip)
file(MAKE_DIRECTORY ${stage})
file(COPY ${STATION} ${VIEWER} DESTINATION ${stage})
foreach(program ${STATION} ${VIEWER})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} ${stage}/${name} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${STRIP} could not strip ${name}")
  endif()
endforeach()
file(COPY ${SOURCE}/README.md ${SOURCE}/LICENSE ${SOURCE}/LICENSES ${SOURCE}/docs DESTINATION ${stage})
# The Windows README with the line ends that Notepad and every Windows editor expect.
file(READ ${SOURCE}/README-Windows.txt text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${stage}/README-Windows.txt "${text}")
foreach(page talvorix miralto)
  execute_process(COMMAND ${GROFF} -t -man -Tutf8 -P-cbou ${SOURCE}/man/${page}.1
                  OUTPUT_FILE ${stage}/${page}.txt RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render man/${page}.1")
  endif()
endforeach()
execute_process(COMMAND ${GIT} -C ${SOURCE} archive --format=zip --prefix=talvorix-${VERSION}/
                        -o ${stage}/talvorix-${VERSION}-source.zip HEAD
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git archive failed in ${SOURCE}")
endif()
file(REMOVE ${OUT}/${NAME}.zip)
execute_process(COMMAND ${ZIP} -q -r -X ${OUT}/${NAME}.zip ${NAME}
                WORKING_DIRECTORY ${OUT}/zip RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed")
endif()
message(STATUS "${OUT}/${NAME}.zip")
