# Debian packages, one per install component: `cpack -G DEB` in a build configured for the prefix
# /usr (scripts/package.sh). sorvik: the three programs and their manual pages; libsorvik1: the
# shared library (named after its SONAME, libsorvik.so.1); libsorvik-dev: what programs build
# against; python3-sorvik: the module, when the build has it. dpkg-shlibdeps finds the libraries
# the files link; what it cannot see (the -dev packages a static link needs, the interpreter) is
# named here.
set(CPACK_PACKAGE_NAME sorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sorvik developers")
set(SORVIK_PACKAGE_MAINTAINER "Sorvik developers <sorvik@localhost>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${SORVIK_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file in libsorvik1, so that dpkg-shlibdeps of other packages names it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)

set(sorvik_library_package libsorvik${SORVIK_ABI_VERSION})
set(sorvik_about "Sorvik codes multi-FASTA files (genomes, assemblies, transcript and protein sets)\n\
with finite-context models and an arithmetic coder, in parts that decode on their own, so that\n\
records and regions are fetched by name without decoding the whole file.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME sorvik)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "lossless compressor for multi-FASTA files\n${sorvik_about}\n\
This package holds sorvik, the command in the conventions of gzip and zstd, and SorvikC and\n\
SorvikD, the format's own encoder and decoder, with their manual pages.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${sorvik_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "lossless compression of multi-FASTA files (shared library)\n\
${sorvik_about}\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsorvik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library's dependencies are linked by name (Libs.private, INTERFACE_LINK_LIBRARIES).
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${sorvik_library_package} (= ${PROJECT_VERSION}), libxxhash-dev, libzstd-dev, zlib1g-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "lossless compression of multi-FASTA files (development files)\n\
${sorvik_about}\nThis package holds the header sorvik/sorvik.h, the static library, a CMake package\n\
(find_package(Sorvik)) and a pkg-config file.")

set(CPACK_COMPONENTS_ALL programs library development)
if(SORVIK_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-sorvik)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for one interpreter version (its file name says which).
  math(EXPR next_minor "${SORVIK_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${SORVIK_PYTHON_VERSION_MAJOR}.${SORVIK_PYTHON_VERSION_MINOR}), python3 (<< ${SORVIK_PYTHON_VERSION_MAJOR}.${next_minor})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "lossless compression of multi-FASTA files (Python module)\n${sorvik_about}\n\
This package holds the Python module sorvik, which reads files as pysam.FastaFile and\n\
pyfaidx.Fasta do.")
endif()

include(CPack)
