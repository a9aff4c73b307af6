# GCC 12 reports uninitialised uses inside the standard library that are not there once sanitizers
# change its inlining; they are warnings of the optimiser, not of our code.
if(NOT TAVRIN_SANITIZE STREQUAL "")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
if(TAVRIN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVRIN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVRIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVRIN_SANITIZE is address or thread, not ${TAVRIN_SANITIZE}")
endif()
