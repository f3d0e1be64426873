# How the unity build (CMakeLists.txt, tiberlin_unity) splits a folder's
# files into batches; tests/scripts/unity_batches_test.cmake checks it.

# The number of batches for a folder of `count` files: a power of two, so
# that it changes only by doubling. Doubling splits each batch in two and
# never puts together two files that were apart, so adding a file gives new
# neighbours to that file alone. A count that grew by one (ceil(n / size))
# reshuffled the whole folder, and two names private to files that met for
# the first time clashed and broke the build.
function(tiberlin_unity_batch_count count size out)
  math(EXPR needed "(${count} + ${size} - 1) / ${size}")
  set(result 1)
  while(result LESS needed)
    math(EXPR result "${result} * 2")
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The batch of a file (by its name, not its folder) among `batches`.
function(tiberlin_unity_batch_of file batches out)
  get_filename_component(base ${file} NAME)
  string(MD5 h ${base})
  string(SUBSTRING ${h} 0 6 h)
  math(EXPR b "0x${h} % ${batches}")
  set(${out} ${b} PARENT_SCOPE)
endfunction()
