#!/usr/bin/env python3
"""The counting rule of the README ("How hard is hard?"), written from its
words alone: prints the complexity of each 81-character puzzle line given as
an argument or read from standard input ('.' or '0' for an empty cell)."""
import sys

# The cells that share a row, a column or a 3x3 box with each cell.
PEERS = [[p for p in range(81) if p != c and (p // 9 == c // 9 or p % 9 == c % 9 or
          (p // 27 == c // 27 and p % 9 // 3 == c % 9 // 3))] for c in range(81)]


def complexity(puzzle):
    grid = [0 if c in ".0" else int(c) for c in puzzle]
    steps = 0

    def call():
        nonlocal steps
        steps += 1  # every call is a step: the first, the failing ones, the last
        if 0 not in grid:  # no empty cell: solved
            return steps
        cell = grid.index(0)  # the first empty cell in reading order
        # The order of this call, from the grid as it is now: larger counts
        # first, equal counts by ascending digit.
        order = sorted(range(1, 10), key=lambda d: (-grid.count(d), d))
        for digit in order:
            if any(grid[p] == digit for p in PEERS[cell]):
                continue  # already in the cell's row, column or box
            grid[cell] = digit
            found = call()
            if found:
                return found
            grid[cell] = 0
        return 0  # no digit leads to a solution

    return call()


if __name__ == "__main__":
    for line in sys.argv[1:] or sys.stdin.read().split():
        print(complexity(line))
