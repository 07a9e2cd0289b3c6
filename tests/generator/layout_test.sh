#!/usr/bin/env bash
# The generator's rooms: no include from a lower room to a higher one and no
# circle of includes between facilities (layout_check.py says which).
# Usage: layout_test.sh SOURCE_DIR [BINARY_DIR]
exec python3 "$1/tests/generator/layout_check.py" "$1"
