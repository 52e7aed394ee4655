# Sanitizers apply to everything built in this tree.
if(RAVO_SANITIZE AND RAVO_TSAN)
  message(FATAL_ERROR "RAVO_SANITIZE and RAVO_TSAN cannot be combined")
endif()
if(RAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(RAVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Fuzz builds instrument every library for coverage, so that libFuzzer sees
# the code under test and not only the fuzz programs themselves.
if(RAVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
