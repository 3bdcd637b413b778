# Sourced by the bench scripts (BUILD set): builds the server's libraries and
# sets CXX, FLAGS, LIBS and WINLIBS for linking a bench program against them.
scripts/deps.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
mkdir -p "$BUILD/bench"
cmake --build "$BUILD" -j "$(nproc)" --target tovweb >"$BUILD/bench/build.log" 2>&1 || { cat "$BUILD/bench/build.log"; exit 1; }
CXX=x86_64-w64-mingw32-g++-posix
FLAGS=(-std=c++17 -O2 -static -Wall -Wextra -finput-charset=UTF-8 -fexec-charset=GBK
       -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX -I.)
LIBS=()
for l in tovweb tovcore tovui tovhttp tovsvc tovrtl; do
  [ -f "$BUILD/lib$l.a" ] && LIBS+=("$BUILD/lib$l.a")
done
WINLIBS=(-lws2_32 -lmswsock -lcomctl32 -lcomdlg32 -lshell32 -lole32 -loleaut32 -luuid -lgdi32
         -luser32 -ladvapi32 -lversion -lshlwapi -lwindowscodecs)
