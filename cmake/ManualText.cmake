# The manual page as plain text for Windows: rendered by groff without any
# bold, underline or colour, with CR LF line ends as Windows' editors expect.
#   -DGROFF=<groff> -DPAGE=<dorvelnix-host.1> -DTEXT=<dorvelnix-host.txt>
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${PAGE} (${status})")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
