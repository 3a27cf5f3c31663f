# orva_install_program(target): installs a program into bin. A cross-built program
# also goes into the component ${CMAKE_SYSTEM_PROCESSOR}-programs, under a directory
# named after its target (bin/aarch64-linux-gnu/NAME), so that installing that
# component on this machine (make install-aarch64) never stands in for the host's
# own programs; the component is installed only when named.
function(orva_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(CMAKE_CROSSCOMPILING)
        install(TARGETS ${target} RUNTIME DESTINATION "${ORVA_CROSS_INSTALL_DIR}"
            COMPONENT ${ORVA_CROSS_COMPONENT} EXCLUDE_FROM_ALL)
    endif()
endfunction()

if(CMAKE_CROSSCOMPILING)
    if(NOT ORVA_TARGET_TRIPLE)
        set(ORVA_TARGET_TRIPLE "${CMAKE_SYSTEM_PROCESSOR}-linux-gnu")
    endif()
    set(ORVA_CROSS_INSTALL_DIR "${CMAKE_INSTALL_BINDIR}/${ORVA_TARGET_TRIPLE}")
    set(ORVA_CROSS_COMPONENT "${CMAKE_SYSTEM_PROCESSOR}-programs")
endif()
