# Cross-builds for arm64 (Raspberry Pi OS, Debian's arm64) on an amd64 Debian
# with dpkg's arm64 architecture (scripts/setup --arm64): Debian's cross
# compilers, the arm64 libraries from their multiarch folders, and qemu-user
# to run the data generators at build time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
