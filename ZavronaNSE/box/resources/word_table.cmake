# Writes the content filter's words (WORDS: one lower-case word a line, "#"
# lines and blank lines skipped) as a C++ table of UTF-8 literals (TABLE), so
# the program carries its list and reads no file for it.
file(STRINGS "${WORDS}" lines ENCODING UTF-8)
set(body "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" word)
  if(word STREQUAL "" OR word MATCHES "^#")
    continue()
  endif()
  if(word MATCHES "[\"\\\\ \t]")
    message(FATAL_ERROR "${WORDS}: \"${word}\" is not one word")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${TABLE}.new"
  "// Generated at build time from ZavronaNSE/box/resources/filter_words.txt.\n"
  "${body}")
# Rewritten only when it changes, so an unchanged list rebuilds nothing.
file(COPY_FILE "${TABLE}.new" "${TABLE}" ONLY_IF_DIFFERENT)
file(REMOVE "${TABLE}.new")
