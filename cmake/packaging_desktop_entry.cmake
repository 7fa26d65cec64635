# Runs at install time (from packaging.cmake): installs the desktop entry with
# its Exec line naming the program under the prefix of this install.
# LUMIVORA_DESKTOP_ENTRY is the entry, LUMIVORA_DESKTOP_OUT a build folder for the copy.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/lumivora")
# A path with characters the Exec key reserves is quoted as desktop entries
# require: \ " ` $ escaped inside the quotes, then every \ doubled
# for the string value; % is always doubled.
if(program MATCHES "[^A-Za-z0-9/._+-]")
  foreach(c IN ITEMS "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
string(REPLACE "%" "%%" program "${program}")

file(READ "${LUMIVORA_DESKTOP_ENTRY}" entry)
string(REPLACE "\nExec=lumivora " "\nExec=${program} " entry "${entry}")
if(NOT entry MATCHES "\nExec=[^\n]*%U\n")
  message(FATAL_ERROR "${LUMIVORA_DESKTOP_ENTRY} has no Exec line taking %U")
endif()
# One copy per install destination: a package and a plain install may run at once.
string(MD5 key "$ENV{DESTDIR}|${prefix}")
get_filename_component(name "${LUMIVORA_DESKTOP_ENTRY}" NAME)
set(copy "${LUMIVORA_DESKTOP_OUT}/${key}/${name}")
file(WRITE "${copy}" "${entry}")
file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE FILES "${copy}")
