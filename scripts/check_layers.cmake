# One-way layers, checked by every build (cmake -DSOURCE_DIR=... -DSTAMP=... -P this).
# From the bottom: the services (platform/dos/), the engine (engine/) and
# the window layer (platform/pm/), then korvel-find (cli/) and the program (shell/,
# drives/, results/, resources/). A source may include the public headers of its own
# layer and of the layers below it; the services' private headers stay inside the
# services. The engine includes no system header either (none in angle brackets that
# ends in .h, which leaves the C++ library's own): it reaches the system through the
# services' directory service (platform/dos/tree.h). Tests and benchmarks may reach
# everything.
set(_private "\"platform/dos/internal\\.h\"|\"platform/dos/drive_store\\.h\"|\"platform/dos/exec_internal\\.h\"")
set(_program "\"(shell|drives|results|resources|cli)/")
# The test seams of both platform layers: for tests and benchmarks only.
set(_testing "\"platform/(dos|pm)/testing\\.h\"")
# The first rule whose place matches a file applies to it.
set(_rules
    "platform/pm/[^/]*$" "\"engine/|${_program}|${_private}|\"platform/dos/testing\\.h\""
    "platform/dos/[^/]*$" "<Q|\"platform/pm|\"engine/|${_program}"
    "engine/[^/]*$" "<[^>]*\\.h>|<Q|\"platform/pm|${_program}|${_private}|${_testing}"
    "cli/[^/]*$" "<Q|\"platform/pm|\"(shell|drives|results|resources)/|${_private}|${_testing}"
    "(shell|drives|results|resources)/[^/]*$"
    "\"cli/|\"platform/pm/internal\\.h\"|${_testing}|${_private}")

file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/* ${SOURCE_DIR}/engine/*
     ${SOURCE_DIR}/cli/* ${SOURCE_DIR}/shell/* ${SOURCE_DIR}/drives/* ${SOURCE_DIR}/results/*
     ${SOURCE_DIR}/resources/*)
list(FILTER _files INCLUDE REGEX "\\.(cpp|h)$")
set(_faults "")
foreach(_file IN LISTS _files)
  set(_rest ${_rules})
  while(_rest)
    list(POP_FRONT _rest _where _forbidden)
    if(_file MATCHES "^${_where}")
      file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include")
      foreach(_line IN LISTS _includes)
        if(_line MATCHES "${_forbidden}")
          string(APPEND _faults "  ${_file}: ${_line}\n")
        endif()
      endforeach()
      break()
    endif()
  endwhile()
endforeach()
if(_faults)
  message(FATAL_ERROR "Includes against the direction of the layers:\n${_faults}")
endif()
file(TOUCH ${STAMP})
