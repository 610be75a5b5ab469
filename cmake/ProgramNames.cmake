# Run as a script after a multi-call program's link (cmake -DPROGRAM=...
# -DNAMES=a;b -P): gives PROGRAM each of NAMES beside it, as a hard link,
# or as a copy on a file system that has none. A relink writes a new file,
# so the names are made again each time.
cmake_minimum_required(VERSION 3.25)
get_filename_component(folder "${PROGRAM}" DIRECTORY)
foreach(name IN LISTS NAMES)
  file(REMOVE "${folder}/${name}")
  file(CREATE_LINK "${PROGRAM}" "${folder}/${name}" COPY_ON_ERROR)
endforeach()
