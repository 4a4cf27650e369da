#!/bin/sh
# Fails when a file outside src/platform includes a system interface header.
src=$1
hits=$(grep -rnE '#include[[:space:]]*<(unistd\.h|sys/[^>]*|fcntl\.h|spawn\.h|windows\.h|signal\.h|pthread\.h|dirent\.h)>' "$src" | grep -v "^$src/platform/")
if [ -n "$hits" ]; then
  echo "system headers outside src/platform:"
  echo "$hits"
  exit 1
fi
exit 0
