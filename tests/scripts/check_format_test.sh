#!/bin/sh
# The format check on a small tree with the project's style file: a file in the style's form
# passes (a field table aligned in columns among them), one out of it is named and fails the
# check, --fix puts it in form, and a build folder is left out. Exit 77 (skipped) without
# clang-format 19.
set -u
check=$1
style=$2
command -v clang-format-19 >/dev/null 2>&1 || [ -n "${CLANG_FORMAT:-}" ] || {
    echo "clang-format 19 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

cp "$style" "$work/.clang-format"
mkdir -p "$work/devices/serial" "$work/tests" "$work/build/devices"
cat >"$work/devices/serial/Table.cpp" <<'EOF'
static const FieldRow kFields[] = {
    {"NAME", 0, 0,  16, -1, FT_STRING},
    {"PASS", 0, 16, 16, -1, FT_STRING},
    {"IP",   0, 32, 4,  -1, FT_IPV4  },
    {"C1_D", 2, 7,  1,  0,  FT_BYTE  },
};

int Count()
{
    return sizeof kFields / sizeof kFields[0];
}
EOF
printf 'int  Twice( int x ){return x*2;}\n' >"$work/tests/twice_test.cpp"
# Build output is no source of the project's.
printf 'int  Made( ){return 1;}\n' >"$work/build/devices/Made.cpp"
: >"$work/build/CMakeCache.txt"

out=$(sh "$check" --root "$work" 2>&1)
rc=$?
case "$rc:$out" in
    1:"tests/twice_test.cpp: not in the form"*"1 of 2 files"*) ;;
    *) fail "check: expected only tests/twice_test.cpp named, got ($rc): $out" ;;
esac

out=$(sh "$check" --root "$work" --fix 2>&1) || fail "--fix: ($?) $out"
[ "$(cat "$work/tests/twice_test.cpp")" = "$(printf 'int Twice(int x)\n{\n    return x * 2;\n}')" ] ||
    fail "--fix wrote: $(cat "$work/tests/twice_test.cpp")"
grep -q '{"IP",   0, 32, 4,  -1, FT_IPV4  },' "$work/devices/serial/Table.cpp" ||
    fail "the table lost its columns: $(cat "$work/devices/serial/Table.cpp")"
out=$(sh "$check" --root "$work" 2>&1) || fail "after --fix: ($?) $out"
grep -q 'int  Made' "$work/build/devices/Made.cpp" || fail "the build folder was formatted"

echo "$((6 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
