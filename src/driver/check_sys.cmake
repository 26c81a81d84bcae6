# Checks corvousbd.sys with objdump: a PE32+ x86-64 native driver entered at
# DriverEntry, marked as a WDM driver, importing only from the kernel, the HAL
# and the USB bus library.
execute_process(COMMAND ${OBJDUMP} -p ${SYS} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${SYS}")
endif()

function(expect pattern what)
  if(NOT dump MATCHES "${pattern}")
    message(FATAL_ERROR "corvousbd.sys: ${what} not found (${pattern})")
  endif()
endfunction()

expect("file format pei-x86-64" "PE32+ x86-64 format")
expect("Magic[ \t]+020b" "PE32+ optional header")
expect("Subsystem[ \t]+00000001" "native subsystem")
expect("WDM_DRIVER" "WDM driver flag")

# The entry point is DriverEntry: the start address is the address of the
# symbol (section-relative in the symbol table) within its section.
execute_process(COMMAND ${OBJDUMP} -f -h -t ${SYS} OUTPUT_VARIABLE header)
string(REGEX MATCH "start address 0x([0-9a-fA-F]+)" _ "${header}")
set(entry "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "\\(sec +([0-9]+)\\)[^\n]* 0x([0-9a-fA-F]+) DriverEntry\n" _ "${header}")
set(section "${CMAKE_MATCH_1}")
set(offset "0x${CMAKE_MATCH_2}")
if(NOT section)
  message(FATAL_ERROR "corvousbd.sys: no DriverEntry symbol")
endif()
math(EXPR index "${section} - 1")
string(REGEX MATCH "\n +${index} +[^ ]+ +[0-9a-fA-F]+ +([0-9a-fA-F]+)" _ "${header}")
set(vma "0x${CMAKE_MATCH_1}")
math(EXPR expected "${vma} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR actual "${entry}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT expected STREQUAL actual)
  message(FATAL_ERROR "corvousbd.sys: entry ${actual} is not DriverEntry (${expected})")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
if(NOT dlls)
  message(FATAL_ERROR "corvousbd.sys: no imports found")
endif()
foreach(dll IN LISTS dlls)
  string(REPLACE "DLL Name: " "" name "${dll}")
  string(STRIP "${name}" name)
  if(NOT name MATCHES "^(ntoskrnl\\.exe|HAL\\.dll|USBD\\.SYS)$")
    message(FATAL_ERROR "corvousbd.sys imports from ${name}")
  endif()
endforeach()
# No-execute pool and mappings, chosen at run time: the version query is
# imported, and the code holds NonPagedPoolNx (0x200) and
# MdlMappingNoExecute (0x40000000) as constants.
expect("[ \t]RtlGetVersion\n" "import of RtlGetVersion")
expect("[ \t]ExAllocatePoolWithTag\n" "import of ExAllocatePoolWithTag")
execute_process(COMMAND ${OBJDUMP} -d ${SYS} OUTPUT_VARIABLE code)
foreach(constant "[$]0x200," "[$]0x40000000,")
  if(NOT code MATCHES "${constant}")
    message(FATAL_ERROR "corvousbd.sys: constant ${constant} not found in the code")
  endif()
endforeach()

message(STATUS "corvousbd.sys: PE32+ x86-64, native, WDM, entry DriverEntry, imports ${dlls}")
