# Sourced by the build scripts from the checkout's root. When ccache is installed, every build
# goes through it, hashing paths relative to the checkout and not the working directory, so
# that another clone of a commit already built on this machine compiles from the cache.
# Sets ccache_launcher to the CMake arguments that name it (empty without ccache).
ccache_launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  # CMake takes these as the default launchers of a new build directory (the wheel's, too).
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  ccache_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
