# The program path as one quoted argument of a desktop entry's Exec key, as the start-at-login
# entry writes it: inside the quotes `"`, `` ` ``, `$` and `\` take a backslash and `%` is
# doubled so it is not read as a field code; then every backslash is doubled once more, since
# the key's value is a key-file string.
function(drovanel_exec_key out path)
  set(arg "${path}")
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" arg "${arg}")
  endforeach()
  string(REPLACE "%" "%%" arg "${arg}")
  string(REPLACE "\\" "\\\\" arg "\"${arg}\"")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()
