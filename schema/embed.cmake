# Writes OUT, a C++ file defining one character array per .sql file, from the
# files given as NAME=PATH pairs in SCRIPTS (a ;-list).
set(text "// Generated from schema/*.sql at build time.\nnamespace strova {\n")
foreach(pair IN LISTS SCRIPTS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" body)
  string(APPEND text "extern const char ${name}[];\nconst char ${name}[] = R\"strova_sql(${body})strova_sql\";\n")
endforeach()
string(APPEND text "}  // namespace strova\n")
file(WRITE "${OUT}" "${text}")
