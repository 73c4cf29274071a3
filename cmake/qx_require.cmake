# What the build needs from the system, checked before any folder is added.
#
#   qx_require_dependencies()
#
# Every library, tool and test peer is looked for once; when any is missing
# the configure step fails with the Debian packages to install (scripts/setup
# installs them all), so nothing is dropped silently for want of a package.
# The folders' own find_package/pkg_check_modules calls then find the same.
# Which parts are built decides what is needed: the test peers only with the
# tests, Google Benchmark only with the benchmarks.

# Appends `package` to the caller's `missing` list unless `found` is true.
macro(_qx_need found package)
  if(NOT ${found})
    list(APPEND missing ${package})
  endif()
endmacro()

function(qx_require_dependencies)
  set(missing "")

  find_package(Threads QUIET)
  _qx_need(Threads_FOUND build-essential)
  find_package(ZLIB QUIET)
  _qx_need(ZLIB_FOUND zlib1g-dev)
  find_package(OpenSSL QUIET)
  _qx_need(OpenSSL_FOUND libssl-dev)
  find_package(CURL QUIET)
  _qx_need(CURL_FOUND libcurl4-openssl-dev)
  find_package(pugixml QUIET)
  _qx_need(pugixml_FOUND libpugixml-dev)
  find_package(jsoncpp CONFIG QUIET)
  _qx_need(jsoncpp_FOUND libjsoncpp-dev)
  # Build checks run Python 3 (a program search: asking FindPython3 can take
  # seconds behind version-manager shims).
  find_program(QX_REQUIRE_PYTHON3 NAMES python3)
  _qx_need(QX_REQUIRE_PYTHON3 python3)

  # The embedded browser's engine. Each component is asked for on its own so
  # that the message names the package that lacks it.
  foreach(entry Core:qt6-base-dev Gui:qt6-base-dev Widgets:qt6-base-dev Gui:libgl-dev
                WebChannel:qt6-webchannel-dev WebEngineCore:qt6-webengine-dev
                WebEngineWidgets:qt6-webengine-dev)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    find_package(Qt6 QUIET COMPONENTS ${component})
    _qx_need(Qt6${component}_FOUND ${package})
  endforeach()

  find_package(PkgConfig QUIET)
  _qx_need(PKG_CONFIG_FOUND pkg-config)
  if(PKG_CONFIG_FOUND)
    foreach(entry cairo:libcairo2-dev pangocairo:libpango1.0-dev fontconfig:libfontconfig-dev
                  libcanberra:libcanberra-dev)
      string(REPLACE ":" ";" entry ${entry})
      list(GET entry 0 module)
      list(GET entry 1 package)
      pkg_check_modules(QX_REQUIRE_${module} QUIET ${module})
      _qx_need(QX_REQUIRE_${module}_FOUND ${package})
    endforeach()
  endif()

  # "lzma.exe" of the installation.
  find_program(QX_LZMA_ALONE lzma_alone)
  _qx_need(QX_LZMA_ALONE lzma-alone)

  if(QX_BUILD_TESTS)
    find_package(GTest QUIET)
    _qx_need(GTest_FOUND "libgtest-dev libgmock-dev")
    # Peers the tests start by their Debian paths.
    foreach(entry /usr/bin/microsocks:microsocks /usr/sbin/danted:dante-server
                  /usr/bin/tinyproxy:tinyproxy)
      string(REPLACE ":" ";" entry ${entry})
      list(GET entry 0 program)
      list(GET entry 1 package)
      set(present FALSE)
      if(EXISTS ${program})
        set(present TRUE)
      endif()
      _qx_need(present ${package})
    endforeach()
    execute_process(COMMAND /usr/bin/python3 -c "import pyftpdlib" RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    set(present FALSE)
    if(rc EQUAL 0)
      set(present TRUE)
    endif()
    _qx_need(present python3-pyftpdlib)
  endif()
  if(QX_BUILD_BENCH)
    find_package(benchmark QUIET)
    _qx_need(benchmark_FOUND libbenchmark-dev)
  endif()

  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing " " packages)
    message(FATAL_ERROR "Missing build dependencies: install ${packages} "
                        "(scripts/setup installs every package the build needs)")
  endif()
endfunction()
