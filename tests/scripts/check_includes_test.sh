#!/bin/sh
# The include check against planted violations: each case is a small tree of one or two files;
# the check must fail on each violation with its message, and pass on the allowed includes.
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# plant NAME EXPECT FILE 'CONTENT' [FILE 'CONTENT'] ...; EXPECT is "ok" or a message fragment.
plant() {
    name=$1 expect=$2
    cases=$((cases + 1))
    shift 2
    tree="$work/$name"
    mkdir -p "$tree"
    while [ $# -gt 1 ]; do
        mkdir -p "$tree/$(dirname "$1")"
        printf '%s\n' "$2" >"$tree/$1"
        shift 2
    done
    out=$(sh "$check" --root "$tree" 2>&1)
    rc=$?
    if [ "$expect" = ok ]; then
        [ $rc -eq 0 ] || { echo "FAIL $name: expected to pass, got: $out"; failures=$((failures + 1)); }
    else
        case "$rc:$out" in
            1:*"$expect"*) ;;
            *) echo "FAIL $name: expected \"$expect\", got ($rc): $out"; failures=$((failures + 1)) ;;
        esac
    fi
}

plant lower-includes-upper "a lower layer includes an upper one" \
    protocol/Engine.cpp '#include "manager/ProtocolMgr.h"'
plant catalog-includes-transport "catalog/ includes" \
    catalog/Table.cpp '#include "transport/Transfer.h"'
plant protocol-knows-family "protocol/ includes a family" \
    protocol/Base.cpp '#include "devices/serial/SerialServer.h"'
plant sibling-family "family can includes family serial" \
    devices/can/CanGw.cpp '#include "devices/serial/SerialServer.h"'
plant base-family-folder ok \
    devices/serial/SerialServer.h 'class CKRProtocolSerialServer : public CKRProtocolMultiPortUDP {};' \
    devices/io/IoModels.h 'class CKRProtocolDev37 : public CKRProtocolSerialServer {};' \
    devices/io/IoModels.cpp '#include "devices/serial/SerialServer.h"'
plant base-of-a-base-folder ok \
    devices/serial/SerialServer.h 'class CKRProtocolSerialServer {};' \
    devices/io/IoModels.h 'class CKRProtocolDev37 final : public CKRProtocolSerialServer {};' \
    devices/bridge/Bridge.h 'class CKRProtocolBridge :
    public CKRProtocolDev37 {};' \
    devices/bridge/Bridge.cpp '#include "devices/serial/SerialServer.h"'
plant derived-family-includes-no-other "family io includes family can" \
    devices/serial/SerialServer.h 'class CKRProtocolSerialServer {};' \
    devices/can/CanGw.h 'class CKRProtocolCanGw {};' \
    devices/io/IoModels.h '// class CKRProtocolDev37 : public CKRProtocolCanGw {
class CKRProtocolDev37 : public CKRProtocolSerialServer {};' \
    devices/io/IoModels.cpp '#include "devices/can/CanGw.h"'
plant manager-flows-include-family "only manager/Registry.cpp includes devices/" \
    manager/Flows.cpp '#include "devices/legacy/ProtocolOld.h"'
plant registry-includes-family ok \
    manager/Registry.cpp '#include "devices/legacy/ProtocolOld.h"'
plant os-header-in-transport "operating-system header <sys/socket.h> outside platform/" \
    transport/Transfer.cpp '#include <sys/socket.h>'
plant os-header-in-platform ok \
    platform/linux/EpollNotifier.cpp '#include <sys/epoll.h>' \
    platform/posix/EventSocket.cpp '#include <sys/socket.h>'
plant linux-header-in-posix "Linux-only header <sys/epoll.h> outside platform/linux/" \
    platform/posix/EventSocket.cpp '#include <sys/epoll.h>'
plant windows-header-in-posix "Windows header <winsock2.h> outside platform/win32/" \
    platform/posix/EventSocket.cpp '#include <winsock2.h>'
plant os-header-in-null "<time.h> in the null backend" \
    platform/null/Clock.cpp '#include <time.h>'
plant os-header-in-portable-platform "<unistd.h> in a portable platform file" \
    platform/Clock.h '#include <unistd.h>'
plant posix-includes-linux "includes \"platform/linux/Epoll.h\" of another system folder" \
    platform/posix/EventSocket.cpp '#include "platform/linux/Epoll.h"'
plant null-includes-posix "includes \"platform/posix/UnixHooks.h\" of another system folder" \
    platform/null/EventSocket.cpp '#include "platform/posix/UnixHooks.h"'
plant linux-includes-posix ok \
    platform/linux/EpollNotifier.cpp '#include "platform/posix/UnixHooks.h"' \
    platform/null/Clock.cpp '#include <chrono>'
plant simulator-uses-library "the simulator includes library code" \
    sim/Kind.cpp '#include "protocol/engine/AnalyseData.h"'
plant tool-uses-internals "public header only" \
    tools/Cli.cpp '#include "manager/ProtocolMgr.h"'
plant tool-own-header ok \
    tools/Cli.cpp '#include "Input.h"' tools/Input.h '#pragma once'

# The project's own tree keeps every rule.
root=$(dirname "$check")/..
cases=$((cases + 1))
out=$(sh "$check" --root "$root" 2>&1) || { echo "FAIL project tree: $out"; failures=$((failures + 1)); }

echo "$((cases - failures)) passed, $failures failed"
[ $failures -eq 0 ]
