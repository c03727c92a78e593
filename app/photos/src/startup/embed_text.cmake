# Writes OUTPUT, a C++ source defining `const char SYMBOL[]` with the bytes of INPUT and
# `const unsigned long SYMBOL_size` with their number (the text is compiled in unchanged).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
     "// Generated from ${INPUT}.\nextern const char ${SYMBOL}[];\nextern const unsigned long ${SYMBOL}_size;\nconst char ${SYMBOL}[] = {${bytes} 0};\nconst unsigned long ${SYMBOL}_size = ${size};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
