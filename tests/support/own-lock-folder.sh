#!/bin/sh
# own-lock-folder.sh COMMAND [ARGUMENTS...]: runs the command in a mount
# namespace of its own whose /run/lock is a new, empty folder, so that the
# scanner lock it takes there is its own and not the machine's. The tests
# that open the data source run side by side this way; the tree uses it only
# where a namespace can be made (tests/CMakeLists.txt).
exec unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /run/lock && exec "$@"' own-lock-folder "$@"
