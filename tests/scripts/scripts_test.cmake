# Run as cmake -DSOURCE=<source tree> -P scripts_test.cmake; fails naming every fault it finds.
set(faults "")

file(READ ${SOURCE}/scripts/README.md readme)
file(GLOB_RECURSE scripts RELATIVE ${SOURCE}/scripts ${SOURCE}/scripts/*.sh ${SOURCE}/scripts/*.py)
foreach(script ${scripts})
  # A program starts with #!, a sourced library does not; the README names each at its place in
  # its section's folder (scripts/, dev/, bench/, lib/), as `name`.
  file(STRINGS ${SOURCE}/scripts/${script} first LIMIT_COUNT 1)
  execute_process(COMMAND test -x ${SOURCE}/scripts/${script} RESULT_VARIABLE not_executable)
  if(first MATCHES "^#!")
    if(not_executable)
      list(APPEND faults "scripts/${script} is a program but not executable")
    endif()
  elseif(NOT not_executable)
    list(APPEND faults "scripts/${script} is sourced (no #!) but executable")
  endif()
  string(REGEX REPLACE "^(dev|bench|lib)/" "" named ${script})
  string(FIND "${readme}" "`${named}" at)
  if(at EQUAL -1)
    list(APPEND faults "scripts/README.md does not name scripts/${script} (as `${named}`)")
  endif()
endforeach()

# Every path to a script, in the docs, the code, the build and the scripts themselves. The
# changelog is history: it names the paths of its day.
file(GLOB_RECURSE texts ${SOURCE}/*.md ${SOURCE}/*.txt ${SOURCE}/*.cmake ${SOURCE}/*.cpp ${SOURCE}/*.h
     ${SOURCE}/*.sh ${SOURCE}/*.py ${SOURCE}/*.1 ${SOURCE}/.ci/*)
foreach(text ${texts})
  file(RELATIVE_PATH name ${SOURCE} ${text})
  if(name MATCHES "^(build|dist)/|/build/|^CHANGELOG\\.md$")
    continue()
  endif()
  file(STRINGS ${text} lines REGEX "scripts/[A-Za-z0-9_./-]+\\.(sh|py)")
  foreach(line ${lines})
    string(REGEX MATCHALL "scripts/[A-Za-z0-9_./-]+\\.(sh|py)" paths "${line}")
    foreach(path ${paths})
      if(NOT EXISTS ${SOURCE}/${path})
        list(APPEND faults "${name} names ${path}, which is not there")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(REMOVE_DUPLICATES faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "scripts/ is out of order:\n  ${text}")
endif()
