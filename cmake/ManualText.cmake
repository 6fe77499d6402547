# The manual page as plain text for Windows: rendered by groff without any
# bold, underline or colour, left-aligned, with CR LF line ends as Windows'
# editors expect.
#   -DGROFF=<groff> -DPAGE=<dorvelnix-host.1> -DTEXT=<dorvelnix-host.txt>
# Left-aligned, never justified: a command pasted from the text keeps single
# spaces between its words.
file(READ ${PAGE} page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.ad l\n" page "${page}")
get_filename_component(name ${PAGE} NAME)
set(leftAligned ${TEXT}.${name})
file(WRITE ${leftAligned} "${page}")
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${leftAligned}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${PAGE} (${status})")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
