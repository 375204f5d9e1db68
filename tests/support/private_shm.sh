#!/bin/sh
# Runs a command with a /dev/shm of its own where the machine allows it (root, mount namespaces).
# The tool's single-instance lock is per user and lives there: without this, a test that starts the
# tool would meet the instances that other jobs of the same user start on a shared machine.
# DORV_PRIVATE_SHM=1 tells the command that it got one.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=1777 dorv-shm /dev/shm 2>/dev/null && export DORV_PRIVATE_SHM=1; exec "$@"' sh "$@"
fi
exec "$@"
