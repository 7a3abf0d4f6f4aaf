#!/bin/sh
# Stands in for OpenSSH's client in the tests that need no server: runs the
# far side's command on this machine, as the server would run it there. The
# client's options come first, then "--", the host and the command.
while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
shift 2
exec /bin/sh -c "$*"
