# Writes the manual page and the bash completion of lumora-batch, both made
# by the tool from its option table:
#   cmake -DTOOL=path/to/lumora-batch -DOUT=folder -P CliDocs.cmake
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
file(MAKE_DIRECTORY ${OUT})
foreach(doc "lumora-batch.1;manpage" "lumora-batch.bash;completion;bash")
  list(POP_FRONT doc file)
  execute_process(COMMAND ${TOOL} ${doc} OUTPUT_FILE ${OUT}/${file}.new RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${doc} failed (${rc})")
  endif()
  file(RENAME ${OUT}/${file}.new ${OUT}/${file})
endforeach()
