# Source folders of the program (the overview's layout). A folder joins the build as soon as
# its first file arrives.
set(MORVANE_SOURCE_FOLDERS
  main utils prng tree alignment model nclextra phylo-yaml ell simulator terrace terracount
  tbe zur verrin dating starttree)

# Entry files of the executables; they stay out of the libraries.
set(MORVANE_ENTRY_FILES main/main.cpp main/processend.cpp verrin/ferrow/verrin_main.cpp)

# The CBC solve joins the library only in a build that links CBC.
set(MORVANE_CBC_FILES zur/cbcsolver.cpp)

# Files compiled once per process flavour (plain and MPI), relative to the project root.
set(MORVANE_PROCESS_FILES utils/mpihelper.cpp)

function(morvane_collect_sources core_var process_var)
  set(core "")
  set(process "")
  foreach(folder IN LISTS MORVANE_SOURCE_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.c")
    foreach(f IN LISTS found)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${f}")
      if(rel IN_LIST MORVANE_ENTRY_FILES OR (rel IN_LIST MORVANE_CBC_FILES AND NOT MORVANE_WITH_CBC))
        continue()
      endif()
      if(rel IN_LIST MORVANE_PROCESS_FILES)
        list(APPEND process "${f}")
      else()
        list(APPEND core "${f}")
      endif()
    endforeach()
  endforeach()
  set(${core_var} "${core}" PARENT_SCOPE)
  set(${process_var} "${process}" PARENT_SCOPE)
endfunction()

# Instruction-set units: a file whose name ends in _sse2, _avx, _fma or _avx512 (before the extension)
# is compiled for that instruction set only; everything else stays at the SSE2 baseline.
# Code chooses among the units at run time from the detected processor level.
function(morvane_isa_flags sources)
  foreach(f IN LISTS sources)
    get_filename_component(stem "${f}" NAME_WE)
    # A unit test of an instruction-set unit (name_avx_test.cpp) gets the unit's flags too.
    string(REGEX REPLACE "_test$" "" stem "${stem}")
    # Exactly the features the unit's kernel level guarantees: level 8 includes AVX processors
    # with FMA3 but without AVX2, and level 9 guarantees AVX-512F only (on top of level 8).
    if(stem MATCHES "_avx512$")
      set_source_files_properties("${f}" PROPERTIES COMPILE_OPTIONS "-mavx512f;-mfma")
    elseif(stem MATCHES "_fma$")
      set_source_files_properties("${f}" PROPERTIES COMPILE_OPTIONS "-mavx;-mfma")
    elseif(stem MATCHES "_avx$")
      set_source_files_properties("${f}" PROPERTIES COMPILE_OPTIONS "-mavx")
    elseif(stem MATCHES "_sse2$")
      set_source_files_properties("${f}" PROPERTIES COMPILE_OPTIONS "-msse2")
    endif()
  endforeach()
endfunction()

# The instruction-set units of the program's libraries share no external symbol with a unit
# compiled with other flags (tests/isa/isa_symbols.sh says why).
if(MORVANE_BUILD_TESTS)
  add_test(NAME isa_units_share_no_symbols
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/isa/isa_symbols.sh"
      "$<TARGET_FILE:morvane_core>" "$<TARGET_FILE:morvane_process>")
  add_test(NAME isa_symbol_check_finds_shared_functions
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/isa/isa_symbols_selftest.sh" "${CMAKE_CXX_COMPILER}")
endif()

# Files of the library that cannot share a batch of the unity build with their neighbours
# (file-local names that clash with another file's, or a call that another file's headers
# would turn to a function of the standard library), relative to the project root.
set(MORVANE_UNITY_ALONE_FILES
  dating/unconstrained.cpp ell/newton.cpp ell/smoothing.cpp ell/spr.cpp
  main/phyloanalysis_reconstruct.cpp main/phyloanalysis_report.cpp main/resumecheck.cpp
  model/modelprotein.cpp model/rateinvar.cpp model/ratemeyerhaeseler.cpp tbe/tbetree.cpp
  terrace/terrace_generate.cpp terrace/terrace_report.cpp tree/mixtures/phylotreemixlen.cpp
  tree/partitions/phylosupertreeplen.cpp tree/phylotree_distances.cpp tree/phylotree_ls.cpp
  tree/phylotree_repairs.cpp tree/phylotree_rooting.cpp tree/plain/mzurblock.cpp
  tree/plain/pdinput.cpp tree/search/morvanetree_search.cpp utils/lbfgsb.cpp zur/cbcsolver.cpp
  zur/linkedsolver.cpp zur/lpmodel.cpp zur/lpsolver.cpp zur/pdreport.cpp)
# Files whose file-local types are members of a class that a header declares: only a file
# compiled on its own may do that (in a batch it counts as a header, whose class would differ
# between the files that include it).
list(APPEND MORVANE_UNITY_ALONE_FILES tree/search/poolworkers.cpp)

# The step-kernel units of every level stay alone too: the check of the instruction-set units'
# symbols (tests/isa/isa_symbols.sh) looks at each of them by its name.
# A file added to the library shifts the batches after it: a clash it brings to light shows as
# a compile error of the sanitizer build only, and its file joins this list.
function(morvane_unity_exclusions)
  set(alone ${MORVANE_UNITY_ALONE_FILES})
  file(GLOB step_kernels RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tree/kernels/*kernelstep_*.cpp")
  foreach(rel IN LISTS alone step_kernels)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${rel}" TARGET_DIRECTORY morvane_core
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
