# Links a tiny program the way the loader is linked, once without and once
# with an allocator call: the first must link, the second must fail on the
# allocator. Run with -DBUILD_DIR=<host build dir>.
include(${BUILD_DIR}/loader-link.cmake)
set(work ${BUILD_DIR}/no-heap-probe)
file(MAKE_DIRECTORY ${work})

function(probe_link name body result_var output_var)
  file(WRITE ${work}/${name}.c
    "#include <stdlib.h>\n"
    "void __main(unsigned r0, unsigned r1, unsigned r2, unsigned r3)\n"
    "{ (void)r0; (void)r1; (void)r2; (void)r3; ${body} for (;;) ; }\n"
    "void _exit(int s) { (void)s; for (;;) ; }\n")
  execute_process(
    COMMAND ${LOADER_CC} ${LOADER_FLAGS} -nostartfiles -T${LOADER_LINKER_SCRIPT}
            ${LOADER_NO_HEAP} -o ${work}/${name}.elf ${LOADER_CRT0} ${work}/${name}.c
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result_var} ${rc} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

probe_link(plain "" rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe does not link even without an allocator call:\n${out}")
endif()

probe_link(heap "volatile void *p = malloc(16); (void)p;" rc out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a link that calls malloc succeeded: the loader could use a heap")
endif()
if(NOT out MATCHES "__wrap_malloc")
  message(FATAL_ERROR "the malloc link failed, but not on the allocator:\n${out}")
endif()
message(STATUS "malloc fails the loader's link, as it must")
