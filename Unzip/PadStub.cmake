# Strips the stub's image and pads it with zero bytes to exactly LENGTH, where the archive of a
# self-extracting file begins. An image that does not fit fails the build.
#   cmake -DIN=<linked> -DOUT=<stub> -DSTRIP=<strip> -DLENGTH=<bytes> -P PadStub.cmake
set(tmp "${OUT}.tmp")
execute_process(COMMAND ${STRIP} --strip-all -o ${tmp} ${IN} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "strip failed on ${IN}")
endif()
file(SIZE ${tmp} size)
if(size GREATER LENGTH)
  file(REMOVE ${tmp})
  message(FATAL_ERROR "The Unzip stub is ${size} bytes, past the archive offset of ${LENGTH} bytes")
endif()
execute_process(COMMAND truncate -s ${LENGTH} ${tmp} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot pad ${tmp}")
endif()
file(RENAME ${tmp} ${OUT})
message(STATUS "Unzip stub: ${size} bytes of image, padded to ${LENGTH}")
