# Run as a script at build time: writes OUT, a C++ source that holds the bytes
# of every file in FILES (paths relative to BASE) and the lookup function
# zevra::server::embedded_asset(name), where name is the relative path.
#   cmake -DOUT=... -DBASE=... -DFILES="a;b" -P embed_files.cmake
set(body "// Generated at build time from the files under assets/; do not edit.\n#include \"assets/embedded.hpp\"\n\nnamespace zevra::server {\n\nnamespace {\n\n")
set(table "")
set(i 0)
foreach(rel IN LISTS FILES)
  file(READ "${BASE}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char k${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(k${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "\nstruct Entry {\n  std::string_view name;\n  std::string_view data;\n};\n\nconst Entry kEntries[] = {\n${table}    {\"\", {}},\n};\n\n}  // namespace\n\n")
string(APPEND body "std::optional<std::string_view> embedded_asset(std::string_view name) {\n  for (const Entry& e : kEntries)\n    if (!e.name.empty() && e.name == name) return e.data;\n  return std::nullopt;\n}\n\n}  // namespace zevra::server\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
