# Read by CTest after the discovered tests of the test programs named in
# quorvel_test_programs: labels the slow ones "slow". A whole program is slow
# (test_interop, which runs the reference tools) or a test by its name
# (valgrind runs, the real-world files, the save under attack and signals, the
# comparisons of the streaming and planar paths, the colour profiles' fixtures
# made with Pillow).
foreach(program IN LISTS quorvel_test_programs)
  foreach(test IN LISTS ${program}_TESTS)
    if(program STREQUAL "test_interop" OR test MATCHES "Valgrind|RealWorld|Realworld|realworld|^SaveAttack|^SaveSignals|^StreamTest|^ColourSpaces")
      set_tests_properties("${test}" PROPERTIES LABELS slow)
    endif()
  endforeach()
endforeach()
