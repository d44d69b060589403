#!/usr/bin/env bash
# Installs what the kit needs to build and test on a Debian 12 x86-64 machine (libedit and the
# static libraries it needs are linked into the Linux img-console).
# Safe to run again: every step checks first.
set -euo pipefail

need_pkgs=(cmake g++ make g++-multilib g++-mingw-w64-i686 g++-mingw-w64-x86-64
           wine wine32:i386 wine64 qemu-user-static libgtest-dev libgmock-dev
           libbenchmark-dev clang libclang-rt-14-dev binutils-mingw-w64-i686 python3
           libedit-dev libncurses-dev libbsd-dev libmd-dev)

missing=()
for p in "${need_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 32-bit programs (the i386 test build and 32-bit Wine) need qemu where the
# kernel cannot run them itself.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register
  fi
fi
