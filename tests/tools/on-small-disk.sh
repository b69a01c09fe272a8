#!/bin/sh
# Runs a command on a small filesystem of its own, to see what it does when
# the disk fills up. Meant to be started by "unshare -m" as root: the 256 KB
# tmpfs is mounted in that private mount namespace only, and goes away with
# it.
#
# Usage: on-small-disk.sh MOUNT SEED FREE RESULT COMMAND...
#   MOUNT   an empty folder to mount the filesystem on
#   SEED    a folder whose contents are copied onto the filesystem first
#   FREE    bytes left free when the command starts (whole pages of 4 KB)
#   RESULT  a folder outside, where the filesystem's contents are copied
#           once the command is done (the filesystem does not outlive the
#           namespace)
# Exits with the command's status; 125 when the filesystem cannot be made.
set -u
mnt=$1 seed=$2 free=$3 result=$4
shift 4
mount -t tmpfs -o size=256k,mode=0755 tmpfs "$mnt" || exit 125
cp -a "$seed/." "$mnt/" || exit 125
# Hold FREE bytes back, fill the rest of the disk, then give them back.
if [ "$free" -gt 0 ]; then
    head -c "$free" /dev/zero >"$mnt/.held" || exit 125
fi
head -c 1048576 /dev/zero >"$mnt/.fill" 2>/dev/null
rm -f "$mnt/.held"
"$@"
code=$?
rm -f "$mnt/.fill"
cp -a "$mnt/." "$result/" || exit 125
exit $code
