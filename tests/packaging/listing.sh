#!/bin/sh
# An archive listing (dpkg-deb -c, tar -tv) on stdin as sorted paths, with the
# architecture's names made neutral, so the packages of two architectures
# compare equal when they hold the same files.
awk '{print $NF}' | sed -e 's/x86_64-linux/ARCH-linux/; s/aarch64-linux/ARCH-linux/' \
    -e 's/linux-x86_64/linux-ARCH/; s/linux-aarch64/linux-ARCH/' | LC_ALL=C sort
